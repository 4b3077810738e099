#include <flow/FlowTexts.h>

#include <cstdio>

namespace Flow {

std::string FlashPromptText(const std::string& versionText) {
    return "Flash firmware " + versionText + " to F1.6";
}

std::string OpenFailedText(int error) {
    // %d has no locale-dependent form, so the text reads the same in every locale.
    char text[sizeof kTextOpenFailed + 16];
    std::snprintf(text, sizeof text, kTextOpenFailed, error);
    return text;
}

} // namespace Flow
