#include "ReportDescriptor.h"

#include <algorithm>
#include <array>
#include <vector>

// Multiple top-level collections: Windows gives each top-level collection a device interface of
// its own with its own caps, while hidraw gives one node per USB interface. We summarise each
// top-level application collection as Windows does, its usage page and the lengths of the
// reports declared inside it, and the caller picks the one it is looking for. Items outside
// every application collection are read, so a malformed one fails the whole descriptor, but
// they add nothing to any length. For a device with a single collection, the cooler among them,
// this is exactly what Windows reports.

namespace NymFirmware::Platform {
namespace {

constexpr std::uint8_t LongItemPrefix = 0xFE;
constexpr std::size_t LongItemHeader = 3;

// The Linux HID core allows four nested pushes; a bound well above that keeps every descriptor
// the kernel accepts while a hostile one cannot grow the stack without end.
constexpr std::size_t MaxPushDepth = 16;
// The caps carry 16-bit lengths that include the report-ID byte.
constexpr std::uint64_t MaxReportBytes = 0xFFFE;
constexpr std::uint32_t MaxUsagePage = 0xFFFF;
constexpr std::uint32_t MaxReportId = 0xFF;

enum class ItemType : std::uint8_t { Main = 0, Global = 1, Local = 2, Reserved = 3 };

namespace MainTag {
constexpr std::uint8_t Input = 0x8;
constexpr std::uint8_t Output = 0x9;
constexpr std::uint8_t Collection = 0xA;
constexpr std::uint8_t Feature = 0xB;
constexpr std::uint8_t EndCollection = 0xC;
} // namespace MainTag

namespace GlobalTag {
constexpr std::uint8_t UsagePage = 0x0;
constexpr std::uint8_t ReportSize = 0x7;
constexpr std::uint8_t ReportId = 0x8;
constexpr std::uint8_t ReportCount = 0x9;
constexpr std::uint8_t Push = 0xA;
constexpr std::uint8_t Pop = 0xB;
} // namespace GlobalTag

namespace LocalTag {
constexpr std::uint8_t Usage = 0x0;
} // namespace LocalTag

constexpr std::uint32_t ApplicationCollection = 0x01;
constexpr std::size_t ExtendedUsageSize = 4;

struct Item {
    ItemType type = ItemType::Main;
    std::uint8_t tag = 0;
    std::size_t dataSize = 0;
    std::uint32_t data = 0;
};

// Takes the item at the front of `rest` off it; false when the item runs past the end.
bool TakeItem(std::span<const std::uint8_t>& rest, Item& item) {
    const std::uint8_t prefix = rest.front();
    if (prefix == LongItemPrefix) {
        if (rest.size() < LongItemHeader) {
            return false;
        }
        const std::size_t total = LongItemHeader + rest[1];
        if (rest.size() < total) {
            return false;
        }
        // The prefix of a long item has the reserved type, which the caps never look at.
        item = Item{.type = ItemType::Reserved};
        rest = rest.subspan(total);
        return true;
    }
    static constexpr std::array<std::size_t, 4> DataSizes{0, 1, 2, 4};
    const std::size_t size = DataSizes[prefix & 0x3];
    if (rest.size() < 1 + size) {
        return false;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value |= std::uint32_t{rest[1 + i]} << (8 * i);
    }
    item = Item{.type = static_cast<ItemType>((prefix >> 2) & 0x3),
                .tag = static_cast<std::uint8_t>(prefix >> 4),
                .dataSize = size,
                .data = value};
    rest = rest.subspan(1 + size);
    return true;
}

enum Kind : std::size_t { Input, Output, Feature, KindCount };

struct GlobalState {
    std::uint16_t usagePage = 0;
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint8_t reportId = 0;
};

struct LocalState {
    bool hasUsage = false;
    bool usageExtended = false;
    std::uint32_t usage = 0;
};

class DescriptorParser {
public:
    bool Take(const Item& item) {
        switch (item.type) {
        case ItemType::Main:
            return TakeMain(item);
        case ItemType::Global:
            return TakeGlobal(item);
        case ItemType::Local:
            TakeLocal(item);
            return true;
        case ItemType::Reserved:
            break;
        }
        // Long and reserved items carry nothing the caps depend on.
        return true;
    }

    // The caps of every top-level application collection in order; empty when the descriptor
    // ends inside a collection.
    std::vector<DescriptorCaps> Finish() const {
        if (depth_ != 0) {
            return {};
        }
        std::vector<DescriptorCaps> collections = collections_;
        for (DescriptorCaps& caps : collections) {
            caps.UsesReportIds = usesReportIds_;
        }
        return collections;
    }

private:
    bool TakeMain(const Item& item) {
        bool ok = true;
        switch (item.tag) {
        case MainTag::Input:
            ok = AddReportItem(Input);
            break;
        case MainTag::Output:
            ok = AddReportItem(Output);
            break;
        case MainTag::Feature:
            ok = AddReportItem(Feature);
            break;
        case MainTag::Collection:
            OpenCollection(item.data);
            break;
        case MainTag::EndCollection:
            ok = CloseCollection();
            break;
        default:
            break;
        }
        local_ = LocalState{};
        return ok;
    }

