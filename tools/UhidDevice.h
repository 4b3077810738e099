// A HID device made by this process through /dev/uhid: the kernel sees it as a USB device with
// its own report descriptor and hands hidraw traffic back to us as uhid events.
#pragma once

#include <linux/uhid.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace OrvikTools {

struct UhidIdentity {
    std::string name;
    std::string phys; // where a USB device's port would be
    std::string uniq; // its serial number string
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::vector<std::uint8_t> descriptor;
};

class UhidDevice {
public:
    // Opens /dev/uhid and creates the device. On failure returns null and sets `error` to a
    // sentence a user can act on.
    static std::unique_ptr<UhidDevice> Create(const UhidIdentity& identity, std::string& error);

    // Destroys the device; the kernel removes its hidraw node.
    ~UhidDevice();
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    int Fd() const { return fd_; }
    // Reads the next event; nothing when the read failed (errno tells why).
    std::optional<uhid_event> NextEvent();

    bool SendInput(std::span<const std::uint8_t> report);
    bool ReplyGetReport(std::uint32_t id, std::uint16_t error, std::span<const std::uint8_t> data);
    bool ReplySetReport(std::uint32_t id, std::uint16_t error);
    // Removes the device from the kernel now; later sends fail.
    void Destroy();

private:
    explicit UhidDevice(int fd) : fd_(fd) {}
    bool Send(const uhid_event& event);

    int fd_;
    bool created_ = false;
};

} // namespace OrvikTools
