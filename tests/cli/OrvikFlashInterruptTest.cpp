// orvikflash as a process of its own on the simulated bus (orvikflash-sim), stopped in the middle
// of an upload by a real SIGINT: the tool's own handler at work, where the in-process tests set
// the flag themselves; and a station whose standard output is closed under it, as by `| head`.
#include "FlowTestSupport.h"
#include "OrvikFlashTool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace flowtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Some 8300 data frames at the upload's pace of a millisecond or more each: seconds still to go
// when the tool reports 10% and the signal is sent.
constexpr std::size_t kPackageSize = 2u << 20;
// The start frame, the data frames and the end frame.
constexpr std::size_t kFrames = (kPackageSize + kChunk - 1) / kChunk + 2;
// How long the test waits for the tool to get somewhere before it gives up on it.
constexpr auto kPatience = 60s;

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    int Get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Descriptor readEnd;
    Descriptor writeEnd;
};

Pipe MakePipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: errno " << errno;
        return {};
    }
    return {Descriptor(ends[0]), Descriptor(ends[1])};
}

// Fills the pipe to the brim, so that whoever writes to it next waits until it is read. The
// descriptor is non-blocking only while it is filled: the writer shares that flag.
std::size_t FillPipe(const Descriptor& writeEnd) {
    const int flags = fcntl(writeEnd.Get(), F_GETFL);
    fcntl(writeEnd.Get(), F_SETFL, flags | O_NONBLOCK);
    const std::string page(4096, '.');
    std::size_t filled = 0;
    for (std::size_t size : {page.size(), std::size_t{1}}) {
        ssize_t written = 0;
        while ((written = write(writeEnd.Get(), page.data(), size)) > 0) {
            filled += static_cast<std::size_t>(written);
        }
    }
    fcntl(writeEnd.Get(), F_SETFL, flags);
    return filled;
}

// Appends what the descriptor holds to `text`, waiting for it until `deadline`; false at the
// end of the stream or when nothing came in time.
bool ReadSome(const Descriptor& from, std::string& text, Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{from.Get(), POLLIN, 0};
    if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) != 1) {
        return false;
    }
    char buffer[4096];
    const ssize_t got = read(from.Get(), buffer, sizeof buffer);
    if (got <= 0) {
        return false;
    }
    text.append(buffer, static_cast<std::size_t>(got));
    return true;
}

// Reads until `text` holds `wanted`; false when the stream ended or time ran out first.
bool ReadUntil(const Descriptor& from, std::string& text, const std::string& wanted) {
    const auto deadline = Clock::now() + kPatience;
    while (text.find(wanted) == std::string::npos) {
        if (!ReadSome(from, text, deadline)) {
            return false;
        }
    }
    return true;
}

std::string ReadToEnd(const Descriptor& from) {
    std::string text;
    const auto deadline = Clock::now() + kPatience;
    while (ReadSome(from, text, deadline)) {
    }
    return text;
}

