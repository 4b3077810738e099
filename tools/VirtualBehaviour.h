// What a virtual device does with the host's reports: the cooler of the command protocol, or a
// device for the transport's paged feature commands.
#pragma once

#include "PageMemory.h"
#include "VirtualCoolerOptions.h"

#include <sim/SimCooler.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace OrvikTools {

struct DeviceAnswer {
    std::vector<std::vector<std::uint8_t>> inputs; // input reports to send, in order
    bool vanish = false;                           // the device disconnects now
    // How long after the report they answer the inputs go out: a recorded late reply.
    std::chrono::milliseconds delay{0};
};

class VirtualBehaviour {
public:
    virtual ~VirtualBehaviour() = default;
    virtual std::vector<std::uint8_t> Descriptor() const = 0;
    virtual std::uint16_t ProductId() const = 0;
    // The host opened the device.
    virtual DeviceAnswer OnOpen() { return {}; }
    // An output report, report-ID byte first as hidraw wrote it.
    virtual DeviceAnswer OnOutput(std::span<const std::uint8_t> report) = 0;
    // A feature report the host set, report-ID byte first.
    virtual DeviceAnswer OnSetFeature(std::span<const std::uint8_t> report);
    // The feature report with `reportId`, report-ID byte first.
    virtual std::vector<std::uint8_t> OnGetFeature(std::uint8_t reportId) const;
    // How many uploads ended; and the device's restart at its reset (CoolerModel::Reset).
    virtual int UploadsEnded() const { return 0; }
    virtual void Reset() {}
    // True once the device has done what it was started for.
    virtual bool Finished() const { return false; }
    // Writes what the device received; returns false when it saw a protocol violation or could
    // not store what it received.
    virtual bool Summarise(std::ostream& log) const = 0;

protected:
    explicit VirtualBehaviour(std::ostream& log, std::size_t featureLength)
        : log_(log), feature_(featureLength, 0x00) {}
    std::ostream& log_;

private:
    std::vector<std::uint8_t> feature_; // the last feature report set, without its ID byte
};

// Nothing, with the reason in `error`, when the options name a recording that cannot be read or
// whose device is not a cooler (DeviceRefusal).
std::unique_ptr<VirtualBehaviour> MakeBehaviour(const VirtualCoolerOptions& options,
                                                std::ostream& log, std::string& error);

} // namespace OrvikTools
