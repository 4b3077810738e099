/*
 * Builds HID report descriptors byte by byte. OpenCollection writes the settings shared by all
 * reports, Bytes adds one report at a time, and the two public functions close the collection. The
 * order matters, because a global item such as the report size applies to the main items after it.
 */
#include "VirtualDescriptors.h"

namespace OrvikTools {

namespace {

// Short items of the HID report descriptor format: a prefix byte, then 1 or 2 data bytes.
void Item(std::vector<std::uint8_t>& out, std::uint8_t prefix, std::uint8_t value) {
    // The prefix's low two bits give the data size: 0x04 becomes 0x05 with one data byte and 0x06
    // with two.
    out.push_back(prefix | 0x01);
    out.push_back(value);
}

// Data goes low byte first, so usage page 0xFF00 becomes 06 00 FF.
void Item16(std::vector<std::uint8_t>& out, std::uint8_t prefix, std::uint16_t value) {
    out.push_back(prefix | 0x02);
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

constexpr std::uint8_t UsagePage = 0x04;
constexpr std::uint8_t Usage = 0x08;
constexpr std::uint8_t Collection = 0xA0;
constexpr std::uint8_t EndCollection = 0xC0;
constexpr std::uint8_t ReportId = 0x84;
constexpr std::uint8_t LogicalMinimum = 0x14;
constexpr std::uint8_t LogicalMaximum = 0x24;
constexpr std::uint8_t ReportSize = 0x74;
constexpr std::uint8_t ReportCount = 0x94;
constexpr std::uint8_t Input = 0x80;
constexpr std::uint8_t Output = 0x90;
constexpr std::uint8_t Feature = 0xB0;
constexpr std::uint8_t ApplicationCollection = 0x01;
constexpr std::uint8_t DataVariableAbsolute = 0x02;

void OpenCollection(std::vector<std::uint8_t>& out, std::uint16_t usagePage) {
    if (usagePage <= 0xFF) {
        Item(out, UsagePage, static_cast<std::uint8_t>(usagePage));
    } else {
        Item16(out, UsagePage, usagePage);
    }
    Item(out, Usage, 0x01);
    Item(out, Collection, ApplicationCollection);
    Item(out, LogicalMinimum, 0x00);
    // Logical limits are signed, so a single byte 0xFF would mean -1; 255 needs two bytes.
    Item16(out, LogicalMaximum, 0x00FF);
    Item(out, ReportSize, 8);
}

// One main item of `count` bytes, each byte a vendor usage.
void Bytes(std::vector<std::uint8_t>& out, std::uint8_t mainItem, std::uint16_t count) {
    if (count <= 0xFF) {
        Item(out, ReportCount, static_cast<std::uint8_t>(count));
    } else {
        Item16(out, ReportCount, count);
    }
    Item(out, Usage, 0x01);
    Item(out, mainItem, DataVariableAbsolute);
}

} // namespace

std::vector<std::uint8_t> CoolerDescriptor(std::uint16_t usagePage) {
    std::vector<std::uint8_t> out;
    OpenCollection(out, usagePage);
    // Stands before the three reports so that it applies to all of them.
    Item(out, ReportId, CoolerReportId);
    Bytes(out, Input, CoolerReportPayload);
    Bytes(out, Output, CoolerReportPayload);
    Bytes(out, Feature, CoolerFeaturePayload);
    out.push_back(EndCollection);
    return out;
}

std::vector<std::uint8_t> PagedDescriptor(std::uint16_t usagePage) {
    std::vector<std::uint8_t> out;
    OpenCollection(out, usagePage);
    Bytes(out, Input, PagePayload);
    Bytes(out, Output, PagePayload);
    Bytes(out, Feature, PageFeaturePayload);
    out.push_back(EndCollection);
    return out;
}

} // namespace OrvikTools
