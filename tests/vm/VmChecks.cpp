// End-to-end checks on the kernel's real HID stack: the transport, the cooler protocol and the
// device watch against virtual devices made by orvik-virtual-cooler through /dev/uhid. Runs as
// root inside the test VM (or on any machine where /dev/uhid may be used); every check prints a
// "PASS: name" or "FAIL: name" line for the VM harness.
#include "VmDevices.h"

#include <OrvikFlashTool.h>
#include <cooler/Cooler.h>
#include <hash/Sha256.h>
#include <quillon/Quillon.h>
#include <quillon/QuillonPlatform.h>
#include <sim/PassThroughBackend.h>
#include <sim/RecordedCooler.h>
#include <sim/SimCooler.h>
#include <sim/SimHid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace std::chrono_literals;

namespace {

using namespace Cooler;
using vm::CoolerProduct;
using vm::OtherProduct;
using vm::OtherUsagePage;
using vm::PagedProduct;
using vm::SecondCoolerProduct;
using vm::StartDevice;
using vm::VendorId;
using vm::WaitForDevices;

// Descriptors of this process that are open on a hidraw node.
int OpenHidrawDescriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        // The listing also has the descriptor that reads the directory itself, and sockets or
        // pipes whose targets are no paths; a link that cannot be read is skipped instead of
        // throwing.
        if (!error && target.string().starts_with("/dev/hidraw")) {
            ++count;
        }
    }
    return count;
}

// The /dev/hidrawN node of the virtual device of `productId`; empty when there is none.
std::string HidrawNodeOf(unsigned productId) {
    char parent[32];
    // The kernel names a HID device bus:vendor:product.instance in four-digit upper-case hex. The
    // prefix ends with the dot, so product 0x7A4D gives ":7A4D." and the instance number that
    // follows does not matter.
    std::snprintf(parent, sizeof parent, "0003:%04X:%04X.", VendorId, productId);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/hidraw", error)) {
        // `device` is a symlink; only the directory it resolves to has the IDs in its name. An
        // entry that vanishes meanwhile sets `error` and is passed over.
        const auto device = std::filesystem::canonical(entry.path() / "device", error);
        if (!error && device.filename().string().starts_with(parent)) {
            return "/dev/" + entry.path().filename().string();
        }
    }
    return {};
}

// The native backend with a moment chosen by the test: `during` runs once, on a thread of its
// own, while enumeration has the first node of product `productId` open and has read its IDs,
// before it has decided on it. Calls from that thread go straight on to the native backend.
class EnumerationPause final : public OrvikSim::PassThroughBackend,
                               public NymFirmware::Platform::HidHolder {
public:
    EnumerationPause(unsigned productId, std::function<void()> during)
        : PassThroughBackend(NymFirmware::Platform::NativeHidBackend()), productId_(productId),
          during_(std::move(during)) {}

    bool GetAttributes(NymFirmware::HANDLE handle,
                       NymFirmware::Platform::Attributes* attributes) override {
        const bool read = Inner().GetAttributes(handle, attributes);
        // The exchange comes last, so only a node of the chosen product uses up the single run. It
        // sets the flag before the thread starts, because `during_` may enumerate through this
        // same backend and would otherwise pause again without end. The join keeps the outer
        // enumeration waiting until `during_` is through.
        if (read && attributes->ProductID == productId_ && !paused_.exchange(true)) {
            std::thread(during_).join();
        }
        return read;
    }
    // Hold belongs to the HidHolder interface, so it is passed on by hand. The reference cast
    // throws std::bad_cast if the inner backend is no HidHolder.
    bool Hold(NymFirmware::HANDLE handle) override {
        return dynamic_cast<NymFirmware::Platform::HidHolder&>(Inner()).Hold(handle);
    }

private:
    unsigned productId_;
    std::function<void()> during_;
    // Atomic because the thread that runs `during_` can come through GetAttributes as well.
    std::atomic<bool> paused_{false};
};

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    return Hash::ToHex(bytes);
}

// The same size and seed give the same bytes on every run, since the standard fixes the output of
// mt19937; each byte is the low eight bits of one draw. The sizes of the uploaded packages are
// mostly odd, such as 300001, so that they cannot divide into equal blocks of an even length and a
// shorter last block has to be handled.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::mt19937 generator(seed);
    std::generate(bytes.begin(), bytes.end(),
                  [&] { return static_cast<std::uint8_t>(generator()); });
    return bytes;
}

struct ToolRun {
    int status = -1;    // the exit status; -1 when it did not start or did not exit
    std::string output; // standard output and standard error together
};

