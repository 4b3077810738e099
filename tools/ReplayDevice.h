// Whether a recording's device is a cooler, before the virtual cooler hands it to the kernel: a
// recording comes from a stranger, and a descriptor of a keyboard would type its reports.
#pragma once

#include <sim/RecordedCooler.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace OrvikTools {

// A top-level collection of a report descriptor: the usage page of its usage.
struct TopCollection {
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
};

struct DescriptorOutline {
    std::vector<TopCollection> collections;
    std::vector<std::uint8_t> reportIds; // every Report ID item, in order
};

// The top-level collections and report IDs of a descriptor; nothing when an item runs past its
// end, the collections do not nest or the global state is pushed too deep.
std::optional<DescriptorOutline> OutlineDescriptor(std::span<const std::uint8_t> descriptor);

// Empty where the recording's device is a cooler the virtual cooler may stand for: the vendor
// and a product of the simulation's table, the cooler's report lengths and a usage page of its
// own, and a descriptor, where the recording has one, with the cooler's one vendor-defined
// collection, its report ID and lengths. Otherwise why not, naming the device's line.
std::string DeviceRefusal(const OrvikSim::Recording& recording);

} // namespace OrvikTools
