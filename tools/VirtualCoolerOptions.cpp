#include "VirtualCoolerOptions.h"

#include <charconv>
#include <limits>

namespace OrvikTools {

namespace {

// Decimal, or hexadecimal after 0x; the whole text must be the number.
template <typename T> std::optional<T> ParseNumber(const std::string& text, T maximum) {
    int base = 10;
    std::string_view digits = text;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        base = 16;
        digits.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value > static_cast<std::uint64_t>(maximum)) {
        return std::nullopt;
    }
    return static_cast<T>(value);
}

bool ParseVersion(const std::string& text, std::uint8_t& majorOut, std::uint8_t& minorOut) {
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos) {
        return false;
    }
    const auto major = ParseNumber<std::uint8_t>(text.substr(0, dot), 255);
    const auto minor = ParseNumber<std::uint8_t>(text.substr(dot + 1), 255);
    if (!major || !minor) {
        return false;
    }
    majorOut = *major;
    minorOut = *minor;
    return true;
}

// A delay in seconds, "1" or "0.5", of at most an hour.
std::optional<std::chrono::milliseconds> ParseSeconds(const std::string& text) {
    double seconds = 0.0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !(seconds >= 0.0 && seconds <= 3600.0)) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

// uhid's phys and uniq fields hold 64 bytes with their terminator.
constexpr std::size_t MaxUhidText = 64;

// Applies one option that takes a value; false when the value is wrong.
bool ApplyValue(const std::string& name, const std::string& value, VirtualCoolerOptions& options) {
    if (name == "--firmware-version") {
        return ParseVersion(value, options.major, options.minor);
    }
    if (name == "--installs") {
        return ParseVersion(value, options.installMajor, options.installMinor);
    }
    if (name == "--reset-after") {
        options.resetAfter = ParseSeconds(value);
        return options.resetAfter.has_value();
    }
    if (name == "--free-space") {
        const auto bytes =
            ParseNumber<std::uint64_t>(value, std::numeric_limits<std::uint64_t>::max());
        options.freeSpace = bytes.value_or(0);
        return bytes.has_value();
    }
    if (name == "--product") {
        const auto id = ParseNumber<std::uint16_t>(value, 0xFFFF);
        options.productId = id.value_or(0);
        return id.has_value();
    }
    if (name == "--vendor") {
        options.vendorId = ParseNumber<std::uint16_t>(value, 0xFFFF);
        return options.vendorId.has_value();
    }
    if (name == "--usage-page") {
        const auto page = ParseNumber<std::uint16_t>(value, 0xFFFF);
        options.usagePage = page.value_or(0);
        return page.has_value();
    }
    if (name == "--vanish-after") {
        const auto count = ParseNumber<int>(value, std::numeric_limits<int>::max());
        options.vanishAfter = count.value_or(0);
        return count.has_value() && *count > 0;
    }
    if (name == "--output") {
        options.output = value;
        return !value.empty();
    }
    if (name == "--replay") {
        options.replay = value;
        return !value.empty();
    }
    if (name == "--port") {
        options.port = value;
        return !value.empty() && value.size() < MaxUhidText;
    }
    if (name == "--serial") {
        options.serial = value;
        return value.size() < MaxUhidText;
    }
    return false;
}

bool TakesValue(const std::string& name) {
    return name == "--firmware-version" || name == "--free-space" || name == "--product" ||
           name == "--vendor" || name == "--usage-page" || name == "--vanish-after" ||
           name == "--output" || name == "--replay" || name == "--port" || name == "--serial" ||
           name == "--installs" || name == "--reset-after";
}

bool ApplyFlag(const std::string& name, VirtualCoolerOptions& options) {
    if (name == "--silent") {
        options.silent = true;
    } else if (name == "--exit-after-upload") {
        options.exitAfterUpload = true;
    } else if (name == "--install-fails") {
        options.installFails = true;
    } else if (name == "--paged") {
        options.paged = true;
    } else if (name == "--help" || name == "-h") {
        options.help = true;
    } else {
        return false;
    }
    return true;
}

} // namespace

std::optional<VirtualCoolerOptions> ParseVirtualCoolerOptions(const std::vector<std::string>& args,
                                                              std::string& error) {
    VirtualCoolerOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (TakesValue(name)) {
            if (i + 1 == args.size()) {
                error = name + " needs a value";
                return std::nullopt;
            }
            if (!ApplyValue(name, args[++i], options)) {
                error = "bad value for " + name + ": " + args[i];
                return std::nullopt;
            }
        } else if (!ApplyFlag(name, options)) {
            error = "unknown option " + name;
            return std::nullopt;
        }
    }
    return options;
}

std::string VirtualCoolerUsage() {
    return "Usage: orvik-virtual-cooler [options]\n"
           "Creates a virtual Orvik cooler through /dev/uhid (root, or a udev rule granting\n"
           "access) and answers it until SIGINT or SIGTERM.\n"
           "  --firmware-version M.N  version the cooler reports (default 1.5)\n"
           "  --free-space BYTES      free space on its storage card (default 1073741824)\n"
           "  --product ID            USB product ID (default 0x7A4D)\n"
           "  --vendor ID             USB vendor ID, for a device of another vendor (default\n"
           "                          the cooler's)\n"
           "  --usage-page PAGE       top-level usage page (default 0)\n"
           "  --output FILE           where the received package is written (default "
           "received.pkg)\n"
           "  --silent                take frames in but never answer\n"
           "  --vanish-after K        disconnect after the K-th output report\n"
           "  --exit-after-upload     exit once an upload has ended\n"
           "  --reset-after SECONDS   after an upload ends, reset: the device is destroyed\n"
           "                          and created again with its port and serial, having\n"
           "                          installed a whole upload\n"
           "  --installs M.N          the version a whole upload installs (default 1.6)\n"
           "  --install-fails         the reset keeps the version the cooler had\n"
           "  --port TEXT             the device's physical path, where a USB port would be\n"
           "                          (default orvik-virtual-cooler; at most 63 bytes)\n"
           "  --serial TEXT           its serial number string (default none; at most 63 "
           "bytes)\n"
           "  --paged                 a device for the transport's paged feature commands instead\n"
           "                          of the cooler (no report IDs, 64-byte pages)\n"
           "  --replay FILE           the cooler of a recording (orvikflash --record): its IDs,\n"
           "                          descriptor and answers; a report that differs from the\n"
           "                          recording is reported and makes the exit code 1\n";
}

} // namespace OrvikTools
