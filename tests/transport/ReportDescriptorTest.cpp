#include "ReportDescriptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using NymFirmware::Platform::DescriptorCaps;
using NymFirmware::Platform::ParseReportDescriptor;
using Bytes = std::vector<std::uint8_t>;

struct DescriptorCase {
    std::string name;
    Bytes descriptor;
    std::optional<DescriptorCaps> expected; // nothing: the descriptor must be refused
};

std::ostream& operator<<(std::ostream& out, const DescriptorCase& c) {
    return out << c.name;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes joined;
    for (const Bytes& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

// The boot keyboard of the HID device class definition: modifiers, reserved byte and six keys
// in, five LEDs and padding out.
const Bytes BootKeyboard{
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};

// The boot mouse: three buttons, five bits of padding, X and Y, inside a physical collection.
const Bytes BootMouse{0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19,
                      0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
                      0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15,
                      0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0};

// A common vendor-defined device: 64 bytes each way, no report IDs.
const Bytes VendorDevice{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00,
                         0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x09, 0x01,
                         0x81, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0};

// The cooler: usage page 0, report ID 0x99, 255 data bytes in and out.
const Bytes Cooler{0x05, 0x00, 0x09, 0x00, 0xA1, 0x01, 0x85, 0x99, 0x15, 0x00,
                   0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0xFF, 0x09, 0x00, 0x81,
                   0x02, 0x95, 0xFF, 0x09, 0x00, 0x91, 0x02, 0xC0};

// Input reports of 7 and 31 + 3 bytes, a 15-byte output and a 12-bit feature report.
const Bytes SeveralReportIds{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75,
                             0x08, 0x95, 0x07, 0x09, 0x01, 0x81, 0x02, 0x85, 0x02, 0x95,
                             0x1F, 0x09, 0x01, 0x81, 0x02, 0x95, 0x03, 0x09, 0x01, 0x81,
                             0x02, 0x85, 0x03, 0x95, 0x0F, 0x09, 0x01, 0x91, 0x02, 0x85,
                             0x04, 0x75, 0x01, 0x95, 0x0C, 0x09, 0x01, 0xB1, 0x02, 0xC0};

const Bytes FeatureOnly{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x05,
                        0x75, 0x08, 0x95, 0x3F, 0x09, 0x01, 0xB1, 0x02, 0xC0};

// Push keeps size 8 × count 4 while the buttons and padding change them; Pop restores it.
const Bytes PushPopSizes{0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x04, 0xA4, 0x75,
                         0x01, 0x95, 0x03, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x81, 0x02, 0x95,
                         0x01, 0x75, 0x05, 0x81, 0x01, 0xB4, 0x09, 0x30, 0x81, 0x06, 0xC0};

// Pop brings report ID 1 back after 16 bytes were declared for ID 2.
const Bytes PushPopReportId{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95,
                            0x02, 0xA4, 0x85, 0x02, 0x95, 0x10, 0x81, 0x02, 0xB4, 0x81, 0x02, 0xC0};

// A four-byte usage carries its own page (consumer, 0x0C) over the global one.
const Bytes ExtendedUsage{0x05, 0x01, 0x0B, 0x01, 0x00, 0x0C, 0x00, 0xA1,
                          0x01, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00, 0xC0};

// The usage page declared after the usage but before the collection applies to it.
const Bytes UsagePageAfterUsage{0x09, 0x01, 0x06, 0x00, 0xFF, 0xA1, 0x01,
                                0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0xC0};

// Keyboard (ID 1, 8 bytes) and consumer control (ID 2, 16 bytes) on one interface.
const Bytes TwoTopLevelCollections{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08,
                                   0x95, 0x08, 0x81, 0x02, 0xC0, 0x05, 0x0C, 0x09, 0x01, 0xA1,
                                   0x01, 0x85, 0x02, 0x75, 0x10, 0x95, 0x08, 0x81, 0x02, 0xC0};

// A leading physical collection is not the device's application collection.
const Bytes PhysicalBeforeApplication{0x05, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x75, 0x08,
                                      0x95, 0x20, 0x81, 0x02, 0xC0, 0x05, 0x0C, 0x09,
                                      0x01, 0xA1, 0x01, 0x95, 0x02, 0x81, 0x02, 0xC0};

// Three bits of input round up to a whole byte.
const Bytes OddBits{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
                    0x75, 0x01, 0x95, 0x03, 0x81, 0x02, 0xC0};

// Report counts of 2 and 4 data bytes: 0x40 and 0x100 bytes of input.
const Bytes WideDataSizes{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x96, 0x40,
                          0x00, 0x81, 0x02, 0x97, 0x00, 0x01, 0x00, 0x00, 0x91, 0x02, 0xC0};

const Bytes LongItems{0xFE, 0x00, 0x10, 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
                      0xFE, 0x04, 0x20, 0x81, 0x02, 0xB1, 0x02, 0x75, 0x08, 0x95,
                      0x02, 0x81, 0x02, 0xC0, 0xFE, 0x01, 0x30, 0xC0};

// One input report of `count` bytes, the count given in two data bytes.
Bytes InputOfBytes(std::uint16_t count) {
    return Bytes{0x06,
                 0x00,
                 0xFF,
                 0x09,
                 0x01,
                 0xA1,
                 0x01,
                 0x75,
                 0x08,
                 0x96,
                 static_cast<std::uint8_t>(count & 0xFF),
                 static_cast<std::uint8_t>(count >> 8),
                 0x81,
                 0x02,
                 0xC0};
}

const Bytes HugeSizeTimesCount{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x77, 0xFF, 0xFF,
                               0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02, 0xC0};

// Many items that each stay in bounds but together exceed the largest report.
Bytes ManySmallItemsOverflowing() {
    Bytes descriptor{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x96, 0x00, 0x40};
    for (int i = 0; i < 4; ++i) {
        descriptor.insert(descriptor.end(), {0x81, 0x02});
    }
    descriptor.push_back(0xC0);
    return descriptor;
}

Bytes Pushes(int count) {
    Bytes descriptor{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};
    descriptor.insert(descriptor.end(), static_cast<std::size_t>(count), 0xA4);
    descriptor.insert(descriptor.end(), static_cast<std::size_t>(count), 0xB4);
    descriptor.push_back(0xC0);
    return descriptor;
}

DescriptorCaps Caps(std::uint16_t page, std::uint16_t input, std::uint16_t output,
                    std::uint16_t feature) {
    return DescriptorCaps{page, input, output, feature};
}

class ReportDescriptorTest : public testing::TestWithParam<DescriptorCase> {};

TEST_P(ReportDescriptorTest, ParsesLikeTheWindowsCaps) {
    const DescriptorCase& c = GetParam();
    const std::optional<DescriptorCaps> caps = ParseReportDescriptor(c.descriptor);
    ASSERT_EQ(caps.has_value(), c.expected.has_value());
    if (c.expected) {
        EXPECT_EQ(caps->UsagePage, c.expected->UsagePage);
        EXPECT_EQ(caps->InputReportByteLength, c.expected->InputReportByteLength);
        EXPECT_EQ(caps->OutputReportByteLength, c.expected->OutputReportByteLength);
        EXPECT_EQ(caps->FeatureReportByteLength, c.expected->FeatureReportByteLength);
    }
}

std::string CaseName(const testing::TestParamInfo<DescriptorCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    RealWorld, ReportDescriptorTest,
    testing::Values(
        DescriptorCase{"BootKeyboard", BootKeyboard, Caps(0x01, 9, 2, 0)},
        DescriptorCase{"BootMouse", BootMouse, Caps(0x01, 4, 0, 0)},
        DescriptorCase{"VendorDevice", VendorDevice, Caps(0xFF00, 65, 65, 0)},
        DescriptorCase{"Cooler", Cooler, Caps(0x00, 256, 256, 0)},
        DescriptorCase{"SeveralReportIds", SeveralReportIds, Caps(0xFF00, 35, 16, 3)},
        DescriptorCase{"FeatureOnly", FeatureOnly, Caps(0xFF00, 0, 0, 64)},
        DescriptorCase{"PushPopSizes", PushPopSizes, Caps(0x01, 6, 0, 0)},
        DescriptorCase{"PushPopReportId", PushPopReportId, Caps(0xFF00, 17, 0, 0)},
        DescriptorCase{"ExtendedUsage", ExtendedUsage, Caps(0x0C, 3, 0, 0)},
        DescriptorCase{"UsagePageAfterUsage", UsagePageAfterUsage, Caps(0xFF00, 9, 0, 0)},
        DescriptorCase{"TwoTopLevelCollections", TwoTopLevelCollections, Caps(0x01, 9, 0, 0)},
        DescriptorCase{"PhysicalBeforeApplication", PhysicalBeforeApplication, Caps(0x0C, 3, 0, 0)},
        DescriptorCase{"OddBits", OddBits, Caps(0xFF00, 2, 0, 0)},
        DescriptorCase{"WideDataSizes", WideDataSizes, Caps(0xFF00, 65, 257, 0)},
        DescriptorCase{"LongItems", LongItems, Caps(0xFF00, 3, 0, 0)},
        DescriptorCase{"LargestReport", InputOfBytes(0xFFFE), Caps(0xFF00, 0xFFFF, 0, 0)},
        DescriptorCase{"DeepestPush", Pushes(16), Caps(0xFF00, 0, 0, 0)}),
    CaseName);

// Windows gives every top-level collection an interface of its own, so a cooler behind another
// collection is found there; hidraw has one node for all of them, and the parser picks the one
// with the wanted usage page.
TEST(ReportDescriptorCollections, TheFirstCollectionWithTheWantedUsagePageIsReported) {
    const Bytes keyboardThenCooler = Join({BootKeyboard, Cooler});
    const struct {
        const char* name;
        std::optional<std::uint32_t> usagePage;
        DescriptorCaps expected;
    } cases[] = {
        {"NoPageAsked", std::nullopt, Caps(0x01, 9, 2, 0)},
        {"KeyboardPage", 0x01, Caps(0x01, 9, 2, 0)},
        {"CoolerPage", 0x00, Caps(0x00, 256, 256, 0)},
        {"PageOfNoCollection", 0xFF00, Caps(0x01, 9, 2, 0)},
    };
    for (const auto& c : cases) {
        const auto caps = ParseReportDescriptor(keyboardThenCooler, c.usagePage);
        ASSERT_TRUE(caps.has_value()) << c.name;
        EXPECT_EQ(caps->UsagePage, c.expected.UsagePage) << c.name;
        EXPECT_EQ(caps->InputReportByteLength, c.expected.InputReportByteLength) << c.name;
        EXPECT_EQ(caps->OutputReportByteLength, c.expected.OutputReportByteLength) << c.name;
        EXPECT_EQ(caps->FeatureReportByteLength, c.expected.FeatureReportByteLength) << c.name;
        EXPECT_TRUE(caps->UsesReportIds) << c.name;
    }
}

// hidraw drops the report-ID byte from reads of devices without report IDs, so the backend
// must know which devices number their reports.
TEST(ReportDescriptorIds, TellsWhetherTheDeviceNumbersItsReports) {
    const struct {
        const char* name;
        const Bytes& descriptor;
        bool numbered;
    } cases[] = {
        {"BootKeyboard", BootKeyboard, false},
        {"VendorDevice", VendorDevice, false},
        {"Cooler", Cooler, true},
        {"SeveralReportIds", SeveralReportIds, true},
        {"PushPopReportId", PushPopReportId, true},
    };
    for (const auto& c : cases) {
        const auto caps = ParseReportDescriptor(c.descriptor);
        ASSERT_TRUE(caps.has_value()) << c.name;
        EXPECT_EQ(caps->UsesReportIds, c.numbered) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, ReportDescriptorTest,
    testing::Values(
        DescriptorCase{"Empty", {}, std::nullopt},
        DescriptorCase{
            "NoApplicationCollection", {0x05, 0x01, 0x09, 0x01, 0xA1, 0x00, 0xC0}, std::nullopt},
        DescriptorCase{
            "TruncatedOneByteItem", {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0, 0x75}, std::nullopt},
        DescriptorCase{"TruncatedFourByteItem", Join({Cooler, {0x97, 0x01, 0x00}}), std::nullopt},
        DescriptorCase{"TruncatedLongItemHeader", Join({Cooler, {0xFE, 0x05}}), std::nullopt},
        DescriptorCase{"TruncatedLongItemData", Join({Cooler, {0xFE, 0x05, 0x10, 0x01, 0x02}}),
                       std::nullopt},
        DescriptorCase{"MissingEndCollection", Bytes(Cooler.begin(), Cooler.end() - 1),
                       std::nullopt},
        DescriptorCase{"ExtraEndCollection", Join({Cooler, {0xC0}}), std::nullopt},
        DescriptorCase{"EndCollectionFirst", Join({{0xC0}, Cooler}), std::nullopt},
        DescriptorCase{"PopWithoutPush", Join({{0xB4}, Cooler}), std::nullopt},
        DescriptorCase{"PushTooDeep", Pushes(17), std::nullopt},
        DescriptorCase{"ReportIdZero", {0x09, 0x01, 0xA1, 0x01, 0x85, 0x00, 0xC0}, std::nullopt},
        DescriptorCase{
            "ReportIdAbove255", {0x09, 0x01, 0xA1, 0x01, 0x86, 0x00, 0x01, 0xC0}, std::nullopt},
        DescriptorCase{"UsagePageAbove16Bits",
                       {0x07, 0x00, 0x00, 0x01, 0x00, 0x09, 0x01, 0xA1, 0x01, 0xC0},
                       std::nullopt},
        DescriptorCase{"ReportTooLarge", InputOfBytes(0xFFFF), std::nullopt},
        DescriptorCase{"HugeSizeTimesCount", HugeSizeTimesCount, std::nullopt},
        DescriptorCase{"ManySmallItemsOverflowing", ManySmallItemsOverflowing(), std::nullopt}),
    CaseName);

} // namespace
