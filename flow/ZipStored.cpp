// A zip of stored files (no compression), written by hand: Debian offers no zip library built
// for mingw-w64, and a bundle of a few text files needs no more than the format's stored method.
#include <flow/Diagnostics.h>
#include <flow/HostSystem.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>

namespace Flow {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfCentral = 0x06054b50;
// Version 2.0, bit 11: the names are UTF-8.
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kUtf8Names = 1u << 11;
// 1980-01-01 00:00, DOS time: the bundle's own time is in its name.
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;

std::uint32_t Crc32(const std::string& data) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t index = 0; index < 256; ++index) {
            std::uint32_t value = index;
            for (int bit = 0; bit < 8; ++bit) {
                value = (value & 1) != 0 ? 0xEDB88320u ^ (value >> 1) : value >> 1;
            }
            entries[index] = value;
        }
        return entries;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc = table[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

void Put16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// The fields a local and a central header share, from "version needed" to the extra's length.
void PutCommon(std::string& out, const BundleFile& file, std::uint32_t crc) {
    Put16(out, kVersion);
    Put16(out, kUtf8Names);
    Put16(out, 0); // stored
    Put16(out, 0); // time
    Put16(out, kDosDate);
    Put32(out, crc);
    Put32(out, static_cast<std::uint32_t>(file.text.size()));
    Put32(out, static_cast<std::uint32_t>(file.text.size()));
    Put16(out, static_cast<std::uint32_t>(file.name.size()));
    Put16(out, 0);
}

// The platform's codes for a file that is there already and a bundle too large for this writer.
#if defined(_WIN32)
constexpr int kFileExists = 80;    // ERROR_FILE_EXISTS
constexpr int kFileTooLarge = 223; // ERROR_FILE_TOO_LARGE
#else
constexpr int kFileExists = EEXIST;
constexpr int kFileTooLarge = EFBIG;
#endif

} // namespace

int WriteStoredZip(const std::filesystem::path& path, const std::vector<BundleFile>& files,
                   std::string& why) {
    // Without the 64-bit extensions: each file and the whole below 4 GiB, fewer than 65536.
    std::string zip;
    std::string central;
    for (const BundleFile& file : files) {
        if (file.text.size() + zip.size() >= std::numeric_limits<std::uint32_t>::max() / 2 ||
            file.name.size() > 0xFFFF || files.size() > 0xFFFF) {
            why = "the bundle is too large";
            return kFileTooLarge;
        }
        const std::uint32_t crc = Crc32(file.text);
        const auto offset = static_cast<std::uint32_t>(zip.size());
        Put32(zip, kLocalHeader);
        PutCommon(zip, file, crc);
        zip += file.name;
        zip += file.text;
        Put32(central, kCentralHeader);
        Put16(central, kVersion);
        PutCommon(central, file, crc);
        Put16(central, 0); // comment
        Put16(central, 0); // disk
        Put16(central, 0); // internal attributes
        Put32(central, 0); // external attributes
        Put32(central, offset);
        central += file.name;
    }
    const auto centralOffset = static_cast<std::uint32_t>(zip.size());
    zip += central;
    Put32(zip, kEndOfCentral);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, static_cast<std::uint32_t>(files.size()));
    Put16(zip, static_cast<std::uint32_t>(files.size()));
    Put32(zip, static_cast<std::uint32_t>(central.size()));
    Put32(zip, centralOffset);
    Put16(zip, 0);

    bool empty = false;
    int error = 0;
    Host::OutputFile out = Host::OutputFile::Append(path, empty, error);
    if (!out.IsOpen() || !empty) {
        why = out.IsOpen() ? "the file exists already" : "cannot create the file";
        return out.IsOpen() ? kFileExists : error;
    }
    if (const int failed = out.Write(zip); failed != 0) {
        why = "cannot write the file";
        return failed;
    }
    return 0;
}

} // namespace Flow
