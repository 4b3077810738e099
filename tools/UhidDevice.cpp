#include "UhidDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

namespace OrvikTools {

namespace {

constexpr const char* UhidPath = "/dev/uhid";

std::string OpenFailure(int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return std::string(UhidPath) +
               " is missing: load the kernel's user-space HID driver with 'modprobe uhid'.";
    case EACCES:
    case EPERM:
        return std::string("No permission to open ") + UhidPath +
               ": run as root or add a udev rule that grants your user access to it.";
    default:
        return std::string("Cannot open ") + UhidPath + ": " + std::strerror(error) + ".";
    }
}

// Cuts the text to leave room for the terminator: a 128-byte field keeps at most 127 characters.
template <std::size_t N> void CopyText(std::uint8_t (&field)[N], const std::string& text) {
    const std::size_t length = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), length);
    field[length] = 0;
}

} // namespace

std::unique_ptr<UhidDevice> UhidDevice::Create(const UhidIdentity& identity, std::string& error) {
    const int fd = ::open(UhidPath, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = OpenFailure(errno);
        return nullptr;
    }
    std::unique_ptr<UhidDevice> device(new UhidDevice(fd));
    if (identity.descriptor.size() > HID_MAX_DESCRIPTOR_SIZE) {
        error = "The report descriptor is too long for uhid.";
        return nullptr;
    }
    auto event = std::make_unique<uhid_event>();
    event->type = UHID_CREATE2;
    uhid_create2_req& create = event->u.create2;
    CopyText(create.name, identity.name);
    CopyText(create.phys, identity.phys);
    CopyText(create.uniq, identity.uniq);
    create.rd_size = static_cast<std::uint16_t>(identity.descriptor.size());
    create.bus = BUS_USB;
    create.vendor = identity.vendorId;
    create.product = identity.productId;
    std::memcpy(create.rd_data, identity.descriptor.data(), identity.descriptor.size());
    if (!device->Send(*event)) {
        error = std::string("uhid refused the device: ") + std::strerror(errno) + ".";
        return nullptr;
    }
    device->created_ = true;
    return device;
}

UhidDevice::~UhidDevice() {
    // Has to precede the close, since the destroy event goes out through fd_.
    Destroy();
    ::close(fd_);
}

void UhidDevice::Destroy() {
    if (!created_) {
        return;
    }
    uhid_event event{};
    event.type = UHID_DESTROY;
    Send(event);
    created_ = false;
}

std::optional<uhid_event> UhidDevice::NextEvent() {
    uhid_event event{};
    ssize_t result = 0;
    do {
        result = ::read(fd_, &event, sizeof(event));
    } while (result < 0 && errno == EINTR);
    // A result too short to hold the event type, a failed read included, gives nothing. The size
    // is cast to a signed type because -1 would otherwise compare as a huge number.
    if (result < static_cast<ssize_t>(sizeof(event.type))) {
        return std::nullopt;
    }
    return event;
}

bool UhidDevice::Send(const uhid_event& event) {
    ssize_t result = 0;
    do {
        result = ::write(fd_, &event, sizeof(event));
    } while (result < 0 && errno == EINTR);
    // A partly written event counts as a failure.
    return result == static_cast<ssize_t>(sizeof(event));
}

bool UhidDevice::SendInput(std::span<const std::uint8_t> report) {
    // An oversized report is refused rather than cut, unlike the data in ReplyGetReport.
    if (!created_ || report.size() > UHID_DATA_MAX) {
        return false;
    }
    uhid_event event{};
    event.type = UHID_INPUT2;
    event.u.input2.size = static_cast<std::uint16_t>(report.size());
    std::memcpy(event.u.input2.data, report.data(), report.size());
    return Send(event);
}

bool UhidDevice::ReplyGetReport(std::uint32_t id, std::uint16_t error,
                                std::span<const std::uint8_t> data) {
    uhid_event event{};
    event.type = UHID_GET_REPORT_REPLY;
    // This has to be the id from the kernel's request, which is how the kernel matches the reply
    // to it.
    event.u.get_report_reply.id = id;
    event.u.get_report_reply.err = error;
    const std::size_t size = std::min<std::size_t>(data.size(), UHID_DATA_MAX);
    event.u.get_report_reply.size = static_cast<std::uint16_t>(size);
    std::memcpy(event.u.get_report_reply.data, data.data(), size);
    return Send(event);
}

bool UhidDevice::ReplySetReport(std::uint32_t id, std::uint16_t error) {
    uhid_event event{};
    event.type = UHID_SET_REPORT_REPLY;
    event.u.set_report_reply.id = id;
    event.u.set_report_reply.err = error;
    return Send(event);
}

} // namespace OrvikTools
