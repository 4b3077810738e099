// One contract for every HID backend: the same calls, the same results and the same error codes
// on the simulated bus and on the platform's own backend. The simulated bus stands under every
// suite above the transport, so where it answers otherwise than the platform, those suites test
// a platform that does not exist.
//
// Each rig makes stand-ins for a device that its backend opens by path, and plays the device's
// side: it sends input reports, takes the output reports, and vanishes. Linux: a pseudo-terminal
// in raw mode, and a read-only sysfs attribute for a node the user may not open. Windows: a
// message-mode named pipe, a report per message. Where a stand-in cannot show what a device does
// (a terminal's hang-up is no unplug), the case is skipped with the reason, and the expected
// codes are those of hidraw and hid.dll for a real device.
#include <quillon/Quillon.h>
#include <quillon/QuillonPlatform.h>
#include <sim/SimHid.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

using NymFirmware::HANDLE;
using NymFirmware::Platform::HidBackend;
using NymFirmware::Platform::HidHolder;
using NymFirmware::Platform::WaitResult;
using OrvikSim::PlatformError;
using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;

// What the platform's backend fails with, as a real device makes it fail. The simulated bus must
// give the same.
struct Codes {
    int missingPath = PlatformError(ENOENT);
    int badHandle = PlatformError(EBADF);
    int denied = PlatformError(EACCES);
    int busy = PlatformError(EBUSY);
#if defined(_WIN32)
    // hid.dll's reads of a device that is gone fail with this code, timed or not.
    int unpluggedRead = ERROR_DEVICE_NOT_CONNECTED;
    int unpluggedTimedRead = ERROR_DEVICE_NOT_CONNECTED;
#else
    // hidraw fails a read of a device that is gone with EIO, and flags its poll with POLLHUP and
    // POLLERR, which the backend reports as ENODEV.
    int unpluggedRead = EIO;
    int unpluggedTimedRead = ENODEV;
#endif
};

// A device stand-in: its path for the backend, and the device's side of the traffic.
class Device {
public:
    virtual ~Device() = default;
    virtual const std::string& Path() const = 0;
    // The device sends an input report.
    virtual bool Send(const Bytes& report) = 0;
    // The output report the device took, empty when none came.
    virtual Bytes Receive() = 0;
    // The device vanishes while its handles stay open.
    virtual void Unplug() = 0;
    // Why the stand-in's vanishing is no unplug, or nothing when it is one.
    virtual std::optional<std::string> CannotUnplug() const { return std::nullopt; }
    // The codes the backend fails with on this stand-in; a rig whose stand-in cannot show a
    // device's code says so here and why.
    virtual Codes Expected() const { return {}; }
};

class SimRig {
public:
    HidBackend& Backend() { return bus_; }
    std::string MissingPath() const { return "sim:hid#vid_1044&pid_7a4d#missing"; }

    std::unique_ptr<Device> MakeDevice(int /*opens*/) {
        auto model = std::make_shared<Taker>();
        return std::make_unique<SimStandIn>(bus_.AddDevice({}, model), model);
    }
    // A device the user may not open, or null with the reason the rig cannot show one.
    std::unique_ptr<Device> MakeDeniedDevice(std::string& /*why*/) {
        auto model = std::make_shared<Taker>();
        OrvikSim::SimDevice& device = bus_.AddDevice({}, model);
        device.RefuseOpen(PlatformError(EACCES));
        return std::make_unique<SimStandIn>(device, model);
    }
    // Whether the test closed all it opened.
    bool AllClosed() const { return bus_.OpenHandles() == 0; }

private:
    // Keeps the output reports the device takes.
    struct Taker : OrvikSim::DeviceModel {
        int OnOutputReport(OrvikSim::SimDevice&, const std::vector<std::uint8_t>& report) override {
            taken.emplace_back(report.begin(), report.end());
            return 0;
        }
        std::vector<Bytes> taken;
    };
    class SimStandIn final : public Device {
    public:
        SimStandIn(OrvikSim::SimDevice& device, std::shared_ptr<Taker> model)
            : device_(device), model_(std::move(model)) {}
        const std::string& Path() const override { return device_.Path(); }
        bool Send(const Bytes& report) override {
            device_.QueueInput(std::vector<std::uint8_t>(report.begin(), report.end()));
            return true;
        }
        Bytes Receive() override {
            if (model_->taken.empty()) {
                return {};
            }
            Bytes report = model_->taken.front();
            model_->taken.erase(model_->taken.begin());
            return report;
        }
        void Unplug() override { device_.Unplug(); }

    private:
        OrvikSim::SimDevice& device_;
        std::shared_ptr<Taker> model_;
    };

