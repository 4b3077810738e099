#include "FlashJob.h"

#include <locale.h>

#include <cstdarg>
#include <cstdio>

namespace {

locale_t CLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

} // namespace

std::filesystem::path MakeProgramFolderPath(const QString& name) {
    return Flow::ProgramFolderPath(name.toStdString());
}

QString FormatText(const char* format, ...) {
    char buffer[kFormatTextLimit + 1];
    const locale_t previous = uselocale(CLocale());
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    uselocale(previous);
    return QString::fromUtf8(buffer);
}
