#include <dialog/WindowFacts.h>

#include <flow/Diagnostics.h>
#include <flow/HostSystem.h>

#include <system_error>

namespace Dialog {
namespace {

constexpr int kPointsPerInch = 72;
// Below this a text is no longer read, whatever it loses at the edges.
constexpr int kSmallestBannerTextSize = 2;

// The bundle's path as the user reads it.
std::string ShownPath(const std::filesystem::path& bundle) {
#if defined(_WIN32)
    return Host::Utf8FromPath(bundle);
#else
    return Flow::HideHome(Host::Utf8FromPath(bundle), Host::HomeFolder());
#endif
}

} // namespace

std::string DiagnosticsSavedText(const std::filesystem::path& bundle) {
    return "Diagnostics saved to " + ShownPath(bundle) + ".";
}

std::string DiagnosticsFailedText(const std::filesystem::path& bundle, int error) {
    std::string why = std::system_category().message(error);
    // Windows' texts end in a full stop and a line break.
    while (!why.empty() &&
           (why.back() == '.' || why.back() == '\n' || why.back() == '\r' || why.back() == ' ')) {
        why.pop_back();
    }
    return "Cannot save the diagnostics to " + ShownPath(bundle) + ": " + why + ".";
}

std::string TitleFor(bool packageChosen, const std::filesystem::path& package) {
    std::string title = kTitle;
    if (packageChosen) {
        const std::u8string name = package.filename().u8string();
        title += " - " + std::string(name.begin(), name.end());
    }
    return title;
}

BannerLook BannerLookFor(bool highContrast, Colour window, Colour windowText) {
    if (highContrast) {
        return {false, window, windowText};
    }
    return {true, kBannerBandColour, kBannerTextColour};
}

int BannerCellHeight(int dpi) {
    // Multiplied first, since dividing first would drop the fraction early: 120 dpi gives 2400 /
    // 72 = 33, not 1 * 20.
    return dpi * kBannerPointSize / kPointsPerInch;
}

int FitBannerTextSize(int fullSize, int bannerWidth, const std::function<int(int size)>& widthAt) {
    int size = fullSize;
    if (widthAt(size) <= bannerWidth) {
        return size;
    }
    // Only a shrunk text gives up the margins: in a 400-pixel banner a 390-pixel text keeps its
    // full size, but a shrunk one must fit 384.
    const int room = bannerWidth - 2 * kBannerShrinkMargin;
    while (size > kSmallestBannerTextSize) {
        --size;
        if (widthAt(size) <= room) {
            break;
        }
    }
    return size;
}

std::filesystem::path PackageStartFolder(const std::filesystem::path& lastChosen,
                                         const std::filesystem::path& downloads) {
    // With an error code, a folder that cannot be examined counts as gone instead of throwing.
    std::error_code error;
    if (!lastChosen.empty() && std::filesystem::is_directory(lastChosen, error)) {
        return lastChosen;
    }
    return downloads;
}

} // namespace Dialog
