// What both windows of the program look like and offer, free of any toolkit: the banner's colour,
// font and margins and how a text too wide for it shrinks, the title, and the package choice's
// menu item, file filter and start folder. Each window turns these into its toolkit's terms.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace Dialog {

inline constexpr char kTitle[] = "Orvik Flasher";
// The window's title: kTitle, and " - " and the package's file name once the user chose one.
std::string TitleFor(bool packageChosen, const std::filesystem::path& package);

struct Colour {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;

    bool operator==(const Colour&) const = default;
};

// The banner: one line of bold orange Arial on the black band of its bitmap, centred.
inline constexpr Colour kBannerTextColour{255, 100, 0};
inline constexpr char kBannerFace[] = "Arial";
inline constexpr int kBannerPointSize = 20;
inline constexpr bool kBannerBold = true;
inline constexpr Colour kBannerBandColour{0, 0, 0};

// How the banner is drawn: over its bitmap, or over a plain `fill`; and its text's colour.
struct BannerLook {
    bool bitmap;
    Colour fill;
    Colour text;

    bool operator==(const BannerLook&) const = default;
};

// The banner's look: orange on its bitmap's black band; with a high-contrast scheme on, the
// scheme's own `window` and `windowText` colours and no bitmap, as such a scheme asks of every
// program: its user reads only the colours it chose.
BannerLook BannerLookFor(bool highContrast, Colour window, Colour windowText);

// Space kept on either side of a text that had to shrink to fit the banner.
inline constexpr int kBannerShrinkMargin = 8;

// The height in pixels of the banner font's character cell on a screen of `dpi` dots per inch
// (26 at 96).
int BannerCellHeight(int dpi);

// The size to draw a text at, given `widthAt(size)`, the text's width in pixels at a font size
// (in whatever unit the window's fonts take: a pixel size, a cell height). A text that fits
// `bannerWidth` at `fullSize` keeps it; a wider one would lose letters at both edges, so it takes
// the largest smaller size at which it fits with kBannerShrinkMargin on either side, and the
// smallest size tried (2) when none does.
int FitBannerTextSize(int fullSize, int bannerWidth, const std::function<int(int size)>& widthAt);

// The window menu's item that opens the file dialog, and that dialog's caption.
inline constexpr char kChoosePackageItem[] = "Choose Package\u2026";
inline constexpr char kChoosePackageCaption[] = "Choose Package";
// The window menu's item that saves the diagnostics bundle into the user's Downloads folder, and
// the caption of the message that says where it went or why it did not.
inline constexpr char kSaveDiagnosticsItem[] = "Save Diagnostics\u2026";
inline constexpr char kSaveDiagnosticsCaption[] = "Save Diagnostics";
// "Diagnostics saved to ~/Downloads/orvikflasher-diagnostics-20270102-053000.zip.": on Linux the
// home folder written as `~`, as the bundle writes it; on Windows the path whole.
std::string DiagnosticsSavedText(const std::filesystem::path& bundle);
// "Cannot save the diagnostics to PATH: Permission denied.": the platform's text of `error`.
std::string DiagnosticsFailedText(const std::filesystem::path& bundle, int error);

// The banner's text when the user gives a folder where a package belongs (a drop, the command
// line): the package stays as it was.
inline constexpr char kTextFolderNoPackage[] = "A folder is not a package.";

// One choice of the file dialog's filter: what it is called and its patterns, separated by
// spaces (packages are named in either case).
struct FileFilter {
    std::string_view name;
    std::string_view patterns;
};
inline constexpr FileFilter kPackageFilters[] = {{"Firmware packages", "*.PKG *.pkg"},
                                                 {"All files", "*"}};

// Where the file dialog starts: `lastChosen`, the folder of the last package chosen in it, while
// that is still a folder, else the user's `downloads` folder.
std::filesystem::path PackageStartFolder(const std::filesystem::path& lastChosen,
                                         const std::filesystem::path& downloads);

} // namespace Dialog