// Runs orvikflash (found on PATH) with `args` to its end.
ToolRun RunOrvikflash(std::vector<std::string> args) {
    ToolRun run;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return run;
    }
    // `args` is this function's own copy. The program name goes in front as argv[0] before
    // pointers into the strings are taken, because a later insert would move the strings and leave
    // those pointers dangling.
    args.insert(args.begin(), "orvikflash");
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "orvikflash", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    char chunk[4096];
    ssize_t count = 0;
    // The output is drained to end of file before waitpid: a tool that fills the pipe would block
    // on its write and never exit. An interrupted read has a count of -1, which the max below
    // turns into an append of nothing. If the spawn failed there is nothing to read and the loop
    // is skipped.
    while (spawned == 0 && ((count = ::read(pipeFds[0], chunk, sizeof chunk)) > 0 ||
                            (count < 0 && errno == EINTR))) {
        run.output.append(chunk, static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
    }
    ::close(pipeFds[0]);
    int raw = 0;
    // The status stays -1 if the tool was not spawned or was ended by a signal, so it cannot be
    // mistaken for an exit status of 0.
    if (spawned == 0 && ::waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) {
        run.status = WEXITSTATUS(raw);
    }
    return run;
}

class HidStack : public ::testing::Test {
protected:
    // `g_device` is global and outlives a test. Closing it here also covers a test that a failed
    // ASSERT left early, so the next one does not find a handle still held.
    void TearDown() override { g_device.Destroy(); }
};

TEST_F(HidStack, EnumerationCountsOnlyTheCoolerByVendorProductAndUsagePage) {
    auto cooler = StartDevice({});
    // Each of the two decoys differs from the cooler in one thing only: this one shares its
    // product, the next one its default usage page. A match that ignored either property would
    // count two.
    auto otherPage = StartDevice({"--usage-page", "0xFF00"});
    auto otherProduct = StartDevice({"--product", "0x7A99"});

    NymFirmware::Quillon transport(false);
    ASSERT_TRUE(WaitForDevices(transport, CoolerProduct, 0, 1));
    EXPECT_EQ(transport.GetDeviceCount(), 1);
    EXPECT_EQ(transport.m_Devices[0].OutputReportLength, 256);
    EXPECT_EQ(transport.m_Devices[0].InputReportLength, 256);
    EXPECT_EQ(OpenHidrawDescriptors(), 1) << "a device that did not match was left open";

    // The devices that do not match were opened, examined and closed again; the cooler stays open.
    for (VirtualCoolerProcess* other : {otherPage.get(), otherProduct.get()}) {
        // Waits rather than looks, because the tool's output reaches `lines_` through the reader
        // thread some time after the kernel's event.
        EXPECT_TRUE(other->WaitForLine("opened", 5s));
        EXPECT_TRUE(other->WaitForLine("closed", 5s));
    }
    EXPECT_TRUE(cooler->WaitForLine("opened", 5s));
    const auto coolerLines = cooler->Lines();
    // Lines are compared whole here, unlike the prefix match of WaitForLine.
    EXPECT_EQ(std::count(coolerLines.begin(), coolerLines.end(), "closed"), 0);

    // The usage page really comes from each device's own descriptor.
    EXPECT_EQ(transport.Initialize(VendorId, CoolerProduct, OtherUsagePage), 1);
    // The counts tell the two decoys apart: the one with the cooler's product has page 0xFF00 and
    // is found by it, while 0x7A99 kept its default page and is not.
    EXPECT_EQ(transport.Initialize(VendorId, OtherProduct, OtherUsagePage), 0);
}

TEST_F(HidStack, OpenCoolerAndQueriesReturnWhatTheCoolerWasTold) {
    auto cooler = StartDevice({"--firmware-version", "1.5", "--free-space", "123456789"});
    NymFirmware::Quillon probe(false);
    ASSERT_TRUE(WaitForDevices(probe, CoolerProduct, 0, 1));
    // A transport that has enumerated a match keeps it open, and a held cooler is busy for the
    // next opener. The probe is used only to wait until the device is there and must let go before
    // OpenCooler.
    probe.Destroy();

    ASSERT_TRUE(OpenCooler());
    EXPECT_EQ(g_reportLength, 256);
    // The version given as "1.5" is expected in two forms, the number 15 and the text "F1.5".
    EXPECT_EQ(GetFirmwareVersionNumber(), 15);
    EXPECT_EQ(GetFirmwareVersionText(), "F1.5");
    std::uint64_t free = 0;
    EXPECT_TRUE(GetFreeStorage(free));
    EXPECT_EQ(free, 123456789u);
}