    OrvikSim::SimHidBackend bus_;
};

#if defined(_WIN32)

// A message-mode pipe of `instances` server ends, so that as many opens reach it.
class PipeStandIn final : public Device {
public:
    PipeStandIn(DWORD instances, DWORD openMode) {
        static int next = 0;
        const std::wstring name = L"\\\\.\\pipe\\orvik-hid-contract-" +
                                  std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(next++);
        path_.assign(name.begin(), name.end());
        for (DWORD i = 0; i < instances; ++i) {
            servers_.push_back(::CreateNamedPipeW(
                name.c_str(), openMode, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                instances, 4096, 4096, 0, nullptr));
        }
    }
    ~PipeStandIn() override { Unplug(); }
    PipeStandIn(const PipeStandIn&) = delete;
    PipeStandIn& operator=(const PipeStandIn&) = delete;

    bool Ready() const {
        for (const HANDLE server : servers_) {
            if (server == INVALID_HANDLE_VALUE) {
                return false;
            }
        }
        return true;
    }
    const std::string& Path() const override { return path_; }
    bool Send(const Bytes& report) override {
        DWORD written = 0;
        return !servers_.empty() &&
               ::WriteFile(servers_.front(), report.data(), static_cast<DWORD>(report.size()),
                           &written, nullptr) &&
               written == report.size();
    }
    Bytes Receive() override {
        Bytes report(64);
        DWORD read = 0;
        if (servers_.empty() || !::ReadFile(servers_.front(), report.data(),
                                            static_cast<DWORD>(report.size()), &read, nullptr)) {
            return {};
        }
        report.resize(read);
        return report;
    }
    void Unplug() override {
        for (const HANDLE server : servers_) {
            if (server != INVALID_HANDLE_VALUE) {
                ::CloseHandle(server);
            }
        }
        servers_.clear();
    }
    // A pipe whose far end is gone fails reads with its own code, where a HID device's reads
    // fail with ERROR_DEVICE_NOT_CONNECTED.
    Codes Expected() const override {
        Codes codes;
        codes.unpluggedRead = ERROR_BROKEN_PIPE;
        codes.unpluggedTimedRead = ERROR_BROKEN_PIPE;
        return codes;
    }

private:
    std::string path_;
    std::vector<HANDLE> servers_;
};

class NativeRig {
public:
    HidBackend& Backend() { return NymFirmware::Platform::NativeHidBackend(); }
    std::string MissingPath() const { return R"(\\.\pipe\orvik-no-such-pipe)"; }
    std::unique_ptr<Device> MakeDevice(int opens) {
        auto pipe = std::make_unique<PipeStandIn>(static_cast<DWORD>(opens), PIPE_ACCESS_DUPLEX);
        return pipe->Ready() ? std::move(pipe) : nullptr;
    }
    // A pipe that only takes what its clients write: an open for reading and writing is denied.
    std::unique_ptr<Device> MakeDeniedDevice(std::string& /*why*/) {
        auto pipe = std::make_unique<PipeStandIn>(1, PIPE_ACCESS_INBOUND);
        return pipe->Ready() ? std::move(pipe) : nullptr;
    }
};

#else

// A pseudo-terminal in raw mode: the backend opens its terminal end, the rig keeps the other.
class PtyStandIn final : public Device {
public:
    PtyStandIn() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        termios raw{};
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::tcgetattr(master_, &raw) != 0) {
            return;
        }
        ::cfmakeraw(&raw);
        const char* name = ::ptsname(master_);
        if (::tcsetattr(master_, TCSANOW, &raw) == 0 && name != nullptr) {
            path_ = name;
        }
    }
    ~PtyStandIn() override { Unplug(); }
    PtyStandIn(const PtyStandIn&) = delete;
    PtyStandIn& operator=(const PtyStandIn&) = delete;

    bool Ready() const { return !path_.empty(); }
    const std::string& Path() const override { return path_; }
    bool Send(const Bytes& report) override {
        return master_ >= 0 && ::write(master_, report.data(), report.size()) ==
                                   static_cast<ssize_t>(report.size());
    }
    Bytes Receive() override {
        pollfd request{.fd = master_, .events = POLLIN, .revents = 0};
        Bytes report(64);
        if (master_ < 0 || ::poll(&request, 1, 5000) != 1) {
            return {};
        }
        const ssize_t got = ::read(master_, report.data(), report.size());
        report.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return report;
    }
    void Unplug() override {
        if (master_ >= 0) {
            ::close(std::exchange(master_, -1));
        }
    }
    // hidraw never reads 0 bytes; a terminal whose other end closed does, as its end of file.
    std::optional<std::string> CannotUnplug() const override {
        return "a terminal's hang-up reads as its end of file, where hidraw fails the read: "
               "only a real hidraw node shows an unplug";
    }

