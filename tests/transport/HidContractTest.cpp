// The HID contract (HidContract.h) over the simulated bus and over the platform's own backend.
// The backend opens stand-ins for a device by path. Linux: a pseudo-terminal in raw mode, and a
// read-only sysfs attribute for a node the user may not open. Windows: a message-mode named
// pipe, a report per message.
#include "HidContract.h"

#include <sim/SimHid.h>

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

using namespace HidContract;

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
        Bytes report(ReportLength);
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
        Bytes report(ReportLength);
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

class RigNames {
public:
    template <typename Rig> static std::string GetName(int) {
        return std::is_same_v<Rig, SimRig> ? "Simulated" : "Native";
    }
};

using Rigs = testing::Types<SimRig, NativeRig>;
INSTANTIATE_TYPED_TEST_SUITE_P(Contract, HidContractTest, Rigs, RigNames);

} // namespace