TEST_F(HidStack, UploadPackageArrivesWholeWithoutProtocolViolation) {
    const std::filesystem::path folder = "/tmp/package";
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / "ITEPKG03.PKG";
    const std::vector<std::uint8_t> package = Pattern(300001, 7);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()),
               static_cast<std::streamsize>(package.size()));
    const std::string received = "/tmp/received.pkg";

    // With --exit-after-upload the tool ends by itself, which lets the test wait for its exit
    // instead of guessing when the upload is over.
    auto cooler = StartDevice({"--output", received, "--exit-after-upload"});
    NymFirmware::Quillon probe(false);
    ASSERT_TRUE(WaitForDevices(probe, CoolerProduct, 0, 1));
    probe.Destroy();
    ASSERT_TRUE(OpenCooler());

    std::atomic<double> progress{0.0};
    EXPECT_TRUE(UploadPackage(path, 4, &progress));
    EXPECT_EQ(progress.load(), 100.0);
    EXPECT_EQ(cooler->WaitForExit(30s), 0) << "the cooler did not end cleanly after the upload";

    // No waiting is needed: WaitForExit returned a status only after it joined the reader, so all
    // lines are in, and WaitForLine looks through them once before it would sleep.
    const auto summary = cooler->WaitForLine("package:", 0ms);
    ASSERT_TRUE(summary);
    // The whole line is compared, so size, name, mode, hash and violations are checked together.
    // The 4 passed to UploadPackage comes back as mode=4, and the name is that of the file sent.
    const std::string expected =
        "package: size=300001 name=ITEPKG03.PKG mode=4 sha256=" + Hash::Sha256Hex(package) +
        " file=" + received + " violations=none";
    EXPECT_EQ(*summary, expected);
    std::ifstream file(received, std::ios::binary);
    // The empty braces make a default-constructed iterator, which stands for the end of the
    // stream.
    const std::vector<std::uint8_t> stored((std::istreambuf_iterator<char>(file)), {});
    EXPECT_TRUE(stored == package) << "the stored package differs from the file";
}

TEST_F(HidStack, OrvikflashSendsAChosenFileThatArrivesWholeAsTheCoolersPackage) {
    // The name has a space and is not the one the cooler expects. The path travels as a single
    // argv word with no shell in between, and the cooler must still be told ITEPKG03.PKG.
    const std::filesystem::path path = "/tmp/package/cooler firmware.bin";
    std::filesystem::create_directories(path.parent_path());
    const std::vector<std::uint8_t> package = Pattern(200003, 11);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()),
               static_cast<std::streamsize>(package.size()));
    const std::string received = "/tmp/received-by-tool.pkg";

    auto cooler = StartDevice({"--output", received, "--exit-after-upload"});
    NymFirmware::Quillon probe(false);
    ASSERT_TRUE(WaitForDevices(probe, CoolerProduct, 0, 1));
    probe.Destroy();

    const ToolRun run = RunOrvikflash({"flash", "--json", path.string()});
    EXPECT_EQ(run.status, 0) << run.output;
    // The exit status tells how the run ended; the JSON text must say the same, and the checks on
    // the cooler's side then confirm it from the other end of the bus.
    EXPECT_NE(run.output.find("\"result\":\"sent\""), std::string::npos) << run.output;
    EXPECT_EQ(cooler->WaitForExit(30s), 0) << "the cooler did not end cleanly after the upload";
    const auto summary = cooler->WaitForLine("package:", 0ms);
    ASSERT_TRUE(summary);
    EXPECT_EQ(*summary, "package: size=200003 name=ITEPKG03.PKG mode=4 sha256=" +
                            Hash::Sha256Hex(package) + " file=" + received + " violations=none");
}

// Writes `package` to `path`, its folder made first.
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& package) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()),
               static_cast<std::streamsize>(package.size()));
}

// A virtual cooler for the station, named vm-<number> with serial VMSN-<number>, that ends once
// its upload has.
std::unique_ptr<VirtualCoolerProcess> StationCooler(int number) {
    // The number ties three places together: the file name is the one ExpectReceived looks for,
    // and port and serial are those that SentLine spells out.
    const std::string n = std::to_string(number);
    return StartDevice({"--output", "/tmp/station-" + n + ".pkg", "--exit-after-upload", "--port",
                        "vm-" + n, "--serial", "VMSN-" + n});
}

// The JSON line's start of a cooler that the station flashed.
std::string SentLine(int number) {
    const std::string n = std::to_string(number);
    // The text stops after the result, without the closing brace, so fields that follow do not
    // matter to a search. StationCooler passes no firmware version, so F1.5 has to be the tool's
    // own default.
    return "{\"port\":\"vm-" + n + "\",\"serial\":\"VMSN-" + n +
           "\",\"product\":\"0x7A4D\",\"firmwareBefore\":\"F1.5\",\"result\":\"sent\"";
}

// The cooler ended after its upload, which arrived whole and without a protocol violation.
void ExpectReceived(VirtualCoolerProcess& cooler, int number,
                    const std::vector<std::uint8_t>& package) {
    SCOPED_TRACE(number);
    EXPECT_EQ(cooler.WaitForExit(60s), 0) << "the cooler did not end cleanly after the upload";
    const auto summary = cooler.WaitForLine("package:", 0ms);
    // A failed ASSERT leaves only this helper, not the test that called it, so the other coolers
    // are still checked. The trace above adds the number to each failure.
    ASSERT_TRUE(summary);
    EXPECT_EQ(*summary, "package: size=" + std::to_string(package.size()) +
                            " name=ITEPKG03.PKG mode=4 sha256=" + Hash::Sha256Hex(package) +
                            " file=/tmp/station-" + std::to_string(number) +
                            ".pkg violations=none");
}