private:
    int master_;
    std::string path_;
};

class NativeRig {
public:
    NativeRig() : fdsBefore_(OpenFds()) {}
    HidBackend& Backend() { return NymFirmware::Platform::NativeHidBackend(); }
    std::string MissingPath() const { return "/dev/hidraw-that-does-not-exist"; }
    std::unique_ptr<Device> MakeDevice(int /*opens*/) {
        auto pty = std::make_unique<PtyStandIn>();
        return pty->Ready() ? std::move(pty) : nullptr;
    }
    // A sysfs attribute without a write function: the kernel refuses an open for writing with
    // EACCES, to root as well, as udev's rule leaves a hidraw node to users outside its group.
    std::unique_ptr<Device> MakeDeniedDevice(std::string& why) {
        if (::access(kReadOnly, F_OK) != 0) {
            why = std::string(kReadOnly) + " is missing";
            return nullptr;
        }
        return std::make_unique<FixedPath>(kReadOnly);
    }
    bool AllClosed() const { return OpenFds() == fdsBefore_; }

private:
    static constexpr const char* kReadOnly = "/sys/devices/system/cpu/online";
    class FixedPath final : public Device {
    public:
        explicit FixedPath(std::string path) : path_(std::move(path)) {}
        const std::string& Path() const override { return path_; }
        bool Send(const Bytes&) override { return false; }
        Bytes Receive() override { return {}; }
        void Unplug() override {}

    private:
        std::string path_;
    };
    static std::size_t OpenFds() {
        namespace fs = std::filesystem;
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
    }
    std::size_t fdsBefore_;
};

#endif

// Runs `work` after a while on a thread of its own, joined when it goes. A Win32 thread that
// waits with Sleep on Windows: under Wine, MinGW's thread library keeps handles of a thread that
// used it past its end, which HidWindowsTest's handle count, later in the same program, would
// take for a leak of its own.
class Later {
public:
    Later(std::chrono::milliseconds after, std::function<void()> work)
        : after_(after), work_(std::move(work)) {
#if defined(_WIN32)
        thread_ = ::CreateThread(nullptr, 0, &Later::Run, this, 0, nullptr);
#else
        thread_ = std::thread([this] { Work(); });
#endif
    }
    ~Later() {
#if defined(_WIN32)
        if (thread_ != nullptr) {
            ::WaitForSingleObject(thread_, INFINITE);
            ::CloseHandle(thread_);
        }
#else
        thread_.join();
#endif
    }
    Later(const Later&) = delete;
    Later& operator=(const Later&) = delete;

private:
    void Work() {
#if defined(_WIN32)
        ::Sleep(static_cast<DWORD>(after_.count()));
#else
        std::this_thread::sleep_for(after_);
#endif
        work_();
    }
#if defined(_WIN32)
    static DWORD WINAPI Run(LPVOID later) {
        static_cast<Later*>(later)->Work();
        return 0;
    }
    HANDLE thread_ = nullptr;
#else
    std::thread thread_;
#endif
    std::chrono::milliseconds after_;
    std::function<void()> work_;
};

template <typename Rig> class HidContractTest : public testing::Test {
protected:
    // Nothing left open, where the rig counts it: on Windows HidWindowsTest counts the handles,
    // with the Win32 threads and the SetupAPI warm-up that keep that count steady.
    void TearDown() override {
        if constexpr (requires { rig_.AllClosed(); }) {
            EXPECT_TRUE(rig_.AllClosed()) << "a handle was left open";
        }
    }

    // A device stand-in, opened `opens` times over the test.
    std::unique_ptr<Device> MakeDevice(int opens = 1) {
        std::unique_ptr<Device> device = rig_.MakeDevice(opens);
        EXPECT_NE(device, nullptr) << "no stand-in for a device";
        return device;
    }
    HANDLE Open(const Device& device) {
        const HANDLE handle = backend_.Open(device.Path());
        EXPECT_NE(handle, nullptr) << device.Path() << ": " << backend_.LastError();
        return handle;
    }
    // Leaves another code than `code` as the thread's last error, so that an operation expected
    // to fail with `code` is seen to set it.
    void SpoilLastError(int code) {
        const HANDLE none = backend_.Open(rig_.MissingPath());
        ASSERT_EQ(none, nullptr);
        ASSERT_NE(backend_.LastError(), code);
    }

    Rig rig_;
    HidBackend& backend_ = rig_.Backend();
    HidHolder* holder_ = dynamic_cast<HidHolder*>(&backend_);
    const Codes codes_{};
};

