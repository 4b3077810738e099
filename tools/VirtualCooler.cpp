// orvik-virtual-cooler: a cooler on the real Linux HID stack, for trying the flasher and testing
// the transport without the hardware.
#include "StopSignals.h"
#include "UhidDevice.h"
#include "VirtualBehaviour.h"
#include "VirtualCoolerOptions.h"

#include <sim/SimCooler.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <poll.h>
#include <string>

namespace {

using OrvikTools::DeviceAnswer;
using OrvikTools::StopSignals;
using OrvikTools::UhidDevice;
using OrvikTools::VirtualBehaviour;

// Gives the word printed for a uhid lifecycle event, or nullptr for other types, which Handle then
// passes over without printing.
const char* EventName(std::uint32_t type) {
    switch (type) {
    case UHID_START:
        return "started";
    case UHID_STOP:
        return "stopped";
    case UHID_OPEN:
        return "opened";
    case UHID_CLOSE:
        return "closed";
    default:
        return nullptr;
    }
}

// How long a reset keeps the device away, as a power cycle does.
constexpr std::chrono::milliseconds kResetOffTime{200};

bool SayCreated(const OrvikTools::UhidIdentity& identity, std::uint16_t usagePage) {
    std::cout << "created " << identity.name << std::hex << " " << identity.vendorId << ":"
              << identity.productId << " usage page 0x" << usagePage << std::dec << std::endl;
    return true;
}

class EventLoop {
public:
    EventLoop(std::unique_ptr<UhidDevice>& device, VirtualBehaviour& behaviour, int stopFd,
              const OrvikTools::VirtualCoolerOptions& options,
              const OrvikTools::UhidIdentity& identity)
        : device_(device), behaviour_(behaviour), stopFd_(stopFd), options_(options),
          identity_(identity) {}

    // Runs until a stop signal, a vanish or the end of the device's task. False on a uhid failure.
    bool Run() {
        while (!behaviour_.Finished()) {
            pollfd fds[2] = {{device_->Fd(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                return true;
            }
            if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
                return false;
            }
            const auto event = device_->NextEvent();
            if (!event) {
                return false;
            }
            if (!Handle(*event)) {
                return stopped_ || !vanished_;
            }
            if (!ResetIfDue()) {
                return stopped_;
            }
        }
        return true;
    }

private:
    // With a reset delay, an upload that ended is followed by the reset: the device goes, the
    // cooler restarts and the device comes back with its port and serial. False when a stop
    // came meanwhile or uhid failed.
    bool ResetIfDue() {
        if (!options_.resetAfter || behaviour_.UploadsEnded() == uploadsReset_) {
            return true;
        }
        uploadsReset_ = behaviour_.UploadsEnded();
        if (!OrvikTools::WaitUnlessStopped(stopFd_, *options_.resetAfter)) {
            stopped_ = true;
            return false;
        }
        device_.reset();
        std::cout << "reset" << std::endl;
        if (!OrvikTools::WaitUnlessStopped(stopFd_, kResetOffTime)) {
            stopped_ = true;
            return false;
        }
        behaviour_.Reset();
        std::string error;
        device_ = UhidDevice::Create(identity_, error);
        if (!device_) {
            std::cerr << "orvik-virtual-cooler: " << error << std::endl;
            return false;
        }
        return SayCreated(identity_, options_.usagePage);
    }

    // False when the device is gone or uhid failed.
    bool Handle(const uhid_event& event) {
        switch (event.type) {
        case UHID_OUTPUT:
            // Only reports of the output type reach the behaviour; others are dropped and the loop
            // goes on.
            if (event.u.output.rtype != UHID_OUTPUT_REPORT) {
                return true;
            }
            return Deliver(
                behaviour_.OnOutput(std::span(event.u.output.data, event.u.output.size)));
        case UHID_SET_REPORT:
            return SetReport(event.u.set_report);
        case UHID_GET_REPORT:
            return GetReport(event.u.get_report);
        case UHID_OPEN:
            std::cout << "opened" << std::endl;
            return Deliver(behaviour_.OnOpen());
        default:
            if (const char* name = EventName(event.type)) {
                std::cout << name << std::endl;
            }
            return true;
        }
    }

    bool SetReport(const uhid_set_report_req& request) {
        if (request.rtype != UHID_FEATURE_REPORT) {
            return device_->ReplySetReport(request.id, EIO);
        }
        const DeviceAnswer answer = behaviour_.OnSetFeature(std::span(request.data, request.size));
        // The reply releases the host's ioctl; only then may the answer's input follow.
        return device_->ReplySetReport(request.id, 0) && Deliver(answer);
    }

    bool GetReport(const uhid_get_report_req& request) {
        if (request.rtype != UHID_FEATURE_REPORT) {
            return device_->ReplyGetReport(request.id, EIO, {});
        }
        return device_->ReplyGetReport(request.id, 0, behaviour_.OnGetFeature(request.rnum));
    }

    bool Deliver(const DeviceAnswer& answer) {
        if (answer.delay.count() > 0 && !OrvikTools::WaitUnlessStopped(stopFd_, answer.delay)) {
            stopped_ = true;
            return false;
        }
        for (const auto& input : answer.inputs) {
            if (!device_->SendInput(input)) {
                return false;
            }
        }
        if (answer.vanish) {
            device_->Destroy();
            vanished_ = true;
            std::cout << "vanished" << std::endl;
            return false;
        }
        return true;
    }

    std::unique_ptr<UhidDevice>& device_;
    VirtualBehaviour& behaviour_;
    int stopFd_;
    const OrvikTools::VirtualCoolerOptions& options_;
    const OrvikTools::UhidIdentity& identity_;
    int uploadsReset_ = 0;
    bool vanished_ = false;
    // Set when a stop cut a delay short, which lets Run report success although Handle returned
    // false.
    bool stopped_ = false;
};

} // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options = OrvikTools::ParseVirtualCoolerOptions(
        std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::cerr << "orvik-virtual-cooler: " << error << "\n" << OrvikTools::VirtualCoolerUsage();
        return 2;
    }
    if (options->help) {
        std::cout << OrvikTools::VirtualCoolerUsage();
        return 0;
    }
    // Loading a recording holds nothing to clean up, so SIGINT and SIGTERM keep their default
    // there and end the tool at once; from the device on they come through the event loop.
    const auto behaviour = OrvikTools::MakeBehaviour(*options, std::cout, error);
    if (!behaviour) {
        std::cerr << "orvik-virtual-cooler: " << error << std::endl;
        return 2;
    }
    const StopSignals stop;
    const OrvikTools::UhidIdentity identity{
        options->paged ? "Orvik paged test device" : "Orvik virtual cooler",
        options->port,
        options->serial,
        options->replay.empty() ? options->vendorId.value_or(OrvikSim::CoolerVendorId)
                                : OrvikSim::CoolerVendorId,
        behaviour->ProductId(),
        behaviour->Descriptor()};
    std::unique_ptr<UhidDevice> device = UhidDevice::Create(identity, error);
    if (!device) {
        std::cerr << "orvik-virtual-cooler: " << error << std::endl;
        return 1;
    }
    SayCreated(identity, options->usagePage);
    EventLoop loop(device, *behaviour, stop.Fd(), *options, identity);
    const bool ran = loop.Run();
    if (!ran) {
        std::cerr << "orvik-virtual-cooler: uhid failed: " << std::strerror(errno) << std::endl;
    }
    const bool clean = behaviour->Summarise(std::cout);
    return ran && clean ? 0 : 1;
}