TEST_F(HidStack, StationFlashesThreeCoolersAtOnceEachWhole) {
    const std::filesystem::path path = "/tmp/package/station.bin";
    const std::vector<std::uint8_t> package = Pattern(150001, 29);
    WriteFile(path, package);
    std::vector<std::unique_ptr<VirtualCoolerProcess>> coolers;
    for (int number = 1; number <= 3; ++number) {
        coolers.push_back(StationCooler(number));
    }
    NymFirmware::Quillon probe(false);
    // All three must be there before the station starts, since the summary below expects exactly
    // three done in a single --once run.
    ASSERT_TRUE(WaitForDevices(probe, CoolerProduct, 0, 3));
    probe.Destroy();

    const ToolRun run = RunOrvikflash({"station", "--once", "--json", path.string()});
    EXPECT_EQ(run.status, 0) << run.output;
    for (int number = 1; number <= 3; ++number) {
        EXPECT_NE(run.output.find(SentLine(number)), std::string::npos) << run.output;
        // Numbers start at 1 and the vector at 0, so cooler 3 is at index 2.
        ExpectReceived(*coolers[static_cast<std::size_t>(number - 1)], number, package);
    }
    EXPECT_NE(run.output.find("{\"summary\":{\"done\":3,\"skipped\":0,\"failed\":0"),
              std::string::npos)
        << run.output;
}

// A virtual cooler that resets on its own after the upload, destroyed and created again on uhid
// with its port and serial: `flash --wait-install` sees it go and come back and tells whether it
// installed the package.
TEST_F(HidStack, WaitInstallTellsWhetherTheResetCoolerInstalledThePackage) {
    const std::filesystem::path path = "/tmp/package/install.bin";
    WriteFile(path, Pattern(30001, 37));
    // Exit status 0 goes with a cooler that comes back as F1.6, and 8 with one that took the
    // upload but comes back as F1.5.
    const struct {
        const char* what;
        bool fails;
        int status;
        const char* install;
    } cases[] = {
        {"installs", false, 0, R"("install":{"firmwareAfter":"F1.6","installed":true,)"},
        {"keeps its firmware", true, 8, R"("install":{"firmwareAfter":"F1.5","installed":false,)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // There is no --exit-after-upload here: the same process has to stay alive to create the
        // device again after the reset, and is stopped by the test at the end of each round.
        std::vector<std::string> args = {
            "--output", "/tmp/install.pkg", "--reset-after", "1", "--port",
            "vm-r",     "--serial",         "VMSN-R"};
        if (c.fails) {
            args.push_back("--install-fails");
        }
        auto cooler = StartDevice(args);
        NymFirmware::Quillon probe(false);
        ASSERT_TRUE(WaitForDevices(probe, CoolerProduct, 0, 1));
        probe.Destroy();
        const ToolRun run = RunOrvikflash({"flash", "--wait-install=30", "--json", path.string()});
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.install), std::string::npos) << run.output;
        EXPECT_TRUE(cooler->WaitForLine("reset", 0ms)) << "the cooler did not reset";
        // Stop sends SIGTERM, and 0 means that the tool handled it and exited by itself; a death
        // by signal would give -1. It also takes this round's device away before the next round
        // creates one with the same port and serial.
        EXPECT_EQ(cooler->Stop(), 0);
    }
}

// `station --once --verify` over three coolers that reset on their own, one of which keeps its
// firmware: each install is told, and the station ends with 8.
TEST_F(HidStack, StationVerifiesTheInstallOfThreeResetCoolers) {
    const std::filesystem::path path = "/tmp/package/station-verify.bin";
    WriteFile(path, Pattern(40001, 41));
    std::vector<std::unique_ptr<VirtualCoolerProcess>> coolers;
    for (int number = 1; number <= 3; ++number) {
        const std::string n = std::to_string(number);
        std::vector<std::string> args = {"--output",      "/tmp/verify-" + n + ".pkg",
                                         "--reset-after", "1",
                                         "--port",        "vm-" + n,
                                         "--serial",      "VMSN-" + n};
        // Only the second cooler keeps its firmware, so one run has to report both outcomes
        // without mixing up the coolers.
        if (number == 2) {
            args.push_back("--install-fails");
        }
        coolers.push_back(StartDevice(args));
    }
    NymFirmware::Quillon probe(false);
    ASSERT_TRUE(WaitForDevices(probe, CoolerProduct, 0, 3));
    probe.Destroy();
    const ToolRun run =
        RunOrvikflash({"station", "--once", "--verify=60", "--json", path.string()});
    // A single cooler that did not install is enough for 8, although the other two did.
    EXPECT_EQ(run.status, 8) << run.output;
    for (int number = 1; number <= 3; ++number) {
        const std::string n = std::to_string(number);
        // NOLINTNEXTLINE(performance-inefficient-string-concatenation): three lines, as they read
        const std::string told = "{\"port\":\"vm-" + n + "\",\"serial\":\"VMSN-" + n +
                                 "\",\"product\":\"0x7A4D\",\"firmwareBefore\":\"F1.5\","
                                 "\"firmwareAfter\":\"" +
                                 (number == 2 ? "F1.5\",\"result\":\"not-installed\""
                                              : "F1.6\",\"result\":\"installed\"");
        // Two separate lines are looked for per cooler, one for the upload and one for the
        // install. One line cannot serve for both: in SentLine the result comes right after
        // firmwareBefore, while `told` has firmwareAfter in between. For cooler 2 the latter ends
        // with F1.5 and "not-installed", for 1 and 3 with F1.6 and "installed".
        EXPECT_NE(run.output.find(SentLine(number)), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(told), std::string::npos) << run.output;
    }
    EXPECT_NE(run.output.find("\"installed\":2,\"notInstalled\":1,\"unknown\":0"),
              std::string::npos)
        << run.output;
    for (const auto& cooler : coolers) {
        EXPECT_EQ(cooler->Stop(), 0);
    }
}