using Rigs = testing::Types<SimRig, NativeRig>;

class RigNames {
public:
    template <typename Rig> static std::string GetName(int) {
        return std::is_same_v<Rig, SimRig> ? "Simulated" : "Native";
    }
};

TYPED_TEST_SUITE(HidContractTest, Rigs, RigNames);

TYPED_TEST(HidContractTest, OpenOfAMissingPathFailsAsNotFound) {
    EXPECT_EQ(this->backend_.Open(this->rig_.MissingPath()), nullptr);
    EXPECT_EQ(this->backend_.LastError(), this->codes_.missingPath);
}

TYPED_TEST(HidContractTest, OpenOfADeviceNotTheUsersIsDenied) {
    std::string why;
    const std::unique_ptr<Device> device = this->rig_.MakeDeniedDevice(why);
    if (device == nullptr) {
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(this->backend_.Open(device->Path()), nullptr);
    EXPECT_EQ(this->backend_.LastError(), device->Expected().denied);
}

TYPED_TEST(HidContractTest, NullHandleFailsEveryOperationAsABadHandle) {
    HidBackend& backend = this->backend_;
    HidHolder* holder = this->holder_;
    ASSERT_NE(holder, nullptr);
    unsigned char bytes[4] = {};
    std::size_t count = 0;
    NymFirmware::Platform::Attributes attributes{};
    NymFirmware::Platform::Capabilities caps{};
    const std::vector<std::pair<const char*, std::function<bool()>>> operations{
        {"Duplicate", [&] { return backend.Duplicate(nullptr) != nullptr; }},
        {"Close", [&] { return backend.Close(nullptr); }},
        {"Hold", [&] { return holder->Hold(nullptr); }},
        {"GetAttributes", [&] { return backend.GetAttributes(nullptr, &attributes); }},
        {"GetCapabilities", [&] { return backend.GetCapabilities(nullptr, 0, &caps); }},
        {"SetFeature", [&] { return backend.SetFeature(nullptr, bytes, sizeof bytes); }},
        {"GetFeature", [&] { return backend.GetFeature(nullptr, bytes, sizeof bytes); }},
        {"Write", [&] { return backend.Write(nullptr, bytes, sizeof bytes, &count); }},
        {"Read", [&] { return backend.Read(nullptr, bytes, sizeof bytes, &count); }},
        {"ReadTimed",
         [&] {
             return backend.ReadTimed(nullptr, bytes, sizeof bytes, 0, &count) !=
                    WaitResult::Failed;
         }},
    };
    for (const auto& [name, operation] : operations) {
        this->SpoilLastError(this->codes_.badHandle);
        EXPECT_FALSE(operation()) << name;
        EXPECT_EQ(backend.LastError(), this->codes_.badHandle) << name;
    }
}

TYPED_TEST(HidContractTest, AWrittenReportReachesTheDeviceWhole) {
    const std::unique_ptr<Device> device = this->MakeDevice();
    ASSERT_NE(device, nullptr);
    const HANDLE handle = this->Open(*device);
    ASSERT_NE(handle, nullptr);
    const Bytes report{0x00, 0x01, 0x02, 0x03};
    std::size_t count = 0;
    EXPECT_TRUE(this->backend_.Write(handle, report.data(), report.size(), &count));
    EXPECT_EQ(count, report.size());
    EXPECT_EQ(device->Receive(), report);
    EXPECT_TRUE(this->backend_.Close(handle));
}

TYPED_TEST(HidContractTest, TimedReadTellsTimeoutFromData) {
    const std::unique_ptr<Device> device = this->MakeDevice();
    ASSERT_NE(device, nullptr);
    const HANDLE handle = this->Open(*device);
    ASSERT_NE(handle, nullptr);
    HidBackend& backend = this->backend_;
    unsigned char buffer[8] = {};
    std::size_t count = 0;
    for (const int timeoutMs : {0, 10}) {
        EXPECT_EQ(backend.ReadTimed(handle, buffer, sizeof buffer, timeoutMs, &count),
                  WaitResult::Timeout)
            << timeoutMs << " ms";
    }
    ASSERT_TRUE(device->Send({0x00, 0x01}));
    EXPECT_EQ(backend.ReadTimed(handle, buffer, sizeof buffer, 5000, &count), WaitResult::Data);
    EXPECT_EQ(Bytes(buffer, buffer + count), (Bytes{0x00, 0x01}));

    // Reports that arrive while the read waits, with a bound and without one, then a blocking read.
    const std::vector<std::pair<const char*, std::function<bool()>>> reads{
        {"bounded",
         [&] {
             return backend.ReadTimed(handle, buffer, sizeof buffer, 60000, &count) ==
                    WaitResult::Data;
         }},
        {"unbounded",
         [&] {
             return backend.ReadTimed(handle, buffer, sizeof buffer, -1, &count) ==
                    WaitResult::Data;
         }},
        {"blocking", [&] { return backend.Read(handle, buffer, sizeof buffer, &count); }},
    };
    for (const auto& [name, read] : reads) {
        bool sent = false;
        {
            const Later reply(20ms, [&] { sent = device->Send({0x00, 0x02, 0x03}); });
            EXPECT_TRUE(read()) << name << ": " << backend.LastError();
        }
        EXPECT_TRUE(sent) << name;
        EXPECT_EQ(Bytes(buffer, buffer + count), (Bytes{0x00, 0x02, 0x03})) << name;
    }
    EXPECT_TRUE(backend.Close(handle));
}

// Either read waiting when the device is unplugged ends with a failure, not a time-out, with the
// platform's code for a device that is gone; so does every read after it.
struct UnplugCase {
    const char* name;
    bool timed; // the read that waits for the unplug
};

TYPED_TEST(HidContractTest, AnUnplugEndsAWaitingReadWithItsFailure) {
    HidBackend& backend = this->backend_;
    for (const UnplugCase c :
         {UnplugCase{"timed read", true}, UnplugCase{"blocking read", false}}) {
        const std::unique_ptr<Device> device = this->MakeDevice();
        ASSERT_NE(device, nullptr);
        if (const std::optional<std::string> why = device->CannotUnplug()) {
            GTEST_SKIP() << *why;
        }
        const Codes expected = device->Expected();
        const HANDLE handle = this->Open(*device);
        ASSERT_NE(handle, nullptr);
        unsigned char buffer[8] = {};
        std::size_t count = 0;
        // The code a read ends with, 0 when it ended otherwise than failing.
        const auto failure = [&](bool timed) {
            const bool failed = timed ? backend.ReadTimed(handle, buffer, sizeof buffer, 60000,
                                                          &count) == WaitResult::Failed
                                      : !backend.Read(handle, buffer, sizeof buffer, &count);
            return failed ? backend.LastError() : 0;
        };
        {
            const Later unplug(20ms, [&] { device->Unplug(); });
            EXPECT_EQ(failure(c.timed),
                      c.timed ? expected.unpluggedTimedRead : expected.unpluggedRead)
                << c.name;
        }
        EXPECT_EQ(failure(true), expected.unpluggedTimedRead) << c.name << ", then a timed read";
        EXPECT_EQ(failure(false), expected.unpluggedRead) << c.name << ", then a blocking read";
        EXPECT_TRUE(backend.Close(handle)) << c.name;
    }
}

// An open alone neither meets another open's hold nor takes one: enumeration opens the devices
// of every product. Once a handle or a duplicate of it holds the device, every other open's hold
// fails as busy, until the last of them closes.
TYPED_TEST(HidContractTest, AHeldDeviceIsBusyForEveryOtherOpenUntilItsLastHandleCloses) {
    HidBackend& backend = this->backend_;
    HidHolder* holder = this->holder_;
    ASSERT_NE(holder, nullptr);
    const std::unique_ptr<Device> device = this->MakeDevice(4);
    ASSERT_NE(device, nullptr);
    const HANDLE looking = this->Open(*device);
    const HANDLE first = this->Open(*device);
    ASSERT_NE(looking, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(holder->Hold(first)) << "an open took the hold: " << backend.LastError();
    const HANDLE copy = backend.Duplicate(first);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(holder->Hold(copy)) << "a duplicate shares the hold";
    const HANDLE second = this->Open(*device);
    ASSERT_NE(second, nullptr) << "an open met the hold";
    for (const HANDLE refused : {looking, second}) {
        this->SpoilLastError(this->codes_.busy);
        EXPECT_FALSE(holder->Hold(refused));
        EXPECT_EQ(backend.LastError(), this->codes_.busy);
    }
    EXPECT_TRUE(backend.Close(first));
    EXPECT_FALSE(holder->Hold(second)) << "the duplicate still holds it";
    EXPECT_EQ(backend.LastError(), this->codes_.busy);
    EXPECT_TRUE(backend.Close(copy));
    EXPECT_TRUE(holder->Hold(second)) << backend.LastError();
    EXPECT_TRUE(backend.Close(second));
    EXPECT_TRUE(backend.Close(looking));
}

} // namespace
