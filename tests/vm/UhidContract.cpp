// The HID contract (tests/transport/HidContract.h) over a real hidraw node: a cooler made through
// /dev/uhid with the cooler's report descriptor, whose side this process plays. Its unplug is
// the kernel's own, which no stand-in for a node shows.
#include "HidContract.h"
#include "VmDevices.h"

#include <UhidDevice.h>
#include <VirtualDescriptors.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace HidContract;

// The cooler through uhid: its reports are this process's uhid events.
class UhidStandIn final : public Device {
public:
    // Creates the device and waits for its hidraw node; null with `why` when either fails.
    static std::unique_ptr<UhidStandIn> Create(std::string& why) {
        static int next = 0;
        const std::string serial =
            "contract-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
        const OrvikTools::UhidIdentity identity{"Orvik contract cooler",
                                                "contract/input0",
                                                serial,
                                                vm::VendorId,
                                                vm::CoolerProduct,
                                                OrvikTools::CoolerDescriptor(0)};
        std::unique_ptr<OrvikTools::UhidDevice> device =
            OrvikTools::UhidDevice::Create(identity, why);
        if (!device) {
            return nullptr;
        }
        std::string path = NodeOf(serial);
        if (path.empty()) {
            why = "the kernel made no hidraw node for the uhid device";
            return nullptr;
        }
        return std::unique_ptr<UhidStandIn>(new UhidStandIn(std::move(device), std::move(path)));
    }

    const std::string& Path() const override { return path_; }
    bool Send(const Bytes& report) override { return device_->SendInput(report); }
    // The next output report among the device's events, waited for at most 5 s.
    Bytes Receive() override {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        pollfd request{.fd = device_->Fd(), .events = POLLIN, .revents = 0};
        while (::poll(&request, 1, RemainingMs(deadline)) == 1) {
            const std::optional<uhid_event> event = device_->NextEvent();
            if (!event) {
                return {};
            }
            if (event->type == UHID_OUTPUT) {
                return Bytes(event->u.output.data, event->u.output.data + event->u.output.size);
            }
        }
        return {};
    }
    void Unplug() override { device_->Destroy(); }

private:
    UhidStandIn(std::unique_ptr<OrvikTools::UhidDevice> device, std::string path)
        : device_(std::move(device)), path_(std::move(path)) {}

    static int RemainingMs(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }

    // The /dev node of the hidraw device whose HID device has `serial`, waited for as long as a
    // new device takes to show; empty when none showed.
    static std::string NodeOf(const std::string& serial) {
        const auto deadline = std::chrono::steady_clock::now() + vm::DeviceTimeout;
        do {
            std::error_code error;
            for (const auto& entry :
                 std::filesystem::directory_iterator("/sys/class/hidraw", error)) {
                std::string node = "/dev/" + entry.path().filename().string();
                if (HasSerial(entry.path() / "device" / "uevent", serial) &&
                    std::filesystem::exists(node, error)) {
                    return node;
                }
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return {};
    }
    static bool HasSerial(const std::filesystem::path& uevent, const std::string& serial) {
        std::ifstream file(uevent);
        std::string line;
        while (std::getline(file, line)) {
            if (line == "HID_UNIQ=" + serial) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<OrvikTools::UhidDevice> device_;
    std::string path_;
};

// This process as another user, while it lives: the effective IDs change, the real and saved
// ones stay root's, so that it can return.
class AsAnotherUser {
public:
    explicit AsAnotherUser(uid_t user) : switched_(::setegid(user) == 0 && ::seteuid(user) == 0) {}
    ~AsAnotherUser() {
        EXPECT_EQ(::seteuid(0), 0);
        EXPECT_EQ(::setegid(0), 0);
    }
    AsAnotherUser(const AsAnotherUser&) = delete;
    AsAnotherUser& operator=(const AsAnotherUser&) = delete;
    bool Switched() const { return switched_; }

private:
    bool switched_;
};

class UhidRig {
public:
    UhidRig() : fdsBefore_(OpenFds()) {}
    HidBackend& Backend() { return NymFirmware::Platform::NativeHidBackend(); }
    std::string MissingPath() const { return "/dev/hidraw-that-does-not-exist"; }
    std::unique_ptr<Device> MakeDevice(int /*opens*/) {
        std::string why;
        std::unique_ptr<UhidStandIn> device = UhidStandIn::Create(why);
        EXPECT_NE(device, nullptr) << why;
        return device;
    }
    // The cooler's node as udev's rule leaves it to a user outside its group: mode 0600, owned
    // by another user than the one that opens it. Only root can make another user own it and
    // then open as a third.
    std::unique_ptr<Device> MakeDeniedDevice(std::string& why) {
        if (::geteuid() != 0) {
            why = "giving the node to another user and opening it as a third takes root";
            return nullptr;
        }
        std::unique_ptr<UhidStandIn> device = UhidStandIn::Create(why);
        if (device == nullptr) {
            ADD_FAILURE() << why;
            return nullptr;
        }
        EXPECT_EQ(::chown(device->Path().c_str(), Owner, Owner), 0);
        EXPECT_EQ(::chmod(device->Path().c_str(), 0600), 0);
        return device;
    }
    HANDLE OpenAsAnotherUser(HidBackend& backend, const std::string& path) {
        const AsAnotherUser stranger(Opener);
        EXPECT_TRUE(stranger.Switched()) << "cannot become user " << Opener;
        return stranger.Switched() ? backend.Open(path) : nullptr;
    }
    bool AllClosed() const { return OpenFds() == fdsBefore_; }

private:
    static constexpr uid_t Owner = 1001;
    static constexpr uid_t Opener = 1000;
    static std::size_t OpenFds() {
        namespace fs = std::filesystem;
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
    }
    std::size_t fdsBefore_;
};

class RigNames {
public:
    template <typename Rig> static std::string GetName(int) { return "Hidraw"; }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Kernel, HidContractTest, testing::Types<UhidRig>, RigNames);

} // namespace