TEST_F(HidStack, StationFlashesACoolerCreatedWhileItRuns) {
    const std::filesystem::path path = "/tmp/package/station-arrival.bin";
    const std::vector<std::uint8_t> package = Pattern(60001, 31);
    WriteFile(path, package);
    const auto first = StationCooler(1);
    NymFirmware::Quillon probe(false);
    ASSERT_TRUE(WaitForDevices(probe, CoolerProduct, 0, 1));
    probe.Destroy();

    // Without --once the station does not end by itself, so it runs on a thread in this process,
    // where the flag can end it. The flag, the context and both streams are declared before the
    // thread and must outlive it.
    std::atomic<bool> interrupted{false};
    OrvikFlash::ToolContext context;
    context.interrupted = &interrupted;
    std::ostringstream out;
    std::ostringstream err;
    int code = -1;
    std::thread station([&] {
        code = OrvikFlash::RunOrvikFlash({"station", "--json", path.string()}, out, err, context);
    });
    // Once the first package has arrived the station is known to be running, so the cooler created
    // next is an arrival and not one it found at its start.
    ExpectReceived(*first, 1, package);
    const auto fourth = StationCooler(4);
    ExpectReceived(*fourth, 4, package);
    // Set only after the fourth cooler has its whole package, so that the interrupt does not cut
    // its upload short.
    interrupted = true;
    // The station thread writes `code`, `out` and `err` without a lock; they may be read only
    // after this join.
    station.join();
    EXPECT_EQ(code, OrvikFlash::kExitInterrupted) << err.str();
    EXPECT_NE(out.str().find(SentLine(1)), std::string::npos) << out.str();
    EXPECT_NE(out.str().find(SentLine(4)), std::string::npos) << out.str();
}

// A cooler another program holds is named by its port and serial all the same, read without an
// open, and left alone.
TEST_F(HidStack, StationNamesABusyCoolerWithoutOpeningIt) {
    auto cooler = StartDevice({"--port", "vm-7", "--serial", "VMSN-7"});
    NymFirmware::Quillon probe(false);
    ASSERT_TRUE(WaitForDevices(probe, CoolerProduct, 0, 1));
    probe.Destroy();
    // From here this process holds the cooler through `g_device`, and the orvikflash process
    // started below is the other program that finds it busy.
    ASSERT_TRUE(OpenCooler());
    // A package that opens: the station refuses one that does not before it looks at a cooler.
    const std::filesystem::path path = "/tmp/package/station-busy.bin";
    WriteFile(path, Pattern(4001, 7));
    const ToolRun run = RunOrvikflash({"station", "--once", "--json", path.string()});
    // Status 4 is also what `list` returns for a busy cooler. In the JSON line firmwareBefore is
    // expected to be empty, while port and serial are filled in.
    EXPECT_EQ(run.status, 4) << run.output;
    EXPECT_NE(run.output.find("{\"port\":\"vm-7\",\"serial\":\"VMSN-7\",\"product\":"
                              "\"0x7A4D\",\"firmwareBefore\":\"\",\"result\":\"busy\""),
              std::string::npos)
        << run.output;
    // Closes the handle while the virtual cooler still exists: `cooler` goes at the end of this
    // body, before TearDown runs.
    g_device.Destroy();
}