// orvikflash-sim with standard output and error on the given descriptors, SIGINT at its default
// and unblocked whatever the test program does with it. Killed if the test ends before it does.
class ToolProcess {
public:
    ToolProcess(const std::vector<std::string>& args, const Descriptor& out,
                const Descriptor& err) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(ORVIKFLASH_SIM));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&files, out.Get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&files, err.Get(), STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes, &signals);
        sigaddset(&signals, SIGINT);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int error =
            posix_spawn(&pid_, ORVIKFLASH_SIM, &files, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&files);
        if (error != 0) {
            ADD_FAILURE() << "cannot start " << ORVIKFLASH_SIM << ": errno " << error;
            pid_ = -1;
        }
    }
    ~ToolProcess() {
        if (Running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    void Interrupt() const { kill(pid_, SIGINT); }

    bool Running() {
        if (!Started() || status_) {
            return false;
        }
        int status = 0;
        const pid_t waited = waitpid(pid_, &status, WNOHANG);
        if (waited == 0) {
            return true;
        }
        if (waited == pid_) {
            status_ = status;
        }
        return false;
    }

    // How the tool ended, as waitpid tells it; nothing while it still runs after the test's
    // patience is spent.
    std::optional<int> WaitForEnd() {
        const auto deadline = Clock::now() + kPatience;
        while (Running() && Clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class ToolProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("orvik-cli-process-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path WritePackage(std::size_t size) const {
        fs::path path = folder_ / "firmware.bin";
        std::ofstream(path, std::ios::binary) << std::string(size, '\x5A');
        return path;
    }

    fs::path folder_;
};

// Standard error is kept full until the package is free, so the tool cannot write its message,
// let alone exit: the package was freed by the tool as it stopped, not by the process's end.
// The simulated cooler lives inside the process; orvikflash-sim ends with exit code 1 when the
// tool returns with a handle of it still open, so 130 says the cooler was closed too.
TEST_F(ToolProcessTest, CtrlCStopsARunningUploadFreesThePackageAndExits130) {
    const fs::path package = WritePackage(kPackageSize);
    Pipe out = MakePipe();
    Pipe err = MakePipe();
    const std::size_t filler = FillPipe(err.writeEnd);
    ToolProcess tool({"flash", package.string()}, out.writeEnd, err.writeEnd);
    ASSERT_TRUE(tool.Started());
    out.writeEnd.Close();
    err.writeEnd.Close();

    std::string printed;
    ASSERT_TRUE(ReadUntil(out.readEnd, printed, "Sending ")) << printed;
    ASSERT_TRUE(ReadUntil(out.readEnd, printed, "progress: 10%")) << printed;
    ASSERT_FALSE(ForeignHold(package).Holds()) << "the tool holds the package while it sends";

    tool.Interrupt();
    bool packageFree = false;
    const auto deadline = Clock::now() + kPatience;
    while (!packageFree && tool.Running() && Clock::now() < deadline) {
        packageFree = ForeignHold(package).Holds();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(packageFree) << "the package is free before the tool ends";
    EXPECT_TRUE(tool.Running()) << "the tool waits to write its message";

    const std::string messages = ReadToEnd(err.readEnd);
    const std::optional<int> end = tool.WaitForEnd();
    printed += ReadToEnd(out.readEnd);
    ASSERT_GE(messages.size(), filler);
    const std::string said = messages.substr(filler);
    ASSERT_TRUE(end.has_value()) << "the tool still runs";
    ASSERT_TRUE(WIFEXITED(*end)) << "the tool was ended by signal " << WTERMSIG(*end) << "\n"
                                 << said;
    EXPECT_EQ(WEXITSTATUS(*end), OrvikFlash::kExitInterrupted) << said;

    std::smatch frame;
    ASSERT_TRUE(std::regex_search(said, frame,
                                  std::regex(R"(orvikflash: Upload stopped by Ctrl-C at frame )"
                                             R"((\d+) of (\d+)\.\n)")))
        << said;
    const std::size_t stoppedAt = std::stoul(frame[1].str());
    EXPECT_EQ(std::stoul(frame[2].str()), kFrames);
    EXPECT_GE(stoppedAt, kFrames / 10) << "after the tool reported 10%";
    EXPECT_LT(stoppedAt, kFrames - 1) << "before the last data frame";
    EXPECT_NE(said.find("orvikflash: The cooler holds part of the package: unplug it and plug it "
                        "in again, then flash again.\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(printed.find("Send Finish"), std::string::npos) << printed;
    EXPECT_TRUE(ForeignHold(package).Holds()) << "after the tool ended";
}

// `orvikflash station | head -n 2`: the reader of standard output goes while two uploads are in
// flight. No SIGPIPE ends the tool; both uploads end whole, the report has both, and the exit
// status says that output was lost.
TEST_F(ToolProcessTest, AStationWhoseOutputIsClosedFinishesItsUploadsAndExitsWithItsCode) {
    const fs::path package = WritePackage(kPackageSize / 4);
    const fs::path report = folder_ / "report.csv";
    Pipe out = MakePipe();
    Pipe err = MakePipe();
    ToolProcess tool(
        {"--coolers", "2", "station", "--once", "--report", report.string(), package.string()},
        out.writeEnd, err.writeEnd);
    ASSERT_TRUE(tool.Started());
    out.writeEnd.Close();
    err.writeEnd.Close();

    std::string printed;
    ASSERT_TRUE(ReadUntil(out.readEnd, printed, ": sending ")) << printed;
    out.readEnd.Close();
    const std::string said = ReadToEnd(err.readEnd);
    const std::optional<int> end = tool.WaitForEnd();
    ASSERT_TRUE(end.has_value()) << "the tool still runs";
    ASSERT_TRUE(WIFEXITED(*end)) << "the tool was ended by signal " << WTERMSIG(*end) << "\n"
                                 << said;
    EXPECT_EQ(WEXITSTATUS(*end), OrvikFlash::kExitOutput) << said;
    EXPECT_NE(said.find("orvikflash: Cannot write to standard output"), std::string::npos) << said;
    std::ifstream in(report);
    std::string rows((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::regex_search(rows, std::regex(R"("1-1","SIM0001",.*"sent",0,)")), true) << rows;
    EXPECT_EQ(std::regex_search(rows, std::regex(R"("1-2","SIM0002",.*"sent",0,)")), true) << rows;
}

// What `flash --wait-install` ends with, by how the simulated cooler comes back from its reset.
TEST_F(ToolProcessTest, WaitInstallTellsWhetherTheCoolerCameBackInstalled) {
    const std::string package = WritePackage(3000).string();
    const struct {
        const char* what;
        std::vector<std::string> simulation;
        const char* wait;
        int code;
        const char* json;
        const char* said; // on standard error
    } cases[] = {
        {"installed",
         {"--reset-after", "0.3"},
         "--wait-install=10",
         OrvikFlash::kExitDone,
         R"("exitCode":0,.*"install":\{"firmwareAfter":"F1.6","installed":true,"seconds":[0-9.]+,"result":"installed","failure":null\})",
         "The cooler now runs F1.6: the package was installed.\n"},
        {"installs another version",
         {"--reset-after", "0.3", "--installs", "1.7"},
         "--wait-install=10",
         OrvikFlash::kExitDone,
         R"("install":\{"firmwareAfter":"F1.7","installed":true)",
         "The cooler now runs F1.7: the package was installed.\n"},
        {"install fails",
         {"--reset-after", "0.3", "--install-fails"},
         "--wait-install=10",
         OrvikFlash::kExitNotInstalled,
         R"("exitCode":8,.*"install":\{"firmwareAfter":"F1.5","installed":false,.*"result":"not-installed")",
         "orvikflash: The cooler came back with F1.5: the package was not installed.\n"},
        {"never reset",
         {},
         "--wait-install=1",
         OrvikFlash::kExitNotBack,
         R"("exitCode":9,.*"install":\{"firmwareAfter":null,"installed":null,"seconds":[0-9.]+,"result":"not-back")",
         "orvikflash: The cooler did not come back within 1 s.\norvikflash: Check that it was "
         "powered off and on"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--fast"};
        args.insert(args.end(), c.simulation.begin(), c.simulation.end());
        args.insert(args.end(), {"flash", c.wait, "--json", package});
        Pipe out = MakePipe();
        Pipe err = MakePipe();
        ToolProcess tool(args, out.writeEnd, err.writeEnd);
        ASSERT_TRUE(tool.Started());
        out.writeEnd.Close();
        err.writeEnd.Close();
        const std::string said = ReadToEnd(err.readEnd);
        const std::string printed = ReadToEnd(out.readEnd);
        const std::optional<int> end = tool.WaitForEnd();
        ASSERT_TRUE(end && WIFEXITED(*end)) << c.what;
        EXPECT_EQ(WEXITSTATUS(*end), c.code) << c.what << ": " << said;
        EXPECT_TRUE(std::regex_search(printed, std::regex(c.json))) << c.what << ": " << printed;
        EXPECT_NE(said.find("Reset the cooler now: power it off and on."), std::string::npos)
            << c.what << ": " << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << c.what << ": " << said;
    }
}

// Ctrl-C while the tool waits for the cooler to come back: the package is already sent, so the
// tool only stops waiting, closes what it opened and ends with 130.
TEST_F(ToolProcessTest, CtrlCDuringTheWaitForTheInstallExits130) {
    const fs::path package = WritePackage(3000);
    Pipe out = MakePipe();
    Pipe err = MakePipe();
    ToolProcess tool({"--fast", "flash", "--wait-install=600", package.string()}, out.writeEnd,
                     err.writeEnd);
    ASSERT_TRUE(tool.Started());
    out.writeEnd.Close();
    err.writeEnd.Close();
    std::string printed;
    ASSERT_TRUE(ReadUntil(out.readEnd, printed, "Reset the cooler now")) << printed;
    tool.Interrupt();
    const std::string said = ReadToEnd(err.readEnd);
    const std::optional<int> end = tool.WaitForEnd();
    ASSERT_TRUE(end.has_value()) << "the tool still waits";
    ASSERT_TRUE(WIFEXITED(*end)) << "ended by signal " << WTERMSIG(*end) << "\n" << said;
    EXPECT_EQ(WEXITSTATUS(*end), OrvikFlash::kExitInterrupted) << said;
    EXPECT_NE(said.find("orvikflash: Stopped by Ctrl-C while waiting for the cooler; the package "
                        "was already sent.\n"),
              std::string::npos)
        << said;
    EXPECT_TRUE(ForeignHold(package).Holds()) << "the package is free";
}

} // namespace
} // namespace flowtest

namespace flowtest {
namespace {

// The simulation's own command line is refused as the tool's is, with exit 2 and a reason;
// a fault option naming no cooler on the bus is no silent no-op.
TEST(SimulationOptions, UsageErrorsExit2WithTheReason) {
    const struct {
        std::vector<std::string> args;
        int code;
        const char* said; // on standard error
    } cases[] = {
        {{"--faulty", "5", "--coolers", "2", "--fast", "list"},
         OrvikFlash::kExitUsage,
         "--faulty 5 names no cooler: there are 2"},
        {{"--faulty", "2", "--fast", "list"},
         OrvikFlash::kExitUsage,
         "--faulty 2 names no cooler: there is 1"},
        {{"--coolers", "0", "list"}, OrvikFlash::kExitUsage, "--coolers"},
        {{"--late-first-reply", "soon", "list"}, OrvikFlash::kExitUsage, "--late-first-reply"},
        {{"--installs", "1.6.1", "list"}, OrvikFlash::kExitUsage, "--installs 1.6.1 is no version"},
        {{"--installs", "latest", "list"},
         OrvikFlash::kExitUsage,
         "--installs latest is no version"},
        {{"--reset-after", "-1", "list"}, OrvikFlash::kExitUsage, "--reset-after"},
        {{"--faulty", "2", "--coolers", "2", "--fast", "list"}, OrvikFlash::kExitDone, ""},
    };
    for (const auto& c : cases) {
        Pipe out = MakePipe();
        Pipe err = MakePipe();
        ToolProcess tool(c.args, out.writeEnd, err.writeEnd);
        ASSERT_TRUE(tool.Started());
        out.writeEnd.Close();
        err.writeEnd.Close();
        const std::string said = ReadToEnd(err.readEnd);
        ReadToEnd(out.readEnd);
        const std::optional<int> end = tool.WaitForEnd();
        ASSERT_TRUE(end && WIFEXITED(*end)) << c.args.front();
        EXPECT_EQ(WEXITSTATUS(*end), c.code) << c.args.front() << ": " << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

} // namespace
} // namespace flowtest
