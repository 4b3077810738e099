// orvikflash run in-process on the simulated bus: what it prints and the exit code it ends with.
#include "OrvikFlashTool.h"
#include "FlowTestSupport.h"
#if defined(_WIN32)
#include "ExecutionStateStandIn.h"
#endif

#include <flow/RunLog.h>
#include <sim/RecordedCooler.h>

#include <nlohmann/json.hpp>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <atomic>
#include <optional>
#include <ostream>
#include <sstream>
#include <system_error>
#include <thread>

namespace flowtest {
namespace {

using namespace OrvikFlash;

// The package's open as the platform refuses a directory: EISDIR, or CreateFileW's
// ERROR_ACCESS_DENIED.
#if defined(_WIN32)
constexpr char kDirectoryRefused[] = "Open file failed, Error: 5.\norvikflash: ";
#else
constexpr char kDirectoryRefused[] = "Open file failed, Error: 21.\norvikflash: ";
#endif

// The start of each platform's advice for a cooler that is not the user's to open.
#if defined(_WIN32)
#define ORVIK_PERMISSION_ADVICE "close the other program that holds the cooler"
#else
// A macro and not a constant, because the tables below join it to the string literals beside it,
// and the compiler joins literals only.
#define ORVIK_PERMISSION_ADVICE "install the udev rule (70-orvik-cooler.rules)"
#endif

// The state of the simulated cooler before a run; the first Prepare turns each value into calls on
// the bus or on the cooler. Ready has firmware 5 and Newest firmware 6, which the tests see as
// F1.5 and F1.6. The others start from firmware 5 and add one obstacle each.
enum class CoolerSetup { None, Ready, Newest, NoPermission, Busy, Vanishing, Full };
// What lies at the package's path before a run. None leaves the path empty, so it serves both the
// commands that take no package and the missing-package case.
enum class Package { None, File, Directory, LinkLoop, Huge };

// One command line with the state it meets and the outcome it must have. The texts are searched
// for as parts of the output, so a row may give just the telling piece; an empty text is the
// stricter demand, that the stream stays empty.
struct ToolCase {
    const char* name;
    std::vector<std::string> args; // "PKG" stands for the package's path
    CoolerSetup cooler;
    Package package;
    int exitCode;
    // In these "{node}" stands for the cooler's device path.
    const char* out; // a part of standard output; empty: nothing is printed there
    const char* err; // a part of standard error; empty: nothing is printed there
};

// 60 full chunks make the 15180 bytes named in the expected texts, so a chunk has 253 bytes. The
// upload adds a start and an end frame to the 60 data frames, hence the "of 62" in the failure
// texts. A change here has to be carried into those texts.
constexpr std::size_t kPackageSize = kChunk * 60;

// The rows share one test body, so a new outcome needs a row and no code. A cooler prepared with
// firmware 5 prints as F1.5 and is offered F1.6. In the row for too little space, the 15180 bytes
// of kPackageSize meet the 1000 bytes that CoolerSetup::Full leaves. The link-loop row is left out
// on Windows, as its error text is the POSIX one.
const ToolCase kToolCases[] = {
    {"ListWithoutCooler",
     {"list"},
     CoolerSetup::None,
     Package::None,
     kExitNoCooler,
     "Device was not found.",
     ""},
    {"ListOfACooler",
     {"list"},
     CoolerSetup::Ready,
     Package::None,
     kExitDone,
     "cooler 0x7A4D: firmware F1.5, 1073741824 bytes free, update to F1.6 available\n",
     ""},
    {"ListOfACoolerNotYoursToOpen",
     {"list"},
     CoolerSetup::NoPermission,
     Package::None,
     kExitNoAccess,
     "cooler 0x7A4D: no permission to open {node}; " ORVIK_PERMISSION_ADVICE,
     ""},
    {"ListOfABusyCooler",
     {"list"},
     CoolerSetup::Busy,
     Package::None,
     kExitNoAccess,
     "cooler 0x7A4D: {node} is in use by another program",
     ""},
    {"FlashWithoutCooler",
     {"flash", "PKG"},
     CoolerSetup::None,
     Package::File,
     kExitNoCooler,
     "",
     "orvikflash: Device was not found."},
    {"FlashWithoutPermission",
     {"flash", "PKG"},
     CoolerSetup::NoPermission,
     Package::File,
     kExitNoAccess,
     "",
     "No permission to open the cooler.\norvikflash: To use {node}, " ORVIK_PERMISSION_ADVICE},
    {"FlashToABusyCooler",
     {"flash", "PKG"},
     CoolerSetup::Busy,
     Package::File,
     kExitNoAccess,
     "",
     "The cooler is in use by another program.\norvikflash: Another program holds {node}:"},
    {"PackageMissing",
     {"flash", "PKG"},
     CoolerSetup::Ready,
     Package::None,
     kExitPackage,
     "Cooler 0x7A4D: Flash firmware F1.5 to F1.6",
     "Firmware file was lost.\norvikflash: no file at"},
    {"PackageIsADirectory",
     {"flash", "PKG"},
     CoolerSetup::Ready,
     Package::Directory,
     kExitPackage,
     "Cooler 0x7A4D",
     kDirectoryRefused},
#if !defined(_WIN32)
    {"PackageIsALoopOfLinks",
     {"flash", "PKG"},
     CoolerSetup::Ready,
     Package::LinkLoop,
     kExitPackage,
     "Cooler 0x7A4D",
     "1.6.bin: Too many levels of symbolic links\n"},
#endif
    {"PackageOf2GiB",
     {"flash", "PKG"},
     CoolerSetup::Ready,
     Package::Huge,
     kExitPackage,
     "Cooler 0x7A4D",
     "Firmware file is too large."},
    {"PackageLargerThanTheFreeSpace",
     {"flash", "PKG"},
     CoolerSetup::Full,
     Package::File,
     kExitNoSpace,
     "Cooler 0x7A4D",
     "SD Card was not found or space not enough.\norvikflash: the package has 15180 bytes, the "
     "cooler 1000 bytes free"},
    {"CoolerVanishesMidUpload",
     {"flash", "PKG"},
     CoolerSetup::Vanishing,
     Package::File,
     kExitTransfer,
     "Sending",
     "Send failed, please reconnect your cooler.\norvikflash: writing a report failed "
     "at upload frame 19 of 62"},
    {"Sent",
     {"flash", "PKG"},
     CoolerSetup::Ready,
     Package::File,
     kExitDone,
     "progress: 100% (15180 of 15180 bytes)\nSend Finish, please reset your cooler to flash.\n",
     ""},
    {"WaitInstallAfterAFailedUpload",
     {"flash", "--wait-install=5", "PKG"},
     CoolerSetup::Vanishing,
     Package::File,
     kExitTransfer,
     "Sending",
     "Send failed, please reconnect your cooler.\n"},
    {"WaitInstallOfNoTime",
     {"flash", "--wait-install=0", "PKG"},
     CoolerSetup::Ready,
     Package::File,
     kExitUsage,
     "",
     "--wait-install: Value 0 not in range 1 to 3600"},
    {"WaitInstallOfNoNumber",
     {"flash", "--wait-install=soon", "PKG"},
     CoolerSetup::Ready,
     Package::File,
     kExitUsage,
     "",
     "--wait-install"},
    {"HelpOfTheInstallCodes",
     {"--help"},
     CoolerSetup::None,
     Package::None,
     kExitDone,
     "  8    flash --wait-install: the cooler came back from its reset with the firmware it had",
     ""},
    {"NoCommand",
     {},
     CoolerSetup::Ready,
     Package::None,
     kExitUsage,
     "",
     "A subcommand is required"},
    {"UnknownCommand",
     {"erase"},
     CoolerSetup::Ready,
     Package::None,
     kExitUsage,
     "",
     "A subcommand is required"},
    {"TwoPackages",
     {"flash", "PKG", "PKG"},
     CoolerSetup::Ready,
     Package::File,
     kExitUsage,
     "",
     "Run with --help"},
    {"Help",
     {"--help"},
     CoolerSetup::None,
     Package::None,
     kExitDone,
     "  7    the upload failed",
     ""},
    {"Version", {"--version"}, CoolerSetup::None, Package::None, kExitDone, "orvikflash 1.", ""},
};

// A path as the tool's arguments and outputs spell it.
std::string Utf8Text(const fs::path& path) {
    // u8string gives UTF-8 whatever the platform's narrow encoding is, where string() on Windows
    // would go through the ANSI code page. Its characters are char8_t in C++20, so they are copied
    // one by one into a plain string.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// GoogleTest finds this overload through the parameter's namespace and prints the row's name;
// without it a failure would show the struct as raw bytes. The other case types have one for the
// same reason.
void PrintTo(const ToolCase& c, std::ostream* out) {
    *out << c.name;
}

// Puts what `value` gives in the place of `token`, asked only when `text` has it: a case without
// a cooler has no node.
template <typename Value> void Fill(std::string& text, const std::string& token, Value value) {
    // Replaces the first occurrence only, which is enough for texts that name the node once.
    if (const std::size_t at = text.find(token); at != std::string::npos) {
        text.replace(at, token.size(), value());
    }
}

// The base of the tests here. A test prepares the cooler and the package, changes context_ where
// it needs to, calls Run and then reads out_ and err_, along with what the simulated cooler
// received. The bus, the folder and the helpers that add coolers and write packages are used from
// FlowTest.
class ToolTest : public FlowTest {
protected:
    // Returns the cooler so that a test can ask afterwards what it received, or null for None; a
    // caller that may pass None has to check before using it.
    std::shared_ptr<OrvikSim::SimCooler> Prepare(CoolerSetup cooler) {
        if (cooler == CoolerSetup::None) {
            return nullptr;
        }
        auto sim = AddCooler(1, cooler == CoolerSetup::Newest ? 6 : 5);
        switch (cooler) {
        case CoolerSetup::NoPermission:
            // Device 0 is the cooler just added, as this function is called before any other
            // cooler is put on the bus.
            bus.Device(0).RefuseOpen(kDenied);
            break;
        case CoolerSetup::Busy:
            bus.Device(0).RefuseHold(kHeld);
            break;
        // The cooler takes 22 reports and the next one fails. That is the 19th data frame, and
        // since the start frame counts as frame 0, the tool reports "frame 19 of 62".
        case CoolerSetup::Vanishing:
            // Two version queries, the free-space query, the start frame and 18 data frames.
            sim->VanishAfter(22);
            break;
        case CoolerSetup::Full:
            // Below the 15180 bytes of kPackageSize, so the package cannot fit.
            sim->SetFreeStorage(1000);
            break;
        // None has returned above; it is listed with the two setups that need nothing more so that
        // the switch names every value of the enum.
        case CoolerSetup::None:
        case CoolerSetup::Ready:
        case CoolerSetup::Newest:
            break;
        }
        return sim;
    }

    // Only the file name is handed to WritePackage, so `path` has to lie in the folder where that
    // helper writes; the tests pass PackagePath().
    void Prepare(Package package, const fs::path& path) {
        switch (package) {
        case Package::None:
            break;
        case Package::File:
            WritePackage(kPackageSize, path.filename().string());
            break;
        case Package::Directory:
            fs::create_directory(path);
            break;
        case Package::LinkLoop:
            // The link's target is its own name, resolved from the folder it lies in, so following
            // it never arrives at a file and the open fails with ELOOP.
            fs::create_symlink(path.filename(), path);
            break;
        case Package::Huge:
            // The file is created empty and then stretched to exactly 2 GiB, the size that must
            // already be refused. On file systems with sparse files this takes hardly any disk
            // space or time.
            WritePackage(0, path.filename().string());
            fs::resize_file(path, 2 * kGiB);
            break;
        }
    }

    // Runs the tool in this process and returns its exit code. The arguments come by value, so
    // putting in the path does not alter the row they were taken from.
    int Run(std::vector<std::string> args) {
        for (std::string& arg : args) {
            // Only an argument that is "PKG" as a whole is replaced, so an option with a value
            // such as --wait-install=5 passes through as it is.
            arg = arg == "PKG" ? PackagePath().string() : arg;
        }
        // Emptied before each run, so that a test that calls Run twice sees the output of the
        // latest run alone.
        out_.str({});
        err_.str({});
        return RunOrvikFlash(args, out_, err_, context_);
    }

    // Not named as the cooler stores it: the tool sends any file under the one name.
    fs::path PackagePath() const { return folder_ / "firmware 1.6.bin"; }

    // `text` with its "{node}" filled in.
    std::string Filled(std::string text) {
        Fill(text, "{node}", [this] { return bus.Device(0).Path(); });
        return text;
    }

    std::ostringstream out_;
    std::ostringstream err_;
    // Stands for Ctrl-C: a hook in the middle of a run sets it and the tool reads it through the
    // context. It is atomic, so setting and reading may happen on different threads.
    std::atomic<bool> interrupted_{false};
    // Holds a pointer to interrupted_, which is declared first and therefore destroyed after it.
    // Tests set further fields, such as defaultPackage, outIsTerminal or logFolder, before they
    // call Run.
    ToolContext context_ = ContextFor(interrupted_);

private:
    // Sets the interrupt flag and leaves the other fields at their defaults. It is static because
    // it runs while the fixture's members are still being initialised.
    static ToolContext ContextFor(std::atomic<bool>& interrupted) {
        ToolContext context;
        context.interrupted = &interrupted;
        return context;
    }
};

// ToolTest stays without a parameter, so the same fixture serves the plain TEST_F tests;
// WithParamInterface adds the row for the table-driven ones.
class ToolOutcomeTest : public ToolTest, public ::testing::WithParamInterface<ToolCase> {};

// The cooler comes back from its reset but does not answer: whether the package was installed is
// not known, and the JSON says why.
TEST_F(ToolTest, WaitInstallOfACoolerBackWithoutAnsweringExits9WithTheFailure) {
    const auto cooler = Prepare(CoolerSetup::Ready);
    Prepare(Package::File, PackagePath());
    // The reset follows the upload's end; a run that ends without one ends the thread too.
    std::atomic<bool> ran{false};
    // Run blocks this thread until the wait is over, so the cooler's reset has to come from a
    // second one. The lambda captures locals by reference, which is why the thread is joined
    // before they go out of scope.
    std::thread reset([&] {
        while (cooler->UploadsEnded() == 0 && !ran) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The loop ends either because the upload ended or because Run returned; without an upload
        // there is no reset to play. Looking at the count again, and not at `ran`, keeps the reset
        // when both have happened.
        if (cooler->UploadsEnded() == 0) {
            return;
        }
        // The reset as the tool sees it: the device goes away and one with the same traits
        // appears, backed by a new model that never answers. Taking over the traits is what lets
        // it pass for the cooler that left.
        bus.Device(0).Unplug();
        auto silent = std::make_shared<OrvikSim::SimCooler>();
        silent->SetSilent(true);
        bus.AddDevice(bus.Device(0).Traits(), silent);
    });
    const int code = Run({"flash", "--wait-install=10", "--json", "PKG"});
    // Releases the thread when the run ended without an upload; otherwise it would poll on and the
    // join below would not return.
    ran = true;
    // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable terminates the whole program.
    reset.join();
    ASSERT_EQ(cooler->UploadsEnded(), 1) << "the upload did not end: " << err_.str();
    EXPECT_EQ(code, kExitNotBack) << err_.str();
    const nlohmann::json report = nlohmann::json::parse(out_.str());
    EXPECT_EQ(report["exitCode"], kExitNotBack);
    // The upload's own result stays "sent" although the exit code tells of the failed wait; what
    // became of the installation is kept apart in the `install` object.
    EXPECT_EQ(report["result"], "sent");
    // Null and not false: with no answer after the reset, neither success nor failure of the
    // installation is known.
    EXPECT_TRUE(report["install"]["installed"].is_null()) << report.dump();
    EXPECT_TRUE(report["install"]["firmwareAfter"].is_null()) << report.dump();
    EXPECT_EQ(report["install"]["result"], "no-answer");
    EXPECT_FALSE(report["install"]["failure"].is_null()) << report.dump();
    // The searched text ends in a second "orvikflash: ", so a further line with the cause has to
    // follow, while its wording is left open.
    EXPECT_NE(err_.str().find("orvikflash: The cooler came back but did not tell its firmware "
                              "version.\norvikflash: "),
              std::string::npos)
        << err_.str();
}

// The wait opens every cooler present, again and again: no recording of one cooler holds it, so
// --record is refused with it before anything is written or sent.
TEST_F(ToolTest, RecordIsRefusedWithWaitInstall) {
    const auto cooler = Prepare(CoolerSetup::Ready);
    Prepare(Package::File, PackagePath());
    const fs::path recording = folder_ / "flash.jsonl";
    EXPECT_EQ(Run({"--record", recording.string(), "flash", "--wait-install=5", "PKG"}),
              kExitUsage);
    EXPECT_NE(err_.str().find("record without --wait-install"), std::string::npos) << err_.str();
    // The refusal has to come before the recording is opened, or an empty file would be left
    // behind.
    EXPECT_FALSE(fs::exists(recording));
    EXPECT_EQ(cooler->ReportsReceived(), 0);
}

TEST_P(ToolOutcomeTest, PrintsAndExitsAsDocumented) {
    const ToolCase& c = GetParam();
    const auto cooler = Prepare(c.cooler);
    Prepare(c.package, PackagePath());

    EXPECT_EQ(Run(c.args), c.exitCode);

    // An empty expectation does not mean that the stream is ignored: the else branch demands that
    // nothing at all was printed there.
    if (*c.out != '\0') {
        EXPECT_NE(out_.str().find(Filled(c.out)), std::string::npos) << out_.str();
    } else {
        EXPECT_EQ(out_.str(), "");
    }
    if (*c.err != '\0') {
        EXPECT_NE(err_.str().find(Filled(c.err)), std::string::npos) << err_.str();
    } else {
        EXPECT_EQ(err_.str(), "");
    }
    if (cooler) {
        // The cooler holds a package exactly when a run that had one ended with kExitDone. The
        // second half covers `list`, which also ends with kExitDone but sends nothing.
        EXPECT_EQ(cooler->Package().has_value(),
                  c.exitCode == kExitDone && c.package != Package::None);
    }
    // Dereferences the cooler, so a row with kExitDone and Package::File must also set one up;
    // "Sent" is such a row.
    if (c.exitCode == kExitDone && c.package == Package::File) {
        ExpectStored(*cooler);
    }
    EXPECT_EQ(bus.OpenHandles(), 0) << "the cooler is released whatever the outcome";
}

// The lambda makes the row's name the last part of the test's name, as in
// CommandLines/ToolOutcomeTest.PrintsAndExitsAsDocumented/Sent. GoogleTest requires these names to
// be unique within the table and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(CommandLines, ToolOutcomeTest, ::testing::ValuesIn(kToolCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ToolTest, FlashJsonIsOneObjectOnStandardOutput) {
    // Differs from the 1073741824 bytes a cooler reports when nothing is set, so the freeBytes
    // checked below can only be this cooler's answer.
    AddCooler(1, 5)->SetFreeStorage(1000000);
    WritePackage(kPackageSize, PackagePath().filename().string());

    ASSERT_EQ(Run({"flash", "--json", "PKG"}), kExitDone);

    const auto report = nlohmann::json::parse(out_.str());
    EXPECT_EQ(report["result"], "sent");
    EXPECT_EQ(report["exitCode"], 0);
    EXPECT_EQ(report["status"], "Send Finish, please reset your cooler to flash.");
    EXPECT_EQ(report["cooler"]["productId"], "0x7A4D");
    EXPECT_EQ(report["cooler"]["state"], "ready");
    // The number and the text are two forms of one version: 15 goes with F1.5, as 16 goes with
    // F1.6 in the list test.
    EXPECT_EQ(report["cooler"]["version"], 15);
    EXPECT_EQ(report["cooler"]["firmware"], "F1.5");
    EXPECT_EQ(report["package"]["path"], PackagePath().string());
    EXPECT_EQ(report["package"]["bytes"], kPackageSize);
    EXPECT_EQ(report["package"]["nameOnCooler"], "ITEPKG03.PKG");
    EXPECT_EQ(report["freeBytes"], 1000000);
    EXPECT_TRUE(report["failure"].is_null());
    // The person's messages go to standard error, so the object stands alone.
    EXPECT_NE(err_.str().find("Send Finish"), std::string::npos) << err_.str();
}

// What `flash --json` holds for each way a run ends, as the README describes it: what the run
// learnt, nothing it did not ask, and the cause of a failure.
struct JsonCase {
    const char* name;
    CoolerSetup cooler;
    Package package;
    const char* result;
    const char* productId; // nullptr: left out, no cooler was seen
    const char* firmware;  // nullptr: left out, not read
    bool bytes;            // the package's size, once it was opened
    bool freeBytes;        // the free space, once the cooler told it
    const char* failure;   // the failure's step; nullptr: null
    bool node;             // the failure names the cooler's device path
};

void PrintTo(const JsonCase& c, std::ostream* out) {
    *out << c.name;
}

// The two flags show how far a run came. A missing package ends it with neither size nor free
// space; a directory is refused on opening, with the free space already known; a package too large
// or without room has both. "NewestFirmware" leaves the version text out even though the flash
// goes ahead. The null failures of the lost, too large and no-space rows show that `result` alone
// names those outcomes.
const JsonCase kJsonCases[] = {
    {"Sent", CoolerSetup::Ready, Package::File, "sent", "0x7A4D", "F1.5", true, true, nullptr,
     false},
    {"NewestFirmware", CoolerSetup::Newest, Package::File, "sent", "0x7A4D", nullptr, true, true,
     nullptr, false},
    {"NoCooler", CoolerSetup::None, Package::File, "no-cooler", nullptr, nullptr, false, false,
     "no-cooler", false},
    {"NoPermission", CoolerSetup::NoPermission, Package::File, "no-permission", "0x7A4D", nullptr,
     false, false, "open-refused", true},
    {"Busy", CoolerSetup::Busy, Package::File, "busy", "0x7A4D", nullptr, false, false,
     "open-refused", true},
    {"PackageLost", CoolerSetup::Ready, Package::None, "package-lost", "0x7A4D", "F1.5", false,
     false, nullptr, false},
    {"PackageUnreadable", CoolerSetup::Ready, Package::Directory, "package-unreadable", "0x7A4D",
     "F1.5", false, true, "open-package", false},
    {"PackageTooLarge", CoolerSetup::Ready, Package::Huge, "package-too-large", "0x7A4D", "F1.5",
     true, true, nullptr, false},
    {"NoSpace", CoolerSetup::Full, Package::File, "no-space", "0x7A4D", "F1.5", true, true, nullptr,
     false},
    {"SendFailed", CoolerSetup::Vanishing, Package::File, "send-failed", "0x7A4D", "F1.5", true,
     true, "write", false},
};

class FlashJsonTest : public ToolTest, public ::testing::WithParamInterface<JsonCase> {};

// The exit code is not looked at here; the table of command lines covers it for the same setups.
TEST_P(FlashJsonTest, HoldsWhatTheRunLearntAndWhyItEnded) {
    const JsonCase& c = GetParam();
    Prepare(c.cooler);
    Prepare(c.package, PackagePath());

    Run({"flash", "--json", "PKG"});

    // parse throws on anything before or after the one JSON value, so a stray message on standard
    // output fails the test here.
    const auto report = nlohmann::json::parse(out_.str());
    EXPECT_EQ(report["result"], c.result);
    // The object is expected in every outcome; without a cooler it merely lacks the product id and
    // the firmware.
    const auto& cooler = report["cooler"];
    EXPECT_EQ(cooler.contains("productId"), c.productId != nullptr);
    if (c.productId != nullptr) {
        EXPECT_EQ(cooler["productId"], c.productId);
    }
    // Presence is compared before the value, so a field the run never learnt has to be absent and
    // may not appear as null or empty.
    EXPECT_EQ(cooler.contains("firmware"), c.firmware != nullptr);
    if (c.firmware != nullptr) {
        EXPECT_EQ(cooler["firmware"], c.firmware);
    }
    EXPECT_EQ(report["package"]["path"], PackagePath().string());
    EXPECT_EQ(report["package"].contains("bytes"), c.bytes);
    EXPECT_EQ(report.contains("freeBytes"), c.freeBytes);
    // The key itself has to be there and hold null, so a script can read it without first asking
    // whether it exists.
    if (c.failure == nullptr) {
        EXPECT_TRUE(report["failure"].is_null()) << report["failure"];
    } else {
        EXPECT_EQ(report["failure"]["step"], c.failure);
        EXPECT_TRUE(report["failure"].contains("description"));
        EXPECT_EQ(report["failure"].contains("node"), c.node) << report["failure"];
    }
    if (c.node) {
        EXPECT_EQ(report["failure"]["node"], bus.Device(0).Path());
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, FlashJsonTest, ::testing::ValuesIn(kJsonCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ToolTest, FlashJsonOfAFailedUploadCarriesItsCause) {
    // The same 22 reports as CoolerSetup::Vanishing: three queries, the start frame and 18 data
    // frames.
    AddCooler(1, 5)->VanishAfter(22);
    WritePackage(kPackageSize, PackagePath().filename().string());

    // The option stands after the package here and before it in the other tests; both orders have
    // to work.
    ASSERT_EQ(Run({"flash", "PKG", "--json"}), kExitTransfer);

    const auto report = nlohmann::json::parse(out_.str());
    EXPECT_EQ(report["result"], "send-failed");
    EXPECT_EQ(report["exitCode"], kExitTransfer);
    EXPECT_EQ(report["failure"]["step"], "write");
    // Windows reports a vanished device with a code of its own, so the expectation is translated
    // from the errno value for the platform.
    EXPECT_EQ(report["failure"]["error"], OrvikSim::PlatformError(ENODEV));
    // Counted with the start frame as 0, so data frame 19 is frame 19; the total of 62 is 60 data
    // frames with the start and the end frame.
    EXPECT_EQ(report["failure"]["frame"], 19);
    EXPECT_EQ(report["failure"]["frames"], 62);
}

#if !defined(_WIN32)
// Another program cuts the package short while it is sent (Windows keeps other writers out of
// the open package): a package problem, exit 5, with the sizes that were checked.
TEST_F(ToolTest, APackageCutShortMidUploadIsAPackageProblem) {
    const auto cooler = AddCooler(1, 5);
    // More data frames than the upload reads ahead at once.
    const std::size_t size = kChunk * 100;
    // The path is kept for the hook below, which cuts the file to 1000 bytes while the start frame
    // is being handled. What remains is three full chunks, 759 bytes, and 241 bytes of a fourth.
    const fs::path path = WritePackage(size, PackagePath().filename().string());
    // Two version queries and the free-space query come first; the start frame is the fourth.
    bus.Device(0).SetModel(
        std::make_shared<ReportHook>(cooler, 4, [&] { fs::resize_file(path, 1000); }));

    ASSERT_EQ(Run({"flash", "--json", "PKG"}), kExitPackage);

    const auto report = nlohmann::json::parse(out_.str());
    EXPECT_EQ(report["result"], "package-read-failed");
    EXPECT_EQ(report["exitCode"], kExitPackage);
    // The size found when the package was opened, 100 chunks of 253 or 25300 bytes, and not the
    // 1000 bytes left after the cut.
    EXPECT_EQ(report["package"]["bytes"], size);
    EXPECT_EQ(report["failure"]["step"], "read-package");
    EXPECT_EQ(report["failure"]["error"], EIO);
    EXPECT_EQ(report["failure"]["frames"], 102);
    // Only a lower bound: which frame first lacks its data depends on how much was read ahead
    // before the cut. The total above is exact, 100 data frames and two more.
    EXPECT_GT(report["failure"]["frame"], 1);
    EXPECT_FALSE(cooler->Package().has_value());
    EXPECT_NE(err_.str().find("reading the package failed"), std::string::npos) << err_.str();
}
#endif

// The tool's arguments and outputs are UTF-8, on Windows as well: a package named in Cyrillic,
// Greek and Chinese is found and sent, and named as it was given, in text and in JSON.
TEST_F(ToolTest, APackageNamedBeyondAsciiIsFoundSentAndNamedAsGiven) {
    const auto cooler = AddCooler(1, 5);
    // A u8 literal makes the path from UTF-8 on every platform, whatever the compiler's or the
    // system's narrow encoding is.
    const fs::path path = folder_ / fs::path(u8"прошивка-Ελληνικά-固件.bin");
    // The support's package names are narrow strings, which Windows reads in its ANSI code page.
    fs::rename(WritePackage(kPackageSize, "staging.bin"), path);
    const std::string utf8 = Utf8Text(path);

    ASSERT_EQ(Run({"flash", "--json", utf8}), kExitDone) << err_.str();

    ExpectStored(*cooler);
    EXPECT_EQ(nlohmann::json::parse(out_.str())["package"]["path"], utf8);
    // With --json the messages for a person go to standard error, so the name is checked in both
    // outputs of a single run.
    EXPECT_NE(err_.str().find("Sending " + utf8 + " (15180 bytes)"), std::string::npos)
        << err_.str();
}

TEST_F(ToolTest, AMissingPackageNamedBeyondAsciiIsNamedAsGiven) {
    // A cooler is present so that the missing package is the one reason for the run to fail.
    AddCooler(1, 5);
    const std::string utf8 = Utf8Text(folder_ / fs::path(u8"прошивка-Ελληνικά-固件.bin"));

    EXPECT_EQ(Run({"flash", utf8}), kExitPackage);

    EXPECT_NE(err_.str().find("Firmware file was lost.\norvikflash: no file at " + utf8 + "\n"),
              std::string::npos)
        << err_.str();
}

#if !defined(_WIN32)
// A Linux file name is bytes in whatever encoding: one that is no UTF-8 is found and named byte
// for byte.
TEST_F(ToolTest, APackageNamedInBytesThatAreNoUtf8IsFoundAndNamedAsGiven) {
    const auto cooler = AddCooler(1, 5);
    // The byte E9 would open a three-byte sequence in UTF-8, but a full stop follows it, so the
    // name is not valid UTF-8. The full stop also ends the hex escape.
    const fs::path path = WritePackage(kPackageSize, "firmware-\xE9.bin");

    // Plain text and not --json, because a JSON string has to be valid Unicode and could not carry
    // this name byte for byte.
    ASSERT_EQ(Run({"flash", path.string()}), kExitDone) << err_.str();

    ExpectStored(*cooler);
    EXPECT_NE(out_.str().find("Sending " + path.string() + " ("), std::string::npos) << out_.str();
}
#endif

TEST_F(ToolTest, ListJsonNamesEveryCoolerWithItsState) {
    AddCooler(1, 6, 0x7A4D)->SetFreeStorage(4096);
    AddCooler(1, 5, 0x7A53);
    // The second cooler refuses while the first answers, so each state has to end up in its own
    // entry.
    bus.Device(1).RefuseOpen(kDenied);

    // One readable cooler is enough for kExitDone; in the table of command lines, where the
    // refused cooler is the only one, the same command ends with kExitNoAccess.
    ASSERT_EQ(Run({"list", "--json"}), kExitDone);

    const auto report = nlohmann::json::parse(out_.str());
    EXPECT_EQ(report["exitCode"], 0);
    // An ASSERT, since the entries are read by index below.
    ASSERT_EQ(report["coolers"].size(), 2u);
    const auto& ready = report["coolers"][0];
    EXPECT_EQ(ready["productId"], "0x7A4D");
    EXPECT_EQ(ready["state"], "ready");
    EXPECT_EQ(ready["firmware"], "F1.6");
    EXPECT_EQ(ready["version"], 16);
    EXPECT_EQ(ready["newest"], true);
    EXPECT_EQ(ready["freeBytes"], 4096);
    EXPECT_EQ(ready["status"], "Firmware was newest.");
    const auto& refused = report["coolers"][1];
    EXPECT_EQ(refused["productId"], "0x7A53");
    EXPECT_EQ(refused["state"], "no-permission");
    EXPECT_EQ(refused["status"], "No permission to open the cooler.");
    // The cause sits in the refused cooler's own object, so a list can hold a failure for one
    // cooler and good data for another.
    EXPECT_EQ(refused["failure"]["error"], kDenied);
    EXPECT_EQ(refused["failure"]["node"], bus.Device(1).Path());
    EXPECT_EQ(err_.str(), "");
}

using Json = nlohmann::json;

// The cooler object of `flash --json` where its version queries were refused: number and text of
// one reply, or, where no reply told the version, null with the cause.
struct VersionJsonCase {
    const char* name;
    // The run's first two writes are its version queries, so 1 and 2 stand for these and a later
    // number would hit something else.
    std::vector<int> refusedWrites; // 1 the first
    const Json version;             // null: never told
    const Json firmware;
    const char* status;
};

void PrintTo(const VersionJsonCase& c, std::ostream* out) {
    *out << c.name;
}

// Either reply alone is enough: with one query refused, both the number 15 and the text F1.5 still
// come out, the missing form being derived from the other. With both refused the JSON says null,
// although the status line prints the placeholder F0.0.
const VersionJsonCase kVersionJsonCases[] = {
    {"SecondQueryRefused", {2}, 15, "F1.5", "Flash firmware F1.5 to F1.6"},
    {"FirstQueryRefused", {1}, 15, "F1.5", "Flash firmware F1.5 to F1.6"},
    {"NeverTold", {1, 2}, nullptr, nullptr, "Flash firmware F0.0 to F1.6"},
};

class VersionJsonTest : public ToolTest, public ::testing::WithParamInterface<VersionJsonCase> {};

TEST_P(VersionJsonTest, TheCoolerObjectHoldsOneReplysVersionOrNull) {
    const VersionJsonCase& c = GetParam();
    AddCooler(1, 5);
    WritePackage(kPackageSize, PackagePath().filename().string());
    for (const int write : c.refusedWrites) {
        bus.FailNth(OrvikSim::Op::Write, write);
    }

    // A refused version query does not stop the flash: the upload goes ahead even when the cooler
    // never told its version.
    EXPECT_EQ(Run({"flash", "--json", "PKG"}), kExitDone);

    const auto report = Json::parse(out_.str());
    EXPECT_EQ(report["result"], "sent");
    EXPECT_TRUE(report["failure"].is_null()) << report["failure"];
    const auto& cooler = report["cooler"];
    EXPECT_EQ(cooler["version"], c.version);
    // The key has to be present even for an unknown version, where it holds null; this also makes
    // the index on the next line valid, as reading a missing key of a const JSON object is
    // undefined.
    ASSERT_TRUE(cooler.contains("firmware"));
    EXPECT_EQ(cooler["firmware"], c.firmware);
    EXPECT_EQ(cooler["newest"], false);
    EXPECT_EQ(cooler["status"], c.status);
    // A cause is given exactly when neither reply came. It stays inside the cooler's object, while
    // the run's own failure, checked above, is null because the package was sent.
    EXPECT_EQ(cooler.contains("failure"), c.version.is_null()) << cooler;
    if (c.version.is_null()) {
        EXPECT_EQ(cooler["failure"]["step"], "write");
    }
}

INSTANTIATE_TEST_SUITE_P(RefusedQueries, VersionJsonTest, ::testing::ValuesIn(kVersionJsonCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ToolTest, ListSaysAVersionNeverToldIsUnknown) {
    AddCooler(1, 5);
    // Both version queries are refused; with one of them answered the list would still know the
    // firmware.
    bus.FailNth(OrvikSim::Op::Write, 1);
    bus.FailNth(OrvikSim::Op::Write, 2);

    EXPECT_EQ(Run({"list"}), kExitDone);

    EXPECT_NE(out_.str().find("cooler 0x7A4D: firmware unknown, 1073741824 bytes free"),
              std::string::npos)
        << out_.str();
}

TEST_F(ToolTest, WithoutAPackageTheOneBesideTheToolIsSent) {
    const auto cooler = AddCooler(1, 5);
    // 1000 bytes are three full chunks of 253 and a last one of 241, so this run also sends a
    // chunk that is not full.
    context_.defaultPackage = WritePackage(1000);
    EXPECT_EQ(Run({"flash"}), kExitDone) << err_.str();
    ExpectStored(*cooler);
}

TEST_F(ToolTest, CtrlCStopsTheUploadReleasesEverythingAndExits130) {
    const auto cooler = AddCooler(1, 5);
    const fs::path path = WritePackage(kPackageSize, PackagePath().filename().string());
    // Two version queries, the free-space query, the start frame, then ten data frames.
    bus.Device(0).SetModel(
        std::make_shared<ReportHook>(cooler, 14, [this] { interrupted_ = true; }));

    EXPECT_EQ(Run({"flash", "PKG"}), kExitInterrupted);

    // The hook raises the flag during report 14 and that frame is still completed; a fifteenth
    // report would mean that the upload looked at the flag too late.
    EXPECT_EQ(cooler->ReportsReceived(), 14) << "no frame after the one under way";
    EXPECT_FALSE(cooler->Package().has_value());
    // Frame 0 is the start frame and frames 1 to 10 carried data, so the upload stops where frame
    // 11 would have been sent.
    EXPECT_NE(err_.str().find("Upload stopped by Ctrl-C at frame 11 of 62."), std::string::npos)
        << err_.str();
    EXPECT_NE(err_.str().find("unplug it and plug it in again"), std::string::npos);
    EXPECT_EQ(bus.OpenHandles(), 0);
    // A hold taken from outside succeeds only once the tool has let go of the package, so this
    // shows that the stopped run closed it.
    EXPECT_TRUE(ForeignHold(path).Holds()) << "the package is released";
}

TEST_F(ToolTest, CtrlCBeforeTheUploadAsksTheCoolerNothingMore) {
    const auto cooler = AddCooler(1, 5);
    WritePackage(kPackageSize, PackagePath().filename().string());
    // Ctrl-C while the device check asks for the version text.
    bus.Device(0).SetModel(
        std::make_shared<ReportHook>(cooler, 2, [this] { interrupted_ = true; }));

    EXPECT_EQ(Run({"flash", "PKG"}), kExitInterrupted);

    // The second version query is the one under way when the flag is raised; the free-space query
    // would have been the third report.
    EXPECT_EQ(cooler->ReportsReceived(), 2) << "no free-space query, no frame";
    EXPECT_EQ(out_.str().find("Sending"), std::string::npos) << out_.str();
    EXPECT_NE(err_.str().find("Stopped by Ctrl-C before anything was sent."), std::string::npos)
        << err_.str();
    EXPECT_EQ(bus.OpenHandles(), 0);
}

TEST_F(ToolTest, OnATerminalTheProgressIsABarRedrawnInPlace) {
    AddCooler(1, 5);
    WritePackage(kPackageSize, PackagePath().filename().string());
    // A string stream is no terminal, so the context has to claim one, and a width with it, for
    // the bar to be drawn.
    context_.outIsTerminal = true;
    context_.columns = 60;

    ASSERT_EQ(Run({"flash", "PKG"}), kExitDone);

    const std::string out = out_.str();
    // Each redraw starts with a carriage return, so what follows the last one is the final state
    // of the bar.
    const std::size_t last = out.rfind('\r');
    ASSERT_NE(last, std::string::npos) << out;
    // Cuts from behind the carriage return to the end of that line. Without a newline, find gives
    // npos, the length becomes very large and substr takes the rest of the text.
    const std::string lastDraw = out.substr(last + 1, out.find('\n', last) - last - 1);
    // rfind with position 0 can match only at the front, so this is a test for how the line
    // begins.
    EXPECT_EQ(lastDraw.rfind("100.0% [#", 0), 0u) << lastDraw;
    // 15180 / 1024 is 14.824, shown with two decimals.
    EXPECT_NE(lastDraw.find("14.82 KiB of 14.82 KiB"), std::string::npos) << lastDraw;
    EXPECT_EQ(out.find("progress:"), std::string::npos) << "no plain lines on a terminal";
}

// --record writes the run's traffic; given before or after the command, whole frames on request.
struct RecordCase {
    const char* name;
    std::vector<std::string> args; // "REC" stands for the recording's path
    const char* dataFrames;
};

// One row each for the option before and after the command. Without --record-full the recording's
// header says that data frames are kept as a summary, with it that they are kept whole.
const RecordCase kRecordCases[] = {
    {"BeforeTheCommand", {"--record", "REC", "flash", "PKG"}, "summary"},
    {"AfterTheCommand", {"flash", "PKG", "--record", "REC", "--record-full"}, "full"},
};

void PrintTo(const RecordCase& c, std::ostream* out) {
    *out << c.name;
}

class RecordOptionTest : public ToolTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordOptionTest, TheRecordingHoldsTheRunAndReplaysAsIt) {
    const RecordCase& c = GetParam();
    AddCooler(1, 5);
    WritePackage(kPackageSize, PackagePath().filename().string());
    const fs::path recording = folder_ / "traffic.jsonl";
    std::vector<std::string> args = c.args;
    // Only "REC" is filled in here; "PKG" is left for Run, which knows that path.
    for (std::string& arg : args) {
        arg = arg == "REC" ? recording.string() : arg;
    }
    ASSERT_EQ(Run(args), kExitDone) << err_.str();

    // The first line of the recording is a header that names the program and how data frames are
    // kept.
    std::ifstream file(recording);
    std::string header;
    ASSERT_TRUE(std::getline(file, header));
    const nlohmann::json line = nlohmann::json::parse(header);
    EXPECT_EQ(line["program"].get<std::string>().rfind("orvikflash ", 0), 0u) << header;
    EXPECT_EQ(line["dataFrames"], c.dataFrames);

    // The same run on a bus that holds only the recording's cooler.
    OrvikSim::SimHidBackend replayBus;
    {
        // Until the end of this block the tool finds its devices on replayBus, where the recorded
        // cooler is the only one.
        const OrvikSim::ScopedBackend onReplayBus(replayBus);
        const auto cooler =
            OrvikSim::AddRecordedCooler(replayBus, OrvikSim::LoadRecording(recording.string()));
        // Run without --record, so the recording being replayed is not written over.
        EXPECT_EQ(Run({"flash", "PKG"}), kExitDone) << err_.str();
        // Empty when the tool sent what the recording holds. The next check is needed too: a run
        // that stopped early would show no difference but leave part of the recording unplayed.
        EXPECT_EQ(cooler->FirstDifference(), "");
        EXPECT_EQ(cooler->Unplayed(), "");
    }
    // The block has ended and replayBus goes away with this test, so the fixture's own bus is made
    // the backend again.
    NymFirmware::Platform::SetHidBackend(&bus);
}

INSTANTIATE_TEST_SUITE_P(Options, RecordOptionTest, ::testing::ValuesIn(kRecordCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ToolTest, ARecordingThatCannotBeWrittenStopsTheRunBeforeItTouchesTheCooler) {
    const auto cooler = AddCooler(1, 5);
    // The folder `missing` is never created, so the file cannot be opened for writing.
    const std::string inMissingFolder = (folder_ / "missing" / "traffic.jsonl").string();

    EXPECT_EQ(Run({"--record", inMissingFolder, "list"}), kExitUsage);
    EXPECT_NE(err_.str().find("Cannot record to " + inMissingFolder + ": "), std::string::npos)
        << err_.str();
    EXPECT_EQ(cooler->ReportsReceived(), 0);
    EXPECT_EQ(Run({"--record-full", "list"}), kExitUsage) << "--record-full needs --record";
}

// The JSON tells a script whether the recording it asked for is whole; a cut-short one is said on
// standard error too, and the flash's own outcome stands.
TEST_F(ToolTest, TheJsonSaysWhetherTheRecordingIsWhole) {
    AddCooler(1, 5);
    // 20 chunks are 5060 bytes, more than the limit of 2000 set below, so a recording with whole
    // frames must run into it.
    WritePackage(kChunk * 20, PackagePath().filename().string());
    const fs::path recording = folder_ / "traffic.jsonl";
    ASSERT_EQ(Run({"flash", "PKG", "--json", "--record", recording.string()}), kExitDone);
    auto report = nlohmann::json::parse(out_.str());
    // Compared as a whole object, so a complete recording may carry no error or description beside
    // its path.
    EXPECT_EQ(report["recording"],
              (nlohmann::json{{"path", recording.string()}, {"complete", true}}));
    EXPECT_EQ(err_.str().find("recording"), std::string::npos) << err_.str();

#if !defined(_WIN32)
    {
        // Lives for this block only: files grow no further than 2000 bytes during the run, and the
        // limit is gone before the results are checked. The upload itself writes no file and still
        // ends with kExitDone.
        const FileSizeLimit fullAfter(2000);
        ASSERT_EQ(Run({"flash", "PKG", "--json", "--record", recording.string(), "--record-full"}),
                  kExitDone);
    }
    report = nlohmann::json::parse(out_.str());
    EXPECT_EQ(report["result"], "sent");
    EXPECT_EQ(report["recording"]["complete"], false);
    EXPECT_EQ(report["recording"]["error"], EFBIG);
    EXPECT_EQ(report["recording"]["description"], std::system_category().message(EFBIG));
    EXPECT_NE(err_.str().find("orvikflash: The recording " + recording.string() +
                              " is incomplete: " + std::system_category().message(EFBIG)),
              std::string::npos)
        << err_.str();
#endif
}

#if !defined(_WIN32)
TEST_F(ToolTest, AFifoInTheRecordingsPlaceIsRefusedAsNoRegularFile) {
    const auto cooler = AddCooler(1, 5);
    const fs::path fifo = folder_ / "traffic.jsonl";
    // Opening a FIFO for writing normally blocks until someone reads from it. The tool therefore
    // has to notice the kind of file without such an open, or this test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Run({"--record", fifo.string(), "list"}), kExitUsage);
    EXPECT_EQ(err_.str(),
              "orvikflash: Cannot record to " + fifo.string() + ": not a regular file.\n");
    EXPECT_EQ(cooler->ReportsReceived(), 0);
}
#endif

// No file the tool writes may be the package it sends, or another file it writes, however the
// command line spells them: the command is refused before anything is written or sent, and the
// refusal names both as given. "PKG" stands for the package's path, "ALIAS" for the same file by
// another name.
enum class Alias { None, Dotted, HardLink, SymbolicLink };

// The alias is made after the package and before the run. "PKG" and "ALIAS" may occur in both the
// arguments and the expected text.
struct SameFileCase {
    const char* name;
    std::vector<std::string> args;
    Alias alias;
    const char* err; // with PKG and ALIAS filled in
    // Without it the file the tool creates would be the package it then sends.
    bool packageExists = true;
};

// The rows pair recording and report with the package under equal and different spellings.
// "RecordingIsTheDefaultPackage" names no package and relies on context_.defaultPackage. In the
// two rows with a missing package there is no file yet whose identity could be compared, so the
// paths themselves have to be recognised as one. The rows with symbolic links are left out on
// Windows.
const SameFileCase kSameFileCases[] = {
    {"RecordingIsThePackage",
     {"--record", "PKG", "flash", "PKG"},
     Alias::None,
     "orvikflash: The recording PKG is the same file as the package PKG.\n"},
    {"RecordingIsTheDefaultPackage",
     {"--record", "PKG", "flash", "--json"},
     Alias::None,
     "orvikflash: The recording PKG is the same file as the package PKG.\n"},
    {"RecordingIsThePackageByAnotherPath",
     {"flash", "PKG", "--record", "ALIAS"},
     Alias::Dotted,
     "orvikflash: The recording ALIAS is the same file as the package PKG.\n"},
    {"RecordingIsAHardLinkOfThePackage",
     {"--record", "ALIAS", "--record-full", "flash", "PKG"},
     Alias::HardLink,
     "orvikflash: The recording ALIAS is the same file as the package PKG.\n"},
#if !defined(_WIN32)
    {"PackageIsALinkToTheRecording",
     {"--record", "PKG", "flash", "ALIAS"},
     Alias::SymbolicLink,
     "orvikflash: The recording PKG is the same file as the package ALIAS.\n"},
    {"ReportIsALinkToThePackage",
     {"station", "--once", "--report", "ALIAS", "PKG"},
     Alias::SymbolicLink,
     "orvikflash: The report ALIAS is the same file as the package PKG.\n"},
#endif
    {"ReportIsThePackage",
     {"station", "--once", "--report", "PKG", "PKG"},
     Alias::None,
     "orvikflash: The report PKG is the same file as the package PKG.\n"},
    {"ReportIsAHardLinkOfThePackage",
     {"station", "--once", "--report", "ALIAS", "--json", "PKG"},
     Alias::HardLink,
     "orvikflash: The report ALIAS is the same file as the package PKG.\n"},
    {"RecordingWouldBeTheMissingPackage",
     {"--record", "ALIAS", "flash", "PKG"},
     Alias::Dotted,
     "orvikflash: The recording ALIAS is the same file as the package PKG.\n",
     false},
    {"ReportWouldBeTheMissingPackage",
     {"station", "--once", "--report", "PKG", "PKG"},
     Alias::None,
     "orvikflash: The report PKG is the same file as the package PKG.\n",
     false},
};

void PrintTo(const SameFileCase& c, std::ostream* out) {
    *out << c.name;
}

class SameFileTest : public ToolTest, public ::testing::WithParamInterface<SameFileCase> {
protected:
    // Reads the file unchanged, in binary mode so that Windows translates no line ends; a missing
    // file gives an empty string.
    static std::string ReadPackage(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    // Gives the alias's path without creating anything, so it can be used for arguments and
    // expected texts alike.
    fs::path AliasPath(Alias alias) const {
        switch (alias) {
        case Alias::None:
            return PackagePath();
        case Alias::Dotted:
            // Leads through `sub` and back, so the text differs from PackagePath() while the file
            // is the same.
            return folder_ / "sub" / ".." / PackagePath().filename();
        case Alias::HardLink:
            return folder_ / "hard link.bin";
        case Alias::SymbolicLink:
            return folder_ / "symbolic link.bin";
        }
        return {};
    }

    void MakeAlias(Alias alias) const {
        if (alias == Alias::Dotted) {
            // The folder has to exist, because a POSIX system looks up `sub` before it follows the
            // "..".
            fs::create_directory(folder_ / "sub");
        } else if (alias == Alias::HardLink) {
            // Needs the package to exist, so the rows without one use Alias::None or
            // Alias::Dotted.
            fs::create_hard_link(PackagePath(), AliasPath(alias));
        } else if (alias == Alias::SymbolicLink) {
            fs::create_symlink(PackagePath(), AliasPath(alias));
        }
    }
};

TEST_P(SameFileTest, IsRefusedBeforeAnythingIsWrittenOrSent) {
    const SameFileCase& c = GetParam();
    const auto cooler = AddCooler(1, 5);
    // The package comes before the alias, as a hard link can only be made to an existing file.
    Prepare(c.packageExists ? Package::File : Package::None, PackagePath());
    MakeAlias(c.alias);
    // Set for every row but of use only to the one that gives `flash` no package.
    context_.defaultPackage = PackagePath();
    const std::string package = ReadPackage(PackagePath());
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        arg = arg == "ALIAS" ? AliasPath(c.alias).string() : arg;
    }
    std::string err = c.err;
    // Unlike Fill this replaces every occurrence, since a message such as "The recording PKG is
    // the same file as the package PKG." has two. Each search starts again at the front, so the
    // loop ends only if the paths put in do not contain the token themselves.
    for (const auto& [token, path] :
         {std::pair("PKG", PackagePath()), std::pair("ALIAS", AliasPath(c.alias))}) {
        for (std::size_t at; (at = err.find(token)) != std::string::npos;) {
            err.replace(at, std::string_view(token).size(), path.string());
        }
    }

    EXPECT_EQ(Run(args), kExitUsage);

    EXPECT_EQ(err_.str(), err);
    EXPECT_EQ(out_.str(), "");
    if (c.packageExists) {
        // Compared inside EXPECT_TRUE so that a failure does not print the package's bytes.
        EXPECT_TRUE(ReadPackage(PackagePath()) == package) << "the package is as it was";
    }
    EXPECT_EQ(cooler->ReportsReceived(), 0) << "nothing is asked of the cooler";
    EXPECT_FALSE(cooler->Package().has_value());
}

INSTANTIATE_TEST_SUITE_P(CommandLines, SameFileTest, ::testing::ValuesIn(kSameFileCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The recordings under tests/recordings, made with orvikflash on the simulated bus and in the VM
// against the virtual cooler on the kernel's HID stack, replayed by it.
struct FixtureCase {
    const char* name;
    const char* recording;
    int exitCode;
    const char* err; // a part of standard error; empty: nothing is printed there
};

// Four of the five rows end with kExitDone and a silent standard error: neither a late first reply
// nor a refused version query is worth a message when the flash succeeds.
const FixtureCase kFixtureCases[] = {
    {"OrdinaryFlash", "ordinary-flash.jsonl", kExitDone, ""},
    {"OrdinaryFlashOnTheKernel", "vm-ordinary-flash.jsonl", kExitDone, ""},
    {"LateFirstReply", "late-first-reply.jsonl", kExitDone, ""},
    {"VanishingInMidUpload", "vanishing-mid-upload.jsonl", kExitTransfer,
     "Send failed, please reconnect your cooler."},
    {"RefusedVersionQuery", "refused-version-query.jsonl", kExitDone, ""},
};

void PrintTo(const FixtureCase& c, std::ostream* out) {
    *out << c.name;
}

class RecordedCoolerTest : public ToolTest, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(RecordedCoolerTest, TheToolRunsOnTheRecordingAsItDidWhenItWasMade) {
    const FixtureCase& c = GetParam();
    const fs::path recordings = ORVIK_RECORDINGS_DIR;
    const OrvikSim::Recording recording =
        OrvikSim::LoadRecording((recordings / c.recording).string());
    // LoadRecording tells in `problem` what went wrong; the test stops here so that a bad
    // recording does not show up as a misbehaving tool.
    ASSERT_TRUE(recording.problem.empty()) << recording.problem;
    const auto cooler = OrvikSim::AddRecordedCooler(bus, recording);
    // In the test's folder: on Windows the tool takes an argument starting with a slash, as the
    // source tree's path is under Wine, for an option.
    fs::copy_file(recordings / "small-package.bin", PackagePath());

    // The copy's own name does not disturb the replay, as the tool sends any file under one fixed
    // name; its content is what has to match the recording.
    EXPECT_EQ(Run({"flash", "PKG"}), c.exitCode) << err_.str();

    EXPECT_EQ(cooler->FirstDifference(), "");
    // Catches a run that ended too soon: nothing of the recording may be left over.
    EXPECT_EQ(cooler->Unplayed(), "");
    if (*c.err == '\0') {
        EXPECT_EQ(err_.str(), "");
    } else {
        EXPECT_NE(err_.str().find(c.err), std::string::npos) << err_.str();
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, RecordedCoolerTest, ::testing::ValuesIn(kFixtureCases),
                         [](const auto& param) { return std::string(param.param.name); });

#if defined(_WIN32)
// orvikflash.exe keeps the system awake while it sends, and lets it sleep again once it is done.
TEST_F(ToolTest, TheUploadKeepsWindowsAwakeUntilItsEnd) {
    const ExecutionStateStandIn standIn;
    const auto cooler = AddCooler(1, 5);
    WritePackage(kPackageSize, PackagePath().filename().string());
    // Stays empty if the hook never runs, and an empty optional equals no value, so the check
    // below fails in that case as well.
    std::optional<unsigned long> during;
    // Two version queries, the free-space query, the start frame, then ten data frames.
    bus.Device(0).SetModel(std::make_shared<ReportHook>(
        cooler, 14, [&] { during = standIn.StateOf(std::this_thread::get_id()); }));

    ASSERT_EQ(Run({"flash", "PKG"}), kExitDone) << err_.str();

    EXPECT_EQ(during, ExecutionStateStandIn::kHeld);
    // Windows keeps the execution state per thread, so it is this thread, which called Run, that
    // must be back where it started.
    EXPECT_EQ(standIn.StateOf(std::this_thread::get_id()), ExecutionStateStandIn::kFirstState);
}
#endif

// The run log: this run's file in the folder the context names.
class ToolRunLogTest : public ToolTest {
protected:
    std::string OnlyLogText() {
        const std::vector<fs::path> files = Flow::RunLogFiles(LogFolder());
        // An EXPECT and not an ASSERT, which GoogleTest allows only in functions returning void;
        // the check for an empty list below therefore guards files[0].
        EXPECT_EQ(files.size(), 1u);
        if (files.empty()) {
            return {};
        }
        EXPECT_TRUE(files[0].filename().string().ends_with("-orvikflash.log")) << files[0];
        // Binary, so that the searches for text up to a line's end see the bytes as the tool wrote
        // them.
        std::ifstream file(files[0], std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Two levels that no test creates as folders, so the tool has to make both itself.
    fs::path LogFolder() const { return folder_ / "state" / "orvikflasher"; }
};

TEST_F(ToolRunLogTest, AFailedFlashLeavesItsCauseInTheLogAndStandardErrorAsBefore) {
    Prepare(CoolerSetup::Busy);
    Prepare(Package::File, PackagePath());
    EXPECT_EQ(Run({"flash", "PKG"}), kExitNoAccess);
    // The first run has no log folder; its standard error is the measure for the second, which
    // must not change by a byte because a log is written.
    const std::string withoutLog = err_.str();
    context_.logFolder = LogFolder();
    EXPECT_EQ(Run({"flash", "PKG"}), kExitNoAccess);
    EXPECT_EQ(err_.str(), withoutLog);
    const std::string log = OnlyLogText();
    // Each part is searched for on its own, so their order in the log is not checked. They are
    // spelled as std::string because the braced list needs a single element type. The last part
    // shows that kExitNoAccess is 4.
    for (const std::string& part :
         {std::string(" orvik.tool info: orvikflash 1."), ": flash " + Utf8Text(PackagePath()),
          std::string(" orvik.tool error: The cooler is in use by another program."),
          std::string(" orvik.flow warning: "), Filled("{node}"),
          std::string(" orvik.tool info: exit code 4\n")}) {
        EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
    }
    // The run had no -v, so no detail may be in the file.
    EXPECT_EQ(log.find(" debug: "), std::string::npos) << log;
}

TEST_F(ToolRunLogTest, DetailGoesToTheFileWithVerboseOnly) {
    Prepare(Package::File, PackagePath());
    context_.logFolder = LogFolder();
    // No cooler is prepared, which is what makes the tool note "no cooler present" at debug level.
    EXPECT_EQ(Run({"flash", "PKG"}), kExitNoCooler);
    EXPECT_EQ(OnlyLogText().find(" orvik.flow debug: no cooler present\n"), std::string::npos);
    // Removes the first run's file, since OnlyLogText expects exactly one in the folder.
    fs::remove_all(LogFolder());
    EXPECT_EQ(Run({"flash", "PKG", "-v"}), kExitNoCooler);
    EXPECT_NE(OnlyLogText().find(" orvik.flow debug: no cooler present\n"), std::string::npos);
}

TEST_F(ToolRunLogTest, AFolderThatCannotBeWrittenLeavesTheRunAsItWasWithOneWarning) {
    Prepare(CoolerSetup::Ready);
    Prepare(Package::File, PackagePath());
    // The temporary stream creates the file and closes it at the end of the statement. A plain
    // file named `state` then stands where the log folder's parent would be, so the folder cannot
    // be made.
    std::ofstream(folder_ / "state") << "a file where the state folder should be";
    context_.logFolder = LogFolder();
    EXPECT_EQ(Run({"flash", "PKG"}), kExitDone);
    const std::string err = err_.str();
    const std::string warning = "orvikflash: warning: cannot make the log folder ";
    // Position 0 means that the warning comes before anything else on standard error.
    ASSERT_EQ(err.find(warning), 0u) << err;
    // Searches from behind the first warning's opening text, so a second one anywhere after it
    // would be found.
    EXPECT_EQ(err.find("warning", warning.size()), std::string::npos) << err;
    EXPECT_NE(err.find("; the log goes to standard error only\n"), std::string::npos) << err;
    EXPECT_NE(out_.str().find("Cooler 0x7A4D"), std::string::npos);
}

} // namespace
} // namespace flowtest