TEST_F(HidStack, ACoolerHeldByOneProgramIsBusyForAnother) {
    auto cooler = StartDevice({"--firmware-version", "1.5"});
    NymFirmware::Quillon probe(false);
    ASSERT_TRUE(WaitForDevices(probe, CoolerProduct, 0, 1));
    probe.Destroy();
    ASSERT_TRUE(OpenCooler());

    // Found through sysfs, so that looking up the name does not open the node and disturb who
    // holds it.
    const std::string node = HidrawNodeOf(CoolerProduct);
    ASSERT_FALSE(node.empty());
    // Another open in this process is another holder too.
    NymFirmware::Quillon second(false);
    EXPECT_EQ(second.Initialize(VendorId, CoolerProduct, 0), 0);
    // A count of 0 alone could also mean that no cooler is there; EBUSY and the path tell that one
    // was found and refused.
    EXPECT_EQ(NymFirmware::Quillon::LastOpenFailure(), EBUSY);
    EXPECT_EQ(std::string(NymFirmware::Quillon::LastOpenFailurePath()), node);
    const ToolRun busy = RunOrvikflash({"list"});
    EXPECT_EQ(busy.status, 4) << busy.output;
    EXPECT_NE(busy.output.find("cooler 0x7A4D: " + node + " is in use by another program"),
              std::string::npos)
        << busy.output;

    // The same command on the same device now has to succeed, which shows that the refusal came
    // from the holder and ended with it.
    g_device.Destroy();
    const ToolRun released = RunOrvikflash({"list"});
    EXPECT_EQ(released.status, 0) << released.output;
    EXPECT_NE(released.output.find("cooler 0x7A4D: firmware F1.5"), std::string::npos)
        << released.output;
}

// Enumeration opens every node to read its IDs, and holds only a match: another program that
// opens its cooler of another product at that very moment gets it instead of "busy", and a cooler
// that another program holds does not keep enumeration from finding one of another product.
TEST_F(HidStack, EnumeratingForOneProductLeavesAnotherProductsCoolerFree) {
    auto cooler = StartDevice({"--product", "0x7A4D"});
    auto other = StartDevice({"--product", "0x7A52"});
    NymFirmware::Quillon probe(false);
    ASSERT_TRUE(WaitForDevices(probe, CoolerProduct, 0, 1));
    ASSERT_TRUE(WaitForDevices(probe, SecondCoolerProduct, 0, 1));
    probe.Destroy();

    // Both start at -1, so a callback that never ran can be told from one that was refused and
    // counted 0. Plain ints are enough, because EnumerationPause joins the thread before
    // Initialize goes on.
    int theirCount = -1;
    int theirFailure = -1;
    EnumerationPause pause(SecondCoolerProduct, [&] {
        NymFirmware::Quillon theirs(false);
        theirCount = theirs.Initialize(VendorId, SecondCoolerProduct, 0);
        // Read at once and on the same thread: LastOpenFailure is static and not tied to `theirs`,
        // and another Initialize can change what it returns.
        theirFailure = NymFirmware::Quillon::LastOpenFailure();
    });
    NymFirmware::Quillon ours(false);
    {
        // The inner block limits the pausing backend to this one enumeration; `another` below is
        // meant to enumerate without it.
        const OrvikSim::ScopedBackend paused(pause);
        EXPECT_EQ(ours.Initialize(VendorId, CoolerProduct, 0), 1);
    }
    EXPECT_EQ(theirCount, 1) << "refused with " << theirFailure;

    // `ours` holds the first cooler now: for another transport it is busy, and the second one
    // is free.
    NymFirmware::Quillon another(false);
    EXPECT_EQ(another.Initialize(VendorId, CoolerProduct, 0), 0);
    EXPECT_EQ(NymFirmware::Quillon::LastOpenFailure(), EBUSY);
    EXPECT_EQ(another.Initialize(VendorId, SecondCoolerProduct, 0), 1);
    // Expected to be 0 although `ours` still holds the first cooler: a busy device of another
    // product is no failure for this search. It also shows that the EBUSY from the call before
    // does not linger.
    EXPECT_EQ(NymFirmware::Quillon::LastOpenFailure(), 0);
}

