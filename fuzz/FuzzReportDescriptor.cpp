// Feeds arbitrary bytes to the report-descriptor parser: it must accept or refuse each input
// without reading outside it, and a long item in front must change nothing, since the parser
// skips long items whole.
#include "ReportDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using NymFirmware::Platform::ParseReportDescriptor;
    const std::span<const std::uint8_t> descriptor(data, size);
    const auto caps = ParseReportDescriptor(descriptor);

    std::vector<std::uint8_t> prefixed{0xFE, 0x00, 0x10};
    prefixed.insert(prefixed.end(), descriptor.begin(), descriptor.end());
    if (ParseReportDescriptor(prefixed) != caps) {
        std::abort();
    }
    return 0;
}
