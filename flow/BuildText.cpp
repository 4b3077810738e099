/*
 * Joins program name, version, compiler, platform and commit into one line; clang is asked for
 * first, since it defines __GNUC__ as well.
 */
#include <flow/Diagnostics.h>

#include "BuildCommit.h"

namespace Flow {

std::string BuildText(std::string_view program) {
    std::string text = std::string(program) + " " + ORVIK_VERSION_TEXT;
#if defined(__clang__)
    text += ", built with clang " __clang_version__;
#elif defined(__GNUC__)
    text += ", built with GCC " __VERSION__;
#endif
#if defined(_WIN32)
    text += " for Windows";
#else
    text += " for Linux";
#endif
    return text + ", commit " ORVIK_COMMIT;
}

} // namespace Flow