    bool TakeGlobal(const Item& item) {
        switch (item.tag) {
        case GlobalTag::UsagePage:
            if (item.data > MaxUsagePage) {
                return false;
            }
            global_.usagePage = static_cast<std::uint16_t>(item.data);
            return true;
        case GlobalTag::ReportSize:
            global_.reportSize = item.data;
            return true;
        case GlobalTag::ReportCount:
            global_.reportCount = item.data;
            return true;
        case GlobalTag::ReportId:
            // Report ID 0 is reserved for devices that use no report IDs.
            if (item.data == 0 || item.data > MaxReportId) {
                return false;
            }
            global_.reportId = static_cast<std::uint8_t>(item.data);
            usesReportIds_ = true;
            return true;
        case GlobalTag::Push:
            if (stack_.size() == MaxPushDepth) {
                return false;
            }
            stack_.push_back(global_);
            return true;
        case GlobalTag::Pop:
            if (stack_.empty()) {
                return false;
            }
            global_ = stack_.back();
            stack_.pop_back();
            return true;
        default:
            return true;
        }
    }

    void TakeLocal(const Item& item) {
        // A collection takes the first usage declared before it.
        if (item.tag == LocalTag::Usage && !local_.hasUsage) {
            local_ = LocalState{.hasUsage = true,
                                .usageExtended = item.dataSize == ExtendedUsageSize,
                                .usage = item.data};
        }
    }

    bool AddReportItem(Kind kind) {
        if (!inApplication_) {
            return true;
        }
        std::uint64_t& bits = bits_[kind][global_.reportId];
        bits += std::uint64_t{global_.reportSize} * global_.reportCount;
        seen_[kind] = true;
        return BytesOf(bits) <= MaxReportBytes;
    }

    void OpenCollection(std::uint32_t collectionType) {
        if (depth_ == 0 && collectionType == ApplicationCollection) {
            inApplication_ = true;
            // A four-byte usage names its own page in its high half.
            usagePage_ = local_.usageExtended ? static_cast<std::uint16_t>(local_.usage >> 16)
                                              : global_.usagePage;
        }
        ++depth_;
    }

    bool CloseCollection() {
        if (depth_ == 0) {
            return false;
        }
        --depth_;
        if (depth_ == 0 && inApplication_) {
            CloseApplication();
        }
        return true;
    }

    // Report IDs belong to the collection that declares them: lengths start afresh for the next.
    void CloseApplication() {
        collections_.push_back(DescriptorCaps{.UsagePage = usagePage_,
                                              .InputReportByteLength = ByteLength(Input),
                                              .OutputReportByteLength = ByteLength(Output),
                                              .FeatureReportByteLength = ByteLength(Feature)});
        inApplication_ = false;
        for (Kind kind : {Input, Output, Feature}) {
            if (seen_[kind]) {
                bits_[kind].fill(0);
                seen_[kind] = false;
            }
        }
    }

    static std::uint64_t BytesOf(std::uint64_t bits) { return (bits + 7) / 8; }

    std::uint16_t ByteLength(Kind kind) const {
        if (!seen_[kind]) {
            return 0;
        }
        const auto& reports = bits_[kind];
        const std::uint64_t largest = *std::max_element(reports.begin(), reports.end());
        return static_cast<std::uint16_t>(1 + BytesOf(largest));
    }

    GlobalState global_;
    std::vector<GlobalState> stack_;
    LocalState local_;
    std::size_t depth_ = 0;
    bool inApplication_ = false;
    std::uint16_t usagePage_ = 0;
    bool usesReportIds_ = false;
    std::vector<DescriptorCaps> collections_;
    // Bits declared so far per report kind and report ID; ID 0 holds a device without IDs.
    std::array<std::array<std::uint64_t, MaxReportId + 1>, KindCount> bits_{};
    std::array<bool, KindCount> seen_{};
};

} // namespace

std::optional<DescriptorCaps> ParseReportDescriptor(std::span<const std::uint8_t> descriptor,
                                                    std::optional<std::uint32_t> usagePage) {
    DescriptorParser parser;
    std::span<const std::uint8_t> rest = descriptor;
    while (!rest.empty()) {
        Item item;
        if (!TakeItem(rest, item) || !parser.Take(item)) {
            return std::nullopt;
        }
    }
    const std::vector<DescriptorCaps> collections = parser.Finish();
    if (collections.empty()) {
        return std::nullopt;
    }
    if (usagePage) {
        for (const DescriptorCaps& caps : collections) {
            if (caps.UsagePage == *usagePage) {
                return caps;
            }
        }
    }
    return collections.front();
}

} // namespace NymFirmware::Platform