TEST_F(HidStack, PagedWriteAndReadReachTheDeviceAsFeatureAndPageReports) {
    auto device = StartDevice({"--paged", "--product", "0x7A60", "--usage-page", "0xFF00"});
    NymFirmware::Quillon transport(false);
    ASSERT_TRUE(WaitForDevices(transport, PagedProduct, OtherUsagePage, 1));
    // 65 is one byte of report ID and the 64 bytes of a page.
    EXPECT_EQ(transport.m_Devices[0].OutputReportLength, 65);
    EXPECT_EQ(transport.m_Devices[0].InputReportLength, 65);

    std::vector<std::uint8_t> page = Pattern(64, 3);
    ASSERT_EQ(transport.WriteByte(0, page.data(), 64, 0x000102), 0);
    const auto announced = device->WaitForLine("feature-set", 5s);
    ASSERT_TRUE(announced);
    // The nine bytes are the report ID 00, the command db, 01, then the address with its high byte
    // first: 0x000102 is sent as 00 01 02. Zeros fill the rest.
    EXPECT_EQ(*announced, "feature-set 00db01000102000000");
    std::vector<std::uint8_t> pageReport(65, 0x00);
    // Byte 0 stays zero as the report ID, so the page starts at index 1.
    std::copy(page.begin(), page.end(), pageReport.begin() + 1);
    EXPECT_TRUE(device->WaitForLine("page-out " + Hex(pageReport), 5s));

    // Two pages back: the one written, then never-written memory that reads as its address.
    std::vector<std::uint8_t> buffer(128, 0xEE);
    int length = 128;
    // The number of lines so far is where the later searches start, so that only what the reads
    // cause can match and not a line from the write.
    const std::size_t before = device->Lines().size();
    ASSERT_EQ(transport.ReadByte(0, buffer.data(), length, 0x000102, false), 0);
    EXPECT_EQ(length, 128);
    EXPECT_EQ(Hex({buffer.begin(), buffer.begin() + 64}), Hex(page)) << "first page";
    std::vector<std::uint8_t> unwritten(64);
    for (std::size_t i = 0; i < unwritten.size(); ++i) {
        // The second page starts at 0x102 + 64 = 0x142. Each byte is expected to be the low byte
        // of its own address, so the page runs from 0x42 to 0x81.
        unwritten[i] = static_cast<std::uint8_t>(0x42 + i);
    }
    EXPECT_EQ(Hex({buffer.begin() + 64, buffer.end()}), Hex(unwritten)) << "second page";
    EXPECT_TRUE(device->WaitForLine("feature-set 00d401000102000000", 5s, before));
    EXPECT_TRUE(device->WaitForLine("feature-set 00d401000142000000", 5s, before));

    std::vector<std::uint8_t> alternate(64);
    length = 64;
    // The last argument changes only the command byte of the announcement, from d4 to da; address
    // 0x001000 again goes out as 00 10 00.
    ASSERT_EQ(transport.ReadByte(0, alternate.data(), length, 0x001000, true), 0);
    EXPECT_TRUE(device->WaitForLine("feature-set 00da01001000000000", 5s, before));

    std::array<unsigned char, 9> command{0x00, 0xD5, 0x01, 0, 0, 0, 0, 0, 0};
    std::array<unsigned char, 9> reply{};
    // One call sets the feature report and reads it back. `reply` starts as zeros, so D5 and 01
    // can only come from the device.
    ASSERT_EQ(transport.SendCommand(0, command.data(), 9, reply.data(), 9), 0);
    EXPECT_EQ(reply, command) << "the feature report read back differs from the one set";
    // The tool is stopped first because its verdict on the whole session is looked for without
    // waiting: Stop has joined the reader, so whatever was printed up to the end is there.
    device->Stop();
    EXPECT_TRUE(device->WaitForLine("paged: violations=none", 0ms));
}

TEST_F(HidStack, FeatureReportsOfTheCoolerTravelBothWays) {
    auto cooler = StartDevice({});
    NymFirmware::Quillon transport(false);
    ASSERT_TRUE(WaitForDevices(transport, CoolerProduct, 0, 1));
    std::array<unsigned char, 9> command{0x99, 1, 2, 3, 4, 5, 6, 7, 8};
    // Only the first byte is filled in, since a feature read takes the report ID from there. The
    // other eight are zero and have to come back from the device as 1 to 8.
    std::array<unsigned char, 9> reply{0x99};
    ASSERT_EQ(transport.SendCommand(0, command.data(), 9, reply.data(), 9), 0);
    EXPECT_EQ(reply, command);
    EXPECT_TRUE(cooler->WaitForLine("feature-set 990102030405060708", 5s));
}

TEST_F(HidStack, SilentCoolerMakesSendAndReceiveGiveUpWithinItsBound) {
    auto cooler = StartDevice({"--silent"});
    NymFirmware::Quillon probe(false);
    ASSERT_TRUE(WaitForDevices(probe, CoolerProduct, 0, 1));
    probe.Destroy();
    ASSERT_TRUE(OpenCooler());

    const std::array<unsigned char, 9> frame{Cooler::ReportId, 0xD6, 0, 0, 0, 0, 0, 0, 0};
    std::array<unsigned char, 256> reply{};
    const auto start = std::chrono::steady_clock::now();
    // The cooler is there and takes the frame but does not answer, so the call has to end by its
    // own time limit.
    EXPECT_FALSE(SendAndReceive(frame.data(), reply.data()));
    const auto waited = std::chrono::steady_clock::now() - start;
    // Only an upper bound is checked: the reply wait itself plus two seconds for a slow machine.
    EXPECT_LT(waited, std::chrono::milliseconds(Cooler::ReplyWaitMs) + 2s);
    // A call that gives up must not leave part of an answer in the caller's buffer.
    EXPECT_TRUE(std::all_of(reply.begin(), reply.end(), [](unsigned char b) { return b == 0; }));
}

