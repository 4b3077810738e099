/*
 * Decides whether a recorded device may be presented as the cooler, answering with a reason for
 * refusal or an empty string for acceptance. Outliner walks the raw descriptor once and collects
 * its top-level collections and report IDs. DescriptorRefusal compares that outline, and the
 * lengths from ParseReportDescriptor, with the cooler's values, and LineRefusal does the same for
 * the IDs, usage page and lengths of the device line. DeviceRefusal runs the descriptor checks
 * first and the line checks after them, so the first mismatch found is the one reported.
 */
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
// The payload plus the report-ID byte, which the compared lengths include.
constexpr std::uint16_t CoolerReportLength = CoolerReportPayload + 1;

enum ItemType : std::uint8_t { Main = 0, Global = 1, Local = 2 };
enum MainTag : std::uint8_t { Collection = 0xA, EndCollection = 0xC };
enum GlobalTag : std::uint8_t { UsagePage = 0x0, ReportId = 0x8, Push = 0xA, Pop = 0xB };
enum LocalTag : std::uint8_t { Usage = 0x0 };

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
const char* InputPageName(const TopCollection& collection) {
    switch (collection.usagePage) {
    case 0x01:
        switch (collection.usage) {
        case 0x02:
            return "Generic Desktop (mouse)";
        case 0x06:
            return "Generic Desktop (keyboard)";
        case 0x80:
            return "System Control";
        // Other Generic Desktop usages still get a name, and any name means refusal in
        // CollectionRefusal.
        default:
            return "Generic Desktop";
        }
    case 0x07:
        return "Keyboard/Keypad";
    case 0x0C:
        return "Consumer";
    case 0x0D:
        return "Digitizer";
    // A null name is not acceptance: page 0x08 gets none here and then fails the VendorPage test.
    default:
        return nullptr;
    }
}

// Walks the short items, keeping the global usage page and the usage of the next collection.
class Outliner {
public:
    // Run does not reset the members, so each descriptor needs a fresh Outliner.
    std::optional<DescriptorOutline> Run(std::span<const std::uint8_t> descriptor) {
        std::size_t at = 0;
        while (at < descriptor.size()) {
            const std::uint8_t prefix = descriptor[at];
            // A long item has a three-byte header whose second byte is the data length. It must be
            // caught before the short-item decoding, which would read 0xFE as type 3 with two data
            // bytes.
            if (prefix == LongItem) {
                // Checking for the header first keeps the second subtraction from wrapping and the
                // length byte in bounds.
                if (descriptor.size() - at < 3 || descriptor.size() - at - 3 < descriptor[at + 1]) {
                    return std::nullopt;
                }
                at += 3 + descriptor[at + 1];
                continue;
            }
            // The low two bits code the data size, with 3 meaning four bytes. The bytes 06 00 FF
            // split into size 2, type 1 (global), tag 0 and the little-endian value 0xFF00, which
            // sets the usage page.
            const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
            if (descriptor.size() - at - 1 < size) {
                return std::nullopt;
            }
            std::uint32_t value = 0;
            for (std::size_t byte = 0; byte < size; ++byte) {
                value |= std::uint32_t{descriptor[at + 1 + byte]} << (8 * byte);
            }
            if (!Item(static_cast<std::uint8_t>(prefix >> 2 & 3),
                      static_cast<std::uint8_t>(prefix >> 4), size, value)) {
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
    bool Item(std::uint8_t type, std::uint8_t tag, std::size_t size, std::uint32_t value) {
        switch (type) {
        case Main:
            return MainItem(tag);
        case Global:
            return GlobalItem(tag, value);
        case Local:
            // The first usage before a collection names it and later ones are ignored. A four-byte
            // usage carries its own page in the high half: 0x000C0001 is page 0x0C, usage 0x01,
            // whatever page_ holds.
            if (tag == Usage && !usage_) {
                usage_ = size == 4 ? TopCollection{static_cast<std::uint16_t>(value >> 16),
                                                   static_cast<std::uint16_t>(value)}
                                   : TopCollection{page_, static_cast<std::uint16_t>(value)};
            }
            return true;
        default:
            return false;
        }
    }

    bool MainItem(std::uint8_t tag) {
        if (tag == Collection) {
            // Only collections opened at depth 0 are recorded; nested ones just raise the depth so
            // that their ends pair up.
            if (depth_ == 0) {
                outline_.collections.push_back(usage_.value_or(TopCollection{page_, 0}));
            }
            ++depth_;
        } else if (tag == EndCollection) {
            if (depth_ == 0) {
                return false;
            }
            --depth_;
        }
        // Local items last until the next main item, so a usage meant for an input field must not
        // name a later collection.
        usage_.reset();
        return true;
    }

    bool GlobalItem(std::uint8_t tag, std::uint32_t value) {
        switch (tag) {
        case UsagePage:
            page_ = static_cast<std::uint16_t>(value);
            return true;
        case ReportId:
            outline_.reportIds.push_back(static_cast<std::uint8_t>(value));
            return true;
        case Push:
            if (pushed_.size() == PushDepth) {
                return false;
            }
            // The usage page is the one global value that later items depend on here, so it is all
            // a push has to save.
            pushed_.push_back(page_);
            return true;
        case Pop:
            if (pushed_.empty()) {
                return false;
            }
            page_ = pushed_.back();
            pushed_.pop_back();
            return true;
        default:
            return true;
        }
    }

    DescriptorOutline outline_;
    std::uint16_t page_ = 0;
    std::optional<TopCollection> usage_;
    std::vector<std::uint16_t> pushed_;
    std::size_t depth_ = 0;
};

std::string CollectionRefusal(const TopCollection& collection) {
    if (const char* name = InputPageName(collection)) {
        return std::string("the descriptor has a ") + name + " collection (usage page " +
               Hex2(collection.usagePage) + ", usage " + Hex2(collection.usage) + ")";
    }
    if (!VendorPage(collection.usagePage)) {
        return "the descriptor has a collection on usage page " + Hex4(collection.usagePage) +
               ", which is not the cooler's";
    }
    return {};
}

std::string DescriptorRefusal(const OrvikSim::Recording& recording) {
    const std::vector<std::uint8_t>& descriptor = recording.descriptor;
    const auto outline = OutlineDescriptor(descriptor);
    // Both parsers have to succeed: the outline gives the collections and IDs, caps the report
    // lengths.
    const auto caps = NymFirmware::Platform::ParseReportDescriptor(descriptor);
    if (!outline || !caps) {
        return "the descriptor does not parse as a report descriptor";
    }
    // Goes before the count check, so a descriptor with a cooler and a keyboard collection is
    // refused for the keyboard, not for having two.
    for (const TopCollection& collection : outline->collections) {
        if (std::string refusal = CollectionRefusal(collection); !refusal.empty()) {
            return refusal;
        }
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
    const auto& ids = outline->reportIds;
    // any_of is false for an empty list, so a descriptor without report IDs needs its own test.
    // Repeated items with the cooler's ID pass.
    if (ids.empty() ||
        std::ranges::any_of(ids, [](std::uint8_t id) { return id != CoolerReportId; })) {
        return "the descriptor's reports are not all report ID " + Hex2(CoolerReportId) +
               ", the cooler's";
    }
    if (caps->InputReportByteLength != CoolerReportLength ||
        caps->OutputReportByteLength != CoolerReportLength) {
        return "the descriptor's input and output reports have " +
               std::to_string(caps->InputReportByteLength) + " and " +
               std::to_string(caps->OutputReportByteLength) + " bytes, the cooler's " +
               std::to_string(CoolerReportLength);
    }
    return {};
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
