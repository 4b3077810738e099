// Shared set-up of the tests of the flows and of the tools on them: simulated coolers on the
// simulated HID bus, a package folder of the test's own, and the link state reset around it.
#pragma once

#include <flow/FlowLog.h>

#include <cooler/Cooler.h>
#include <sim/SimBusTest.h>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace flowtest {

namespace fs = std::filesystem;

inline constexpr std::uint8_t kVersionQuery = 0xD6;
inline constexpr std::uint8_t kFreeStorageQuery = 0xFA;
inline constexpr std::uint8_t kUploadControl = 0xF1;
inline constexpr std::uint8_t kUploadStart = 0x01;
inline constexpr std::uint64_t kGiB = 1ull << 30;
// The open errors the platform's backend gives for a cooler that is not the user's, one another
// program holds and one that fails otherwise.
#if defined(_WIN32)
inline constexpr int kDenied = ERROR_ACCESS_DENIED;
inline constexpr int kHeld = ERROR_SHARING_VIOLATION;
inline constexpr int kOtherOpenError = ERROR_GEN_FAILURE;
#else
inline constexpr int kDenied = EACCES;
inline constexpr int kHeld = EBUSY;
inline constexpr int kOtherOpenError = EIO;
#endif
// The payload of one data frame at 256-byte reports.
inline constexpr std::size_t kChunk = 253;

// Collects a flow's log lines.
class LogLines {
public:
    Flow::LogSink Sink() {
        return [this](Flow::Severity severity, const std::string& line) {
            const std::lock_guard lock(lock_);
            lines_.emplace_back(severity, line);
        };
    }
    // Whether a line of `severity` holds every one of `parts`.
    bool Has(Flow::Severity severity, const std::vector<std::string>& parts) const {
        const std::lock_guard lock(lock_);
        for (const auto& [lineSeverity, line] : lines_) {
            bool all = lineSeverity == severity;
            for (const std::string& part : parts) {
                all = all && line.find(part) != std::string::npos;
            }
            if (all) {
                return true;
            }
        }
        return false;
    }
    std::string Text() const {
        const std::lock_guard lock(lock_);
        std::string text;
        for (const auto& entry : lines_) {
            text += entry.second + "\n";
        }
        return text;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::pair<Flow::Severity, std::string>> lines_;
};

#if defined(_WIN32)
// Another program holds a package as the upload itself does: an open that shares nothing.
class ForeignHold {
public:
    explicit ForeignHold(const fs::path& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~ForeignHold() {
        if (Holds()) {
            CloseHandle(handle_);
        }
    }
    ForeignHold(const ForeignHold&) = delete;
    ForeignHold& operator=(const ForeignHold&) = delete;
    bool Holds() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

#else
// Another program holds a package as the upload itself does: an exclusive flock.
class ForeignHold {
public:
    explicit ForeignHold(const fs::path& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        held_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~ForeignHold() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    ForeignHold(const ForeignHold&) = delete;
    ForeignHold& operator=(const ForeignHold&) = delete;
    bool Holds() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

// The soft limit on a file's size makes a write fail as a full disk would, with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousSignal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousSignal_)(int) = nullptr;
};

#endif

inline int ProcessId() {
#if defined(_WIN32)
    return static_cast<int>(GetCurrentProcessId());
#else
    return getpid();
#endif
}

class FlowTest : public OrvikSim::BusTest {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "-" + test->name();
        for (char& c : name) {
            c = c == '/' ? '-' : c;
        }
        folder_ =
            fs::temp_directory_path() / ("orvik-flow-" + std::to_string(ProcessId()) + "-" + name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }

    void TearDown() override {
        fs::remove_all(folder_);
        BusTest::TearDown();
    }

    // A package of `size` bytes in the test's folder.
    fs::path WritePackage(std::size_t size, const std::string& name = "ITEPKG03.PKG") {
        package_.resize(size);
        for (std::size_t i = 0; i < size; ++i) {
            package_[i] = static_cast<std::uint8_t>((i * 131 + 7) >> 3);
        }
        fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(package_.data()),
                   static_cast<std::streamsize>(package_.size()));
        return path;
    }

    // The package arrived whole, under the name the cooler installs.
    void ExpectStored(const OrvikSim::SimCooler& cooler) const {
        const auto stored = cooler.Package();
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->name, "ITEPKG03.PKG");
        EXPECT_EQ(stored->mode, 4);
        EXPECT_EQ(stored->bytes, package_);
        EXPECT_TRUE(cooler.Violations().empty());
    }

    fs::path folder_;
    std::vector<std::uint8_t> package_;
};

// Sits between the bus and a cooler and runs `action` as the k-th report arrives (1-based).
class ReportHook : public OrvikSim::DeviceModel {
public:
    ReportHook(std::shared_ptr<OrvikSim::SimCooler> cooler, int k, std::function<void()> action)
        : cooler_(std::move(cooler)), k_(k), action_(std::move(action)) {}
    int OnOutputReport(OrvikSim::SimDevice& device,
                       const std::vector<std::uint8_t>& report) override {
        if (++seen_ == k_) {
            action_();
        }
        return cooler_->OnOutputReport(device, report);
    }

private:
    std::shared_ptr<OrvikSim::SimCooler> cooler_;
    int k_;
    std::function<void()> action_;
    int seen_ = 0;
};

} // namespace flowtest
