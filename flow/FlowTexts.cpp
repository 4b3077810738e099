#include <flow/FlowTexts.h>

#include <cooler/Cooler.h>

#include <string_view>

namespace Flow {

std::string FlashPromptText(const std::string& versionText) {
    return "Flash firmware " + versionText + " to " + Cooler::NewestFirmwareText();
}

std::string InstalledText(const std::string& versionText) {
    return "The cooler now runs " + versionText + ": the package was installed.";
}

std::string NotInstalledText(const std::string& versionText) {
    return "The cooler came back with " + versionText + ": the package was not installed.";
}

std::string StillRunsText(const std::string& versionText) {
    return "The cooler still runs " + versionText + ": the package was not installed.";
}

std::string OpenFailedText(int error) {
    std::string_view text = Cooler::OpenFailedText;
    text.remove_suffix(1); // its full stop
    // std::to_string has no locale-dependent form, so the text reads the same in every locale.
    return std::string(text) + ", Error: " + std::to_string(error) + ".";
}

} // namespace Flow
