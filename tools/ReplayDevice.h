// Whether a recording's device is a cooler, before the virtual cooler hands it to the kernel: a
// recording comes from a stranger, and a descriptor of a keyboard would type its reports.
#pragma once

#include <sim/RecordedCooler.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace OrvikTools {

// A usage: its page and its ID on that page.
struct HidUsage {
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
};

// A main item at any depth: a collection, or an input, output or feature item, with the usage
// page and report ID in force and the usages given to it.
struct DescriptorMainItem {
    enum Kind : std::uint8_t { Collection, Input, Output, Feature } kind = Collection;
    std::size_t depth = 0; // the collections around it
    std::uint16_t usagePage = 0;
    std::optional<std::uint8_t> reportId;
    std::vector<HidUsage> usages;
};

struct DescriptorOutline {
    std::vector<HidUsage> collections; // the top-level collections' usages
    std::vector<DescriptorMainItem> items;
    // The first item that carries no report structure of HID's own (a long item, a delimiter,
    // a reserved tag), named; empty when there is none.
    std::string stray;
};

// The collections and main items of a descriptor; nothing when an item runs past
// its end, the collections do not nest or the global state is pushed too deep.
std::optional<DescriptorOutline> OutlineDescriptor(std::span<const std::uint8_t> descriptor);

// Empty where the recording's device is a cooler the virtual cooler may stand for: the vendor
// and a product of the simulation's table, the cooler's report lengths and a usage page of its
// own, and a descriptor, where the recording has one, of the cooler's layout alone: one
// vendor-defined collection holding nothing but reports of ID 0x99 on vendor pages, an input
// and an output at the cooler's lengths and at most its feature report. Otherwise why not,
// naming the device's line.
std::string DeviceRefusal(const OrvikSim::Recording& recording);

} // namespace OrvikTools