// A recording made on one bus replays on the other: orvikflash recorded against the virtual
// cooler on the kernel's HID stack replays on the simulated bus, and orvikflash recorded on the
// simulated bus replays against a virtual cooler that plays the recording.
class RecordingRoundTrip : public HidStack {
protected:
    // Recording and replay must send the same bytes or the replay would differ, so each test
    // writes the package anew from the same size and seed.
    void SetUp() override {
        std::filesystem::create_directories(package_.parent_path());
        const std::vector<std::uint8_t> bytes = Pattern(5000, 13);
        std::ofstream(package_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // orvikflash in this process on a simulated bus that has `cooler` on it, or a simulated
    // cooler at F1.5; the tool's exit code.
    int FlashOnSimulatedBus(const std::vector<std::string>& before,
                            const std::shared_ptr<OrvikSim::RecordedCooler>& cooler = {}) {
        OrvikSim::SimHidBackend bus;
        // Declared after `bus`, so it is destroyed before it and the backend in use never refers
        // to a bus that is gone.
        const OrvikSim::ScopedBackend installed(bus);
        if (cooler) {
            // The device's identity is taken from the recording itself, so the tool meets the same
            // device as when it was recorded.
            bus.AddDevice(cooler->Played().device, cooler);
        } else {
            OrvikSim::CoolerConfig config;
            config.major = 1;
            config.minor = 5;
            OrvikSim::AddCooler(bus, CoolerProduct, config);
        }
        // `before` goes ahead of the command word: {"--record", file} becomes --record file flash
        // package.
        std::vector<std::string> args = before;
        args.push_back("flash");
        args.push_back(package_.string());
        std::ostringstream out;
        std::ostringstream err;
        const int code = OrvikFlash::RunOrvikFlash(args, out, err, {});
        // Checked after the tool has returned, so a handle it left open on the simulated bus shows
        // up here.
        EXPECT_EQ(bus.OpenHandles(), 0);
        return code;
    }

    const std::filesystem::path package_ = "/tmp/recording/package.bin";
};

TEST_F(RecordingRoundTrip, RecordedOnTheKernelItReplaysOnTheSimulatedBus) {
    const std::string recording = "/tmp/recording/on-the-kernel.jsonl";
    {
        // The block ends the virtual cooler and the probe before the replay, which needs only the
        // recording.
        auto cooler = StartDevice({"--exit-after-upload"});
        NymFirmware::Quillon probe(false);
        ASSERT_TRUE(WaitForDevices(probe, CoolerProduct, 0, 1));
        probe.Destroy();
        const ToolRun run = RunOrvikflash({"--record", recording, "flash", package_.string()});
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(cooler->WaitForExit(30s), 0);
    }
    const OrvikSim::Recording recorded = OrvikSim::LoadRecording(recording);
    ASSERT_TRUE(recorded.problem.empty()) << recorded.problem;
    // Only a descriptor read from the device can be in the recording, so an empty one means it was
    // not captured.
    EXPECT_FALSE(recorded.descriptor.empty()) << "the kernel's report descriptor";
    EXPECT_EQ(recorded.device.productId, CoolerProduct);

    // The test keeps its own share of the cooler, because the bus is local to FlashOnSimulatedBus
    // and gone when the differences are asked for.
    const auto cooler = std::make_shared<OrvikSim::RecordedCooler>(recorded);
    EXPECT_EQ(FlashOnSimulatedBus({}, cooler), 0);
    EXPECT_EQ(cooler->FirstDifference(), "");
    // Both checks are needed: a tool that stopped halfway would have sent nothing different but
    // would leave a part of the recording unplayed.
    EXPECT_EQ(cooler->Unplayed(), "");
}

TEST_F(RecordingRoundTrip, RecordedOnTheSimulatedBusItReplaysOnTheKernel) {
    const std::string recording = "/tmp/recording/on-the-bus.jsonl";
    // The roles are swapped here: the tool runs in this process against the simulated cooler, then
    // as a program of its own against the kernel's device.
    ASSERT_EQ(FlashOnSimulatedBus({"--record", recording}), 0);

    auto cooler = StartDevice({"--replay", recording, "--exit-after-upload"});
    NymFirmware::Quillon probe(false);
    ASSERT_TRUE(WaitForDevices(probe, CoolerProduct, 0, 1));
    probe.Destroy();
    const ToolRun run = RunOrvikflash({"flash", package_.string()});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(cooler->WaitForExit(30s), 0);
    const auto verdict = cooler->WaitForLine("replay:", 0ms);
    ASSERT_TRUE(verdict);
    // The virtual cooler makes the comparison itself, so its last word is read from its output
    // after it has exited.
    EXPECT_EQ(*verdict, "replay: no difference");
}

// Prints one PASS or FAIL line per check for the VM harness.
class ResultLines : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override {
        // Passed() is false for a skipped test as well as for a failed one, so a skipped check is
        // printed as FAIL.
        const bool passed = info.result()->Passed();
        std::printf("%s: %s.%s\n", passed ? "PASS" : "FAIL", info.test_suite_name(), info.name());
        // Standard output to a pipe or file is buffered in blocks; the flush gets each result out
        // as its test ends, even if a later test crashes the program.
        std::fflush(stdout);
    }
};

} // namespace

// InitGoogleTest goes first, since it takes its own options out of argv. The listener has to be
// added before the tests run, and googletest owns and deletes it from then on.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResultLines);
    return RUN_ALL_TESTS();
}
