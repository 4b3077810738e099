#include "ReplayDevice.h"

#include "VirtualDescriptors.h"

#include <ReportDescriptor.h>
#include <sim/SimCooler.h>

#include <algorithm>
#include <cstdio>

namespace OrvikTools {

namespace {

constexpr std::uint8_t LongItem = 0xFE;
constexpr std::size_t PushDepth = 16;
constexpr std::uint16_t CoolerReportLength = CoolerReportPayload + 1;
constexpr std::uint16_t CoolerFeatureLength = CoolerFeaturePayload + 1;

enum ItemType : std::uint8_t { Main = 0, Global = 1, Local = 2 };
enum MainTag : std::uint8_t {
    InputTag = 0x8,
    OutputTag = 0x9,
    CollectionTag = 0xA,
    FeatureTag = 0xB,
    EndCollectionTag = 0xC
};
enum GlobalTag : std::uint8_t {
    UsagePage = 0x0,
    ReportId = 0x8,
    Push = 0xA,
    Pop = 0xB,
    LastGlobal = Pop
};
enum LocalTag : std::uint8_t {
    Usage = 0x0,
    UsageMinimum = 0x1,
    UsageMaximum = 0x2,
    ReservedLocal = 0x6,
    Delimiter = 0xA
};

std::string Hex4(unsigned value) {
    // Holds "0x", four digits and the terminator, seven characters, for a 16-bit value.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

bool VendorPage(std::uint16_t page) {
    // Accepts 0xFF00 to 0xFFFF, the vendor-defined range, and page 0 as well.
    return page == 0 || page >= 0xFF00;
}

// The pages whose collections the kernel makes into input devices a desktop listens to.
const char* InputPageName(const HidUsage& usage) {
    switch (usage.usagePage) {
    case 0x01:
        switch (usage.usage) {
        case 0x02:
            return "Generic Desktop (mouse)";
        case 0x06:
            return "Generic Desktop (keyboard)";
        case 0x80:
            return "System Control";
        default:
            return "Generic Desktop";
        }
    case 0x07:
        return "Keyboard/Keypad";
    case 0x0C:
        return "Consumer";
    case 0x0D:
        return "Digitizer";
    default:
        return nullptr;
    }
}

const char* MainItemName(DescriptorMainItem::Kind kind) {
    switch (kind) {
    case DescriptorMainItem::Input:
        return "an Input item";
    case DescriptorMainItem::Output:
        return "an Output item";
    case DescriptorMainItem::Feature:
        return "a Feature item";
    default:
        return "a Collection item";
    }
}

// What Push saves and Pop restores of the global state; the report ID goes with the page, as in
// every HID parser, so a pushed ID cannot come back unnoticed.
struct GlobalState {
    std::uint16_t page = 0;
    std::optional<std::uint8_t> reportId;
};

// Walks the items, keeping the global state and the local usages each main item is given.
class Outliner {
public:
    std::optional<DescriptorOutline> Run(std::span<const std::uint8_t> descriptor) {
        std::size_t at = 0;
        while (at < descriptor.size()) {
            const std::uint8_t prefix = descriptor[at];
            if (prefix == LongItem) {
                if (descriptor.size() - at < 3 || descriptor.size() - at - 3 < descriptor[at + 1]) {
                    return std::nullopt;
                }
                Stray("a long item");
                at += 3 + descriptor[at + 1];
                continue;
            }
            const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
            if (descriptor.size() - at - 1 < size) {
                return std::nullopt;
            }
            std::uint32_t value = 0;
            for (std::size_t byte = 0; byte < size; ++byte) {
                value |= std::uint32_t{descriptor[at + 1 + byte]} << (8 * byte);
            }
            if (!Item(prefix, size, value)) {
                return std::nullopt;
            }
            at += 1 + size;
        }
        if (depth_ != 0) {
            return std::nullopt;
        }
        return outline_;
    }

private:
    bool Item(std::uint8_t prefix, std::size_t size, std::uint32_t value) {
        const auto tag = static_cast<std::uint8_t>(prefix >> 4);
        switch (prefix >> 2 & 3) {
        case Main:
            return MainItem(prefix, tag);
        case Global:
            return GlobalItem(prefix, tag, value);
        case Local:
            LocalItem(prefix, tag, size, value);
            return true;
        default:
            return false;
        }
    }

    void Stray(std::string name) {
        if (outline_.stray.empty()) {
            outline_.stray = std::move(name);
        }
    }

    void Reserved(std::uint8_t prefix) { Stray("a reserved item (prefix " + Hex2(prefix) + ")"); }

    void LocalItem(std::uint8_t prefix, std::uint8_t tag, std::size_t size, std::uint32_t value) {
        if (tag == Usage || tag == UsageMinimum || tag == UsageMaximum) {
            // A four-byte usage names its page; a shorter one is on the page in force.
            usages_.push_back(size == 4 ? HidUsage{static_cast<std::uint16_t>(value >> 16),
                                                   static_cast<std::uint16_t>(value)}
                                        : HidUsage{state_.page, static_cast<std::uint16_t>(value)});
        } else if (tag == Delimiter) {
            Stray("a Delimiter item");
        } else if (tag == ReservedLocal || tag > Delimiter) {
            Reserved(prefix);
        }
    }

    bool MainItem(std::uint8_t prefix, std::uint8_t tag) {
        switch (tag) {
        case CollectionTag:
            if (depth_ == 0) {
                outline_.collections.push_back(usages_.empty() ? HidUsage{state_.page, 0}
                                                               : usages_.front());
            }
            Record(DescriptorMainItem::Collection);
            ++depth_;
            break;
        case EndCollectionTag:
            if (depth_ == 0) {
                return false;
            }
            --depth_;
            break;
        case InputTag:
            Record(DescriptorMainItem::Input);
            break;
        case OutputTag:
            Record(DescriptorMainItem::Output);
            break;
        case FeatureTag:
            Record(DescriptorMainItem::Feature);
            break;
        default:
            Reserved(prefix);
            break;
        }
        usages_.clear();
        return true;
    }

    void Record(DescriptorMainItem::Kind kind) {
        outline_.items.push_back({kind, depth_, state_.page, state_.reportId, usages_});
    }

    bool GlobalItem(std::uint8_t prefix, std::uint8_t tag, std::uint32_t value) {
        switch (tag) {
        case UsagePage:
            state_.page = static_cast<std::uint16_t>(value);
            return true;
        case ReportId:
            state_.reportId = static_cast<std::uint8_t>(value);
            return true;
        case Push:
            if (pushed_.size() == PushDepth) {
                return false;
            }
            pushed_.push_back(state_);
            return true;
        case Pop:
            if (pushed_.empty()) {
                return false;
            }
            state_ = pushed_.back();
            pushed_.pop_back();
            return true;
        default:
            if (tag > LastGlobal) {
                Reserved(prefix);
            }
            return true;
        }
    }

    DescriptorOutline outline_;
    GlobalState state_;
    std::vector<HidUsage> usages_;
    std::vector<GlobalState> pushed_;
    std::size_t depth_ = 0;
};

std::string CollectionRefusal(const HidUsage& usage) {
    if (const char* name = InputPageName(usage)) {
        return std::string("the descriptor has a ") + name + " collection (usage page " +
               Hex2(usage.usagePage) + ", usage " + Hex2(usage.usage) + ")";
    }
    if (!VendorPage(usage.usagePage)) {
        return "the descriptor has a collection on usage page " + Hex4(usage.usagePage) +
               ", which is not the cooler's";
    }
    return {};
}

// A collection on a page the kernel reads as input, also where a usage says one page and the
// page in force another; and any collection inside the cooler's, which has none.
std::string NestedCollectionRefusal(const DescriptorMainItem& item) {
    std::vector<HidUsage> usages = item.usages;
    usages.push_back({item.usagePage, usages.empty() ? std::uint16_t{0} : usages.front().usage});
    for (const HidUsage& usage : usages) {
        if (std::string refusal = CollectionRefusal(usage); !refusal.empty()) {
            return refusal;
        }
    }
    if (item.depth > 0) {
        return "the descriptor has a collection inside the cooler's, which has none";
    }
    return {};
}

// A report field is the cooler's only inside its collection, on a vendor page with vendor
// usages alone, and in report 0x99: a key, a button or an axis is on another page.
std::string ReportItemRefusal(const DescriptorMainItem& item) {
    const std::string name = MainItemName(item.kind);
    if (item.depth == 0) {
        return "the descriptor has " + name + " outside any collection";
    }
    if (!VendorPage(item.usagePage)) {
        return "the descriptor has " + name + " on usage page " + Hex4(item.usagePage) +
               ", which is not the cooler's";
    }
    for (const HidUsage& usage : item.usages) {
        if (!VendorPage(usage.usagePage)) {
            return "the descriptor has " + name + " with usage " + Hex4(usage.usage) +
                   " on usage page " + Hex4(usage.usagePage) + ", which is not the cooler's";
        }
    }
    if (item.reportId != CoolerReportId) {
        return "the descriptor's reports are not all report ID " + Hex2(CoolerReportId) +
               ", the cooler's";
    }
    return {};
}

std::string ItemsRefusal(const DescriptorOutline& outline) {
    for (const DescriptorMainItem& item : outline.items) {
        std::string refusal = item.kind == DescriptorMainItem::Collection
                                  ? NestedCollectionRefusal(item)
                                  : ReportItemRefusal(item);
        if (!refusal.empty()) {
            return refusal;
        }
    }
    if (!outline.stray.empty()) {
        return "the descriptor has " + outline.stray + ", which the cooler's has not";
    }
    return {};
}

std::string LengthRefusal(const NymFirmware::Platform::DescriptorCaps& caps) {
    if (caps.InputReportByteLength != CoolerReportLength ||
        caps.OutputReportByteLength != CoolerReportLength) {
        return "the descriptor's input and output reports have " +
               std::to_string(caps.InputReportByteLength) + " and " +
               std::to_string(caps.OutputReportByteLength) + " bytes, the cooler's " +
               std::to_string(CoolerReportLength);
    }
    if (caps.FeatureReportByteLength != 0 && caps.FeatureReportByteLength != CoolerFeatureLength) {
        return "the descriptor's feature reports have " +
               std::to_string(caps.FeatureReportByteLength) + " bytes, the cooler's " +
               std::to_string(CoolerFeatureLength);
    }
    return {};
}

std::string DescriptorRefusal(const OrvikSim::Recording& recording) {
    const std::vector<std::uint8_t>& descriptor = recording.descriptor;
    const auto outline = OutlineDescriptor(descriptor);
    const auto caps = NymFirmware::Platform::ParseReportDescriptor(descriptor);
    if (!outline || !caps) {
        return "the descriptor does not parse as a report descriptor";
    }
    if (std::string refusal = ItemsRefusal(*outline); !refusal.empty()) {
        return refusal;
    }
    if (outline->collections.size() != 1) {
        return "the descriptor has " + std::to_string(outline->collections.size()) +
               " top-level collections, the cooler one";
    }
    if (outline->collections[0].usagePage != recording.device.usagePage) {
        return "the descriptor's collection is on usage page " +
               Hex4(outline->collections[0].usagePage) + ", the line says " +
               Hex4(recording.device.usagePage);
    }
    return LengthRefusal(*caps);
}

std::string LineRefusal(const OrvikSim::DeviceTraits& device) {
    if (device.vendorId != OrvikSim::CoolerVendorId ||
        std::ranges::find(OrvikSim::CoolerProductIds, device.productId) ==
            std::end(OrvikSim::CoolerProductIds)) {
        return "vendor " + Hex4(device.vendorId) + ", product " + Hex4(device.productId) +
               " is no cooler of the product table";
    }
    if (!VendorPage(device.usagePage)) {
        return "usage page " + Hex4(device.usagePage) + " is not the cooler's";
    }
    if (device.inputReportLength != CoolerReportLength ||
        device.outputReportLength != CoolerReportLength) {
        return "input and output reports of " + std::to_string(device.inputReportLength) + " and " +
               std::to_string(device.outputReportLength) + " bytes, the cooler's " +
               std::to_string(CoolerReportLength);
    }
    return {};
}

} // namespace

std::optional<DescriptorOutline> OutlineDescriptor(std::span<const std::uint8_t> descriptor) {
    return Outliner().Run(descriptor);
}

std::string DeviceRefusal(const OrvikSim::Recording& recording) {
    // Without a descriptor the line alone decides; with one, both must pass.
    std::string refusal =
        recording.descriptor.empty() ? std::string() : DescriptorRefusal(recording);
    if (refusal.empty()) {
        refusal = LineRefusal(recording.device);
    }
    if (refusal.empty()) {
        return {};
    }
    return "line " + std::to_string(recording.deviceLine) + " (the device): " + refusal;
}

} // namespace OrvikTools
