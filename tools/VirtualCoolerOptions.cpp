#include "VirtualCoolerOptions.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <functional>
#include <limits>
#include <utility>

namespace OrvikTools {

namespace {

// Decimal, or hexadecimal after 0x; the whole text must be the number.
template <typename T> std::optional<T> ParseNumber(const std::string& text, T maximum) {
    int base = 10;
    std::string_view digits = text;
    // std::from_chars does not accept a 0x prefix itself, so it is cut off here: "0x7A4D" leaves
    // "7A4D" in base 16, which is 31309.
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        base = 16;
        digits.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // A bare "0x" leaves no digits, "12k" stops before the end, and "-1" is refused because the
    // value is unsigned. Parsing in 64 bits first lets 70000 be refused for a 16-bit option
    // instead of wrapping to 4464.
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

// A value's check: it sets the option, or throws CLI11's error naming the option and the value.
using Apply = std::function<bool(const std::string&)>;

void AddValue(CLI::App& app, const std::string& name, Apply apply) {
    app.add_option_function<std::string>(
        name, [name, apply = std::move(apply)](const std::string& value) {
            if (!apply(value)) {
                throw CLI::ValidationError("bad value for " + name + ": " + value);
            }
        });
}

template <typename T> Apply Number(T& out, T maximum) {
    return [&out, maximum](const std::string& text) {
        const auto value = ParseNumber<T>(text, maximum);
        out = value.value_or(T{});
        return value.has_value();
    };
}

Apply Version(std::uint8_t& major, std::uint8_t& minor) {
    return [&major, &minor](const std::string& text) { return ParseVersion(text, major, minor); };
}

// A text of one to `limit` - 1 bytes, or of none where `empty` allows it.
Apply Text(std::string& out, std::size_t limit, bool empty) {
    return [&out, limit, empty](const std::string& text) {
        out = text;
        return (empty || !text.empty()) && text.size() < limit;
    };
}

void AddOptions(CLI::App& app, VirtualCoolerOptions& options) {
    constexpr std::size_t Unbounded = std::numeric_limits<std::size_t>::max();
    AddValue(app, "--firmware-version", Version(options.major, options.minor));
    AddValue(app, "--installs", Version(options.installMajor, options.installMinor));
    AddValue(app, "--reset-after", [&options](const std::string& text) {
        options.resetAfter = ParseSeconds(text);
        return options.resetAfter.has_value();
    });
    AddValue(app, "--free-space",
             Number(options.freeSpace, std::numeric_limits<std::uint64_t>::max()));
    AddValue(app, "--product", Number<std::uint16_t>(options.productId, 0xFFFF));
    AddValue(app, "--vendor", [&options](const std::string& text) {
        options.vendorId = ParseNumber<std::uint16_t>(text, 0xFFFF);
        return options.vendorId.has_value();
    });
    AddValue(app, "--usage-page", Number<std::uint16_t>(options.usagePage, 0xFFFF));
    AddValue(app, "--vanish-after", [&options](const std::string& text) {
        return Number(options.vanishAfter, std::numeric_limits<int>::max())(text) &&
               options.vanishAfter > 0;
    });
    AddValue(app, "--output", Text(options.output, Unbounded, false));
    AddValue(app, "--replay", Text(options.replay, Unbounded, false));
    AddValue(app, "--port", Text(options.port, MaxUhidText, false));
    AddValue(app, "--serial", Text(options.serial, MaxUhidText, true));
    app.add_flag("--silent", options.silent);
    app.add_flag("--exit-after-upload", options.exitAfterUpload);
    app.add_flag("--install-fails", options.installFails);
    app.add_flag("--paged", options.paged);
    app.add_flag("-h,--help", options.help);
}

} // namespace

std::optional<VirtualCoolerOptions> ParseVirtualCoolerOptions(const std::vector<std::string>& args,
                                                              std::string& error) {
    VirtualCoolerOptions options;
    CLI::App app("orvik-virtual-cooler");
    // The usage is VirtualCoolerUsage's, printed by the caller; a repeated option takes its last
    // value.
    app.set_help_flag();
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    AddOptions(app, options);
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& failure) {
        error = failure.what();
        return std::nullopt;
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
