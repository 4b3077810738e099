#include "FlashJob.h"

#include <PackageFile.h>

#include <locale.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>

namespace {

std::string g_programLink = "/proc/self/exe";

std::string ProgramPath() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink(g_programLink.c_str(), buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

locale_t CLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

} // namespace

void SetProgramLink(const std::string& link) {
    g_programLink = link;
}

std::filesystem::path MakeProgramFolderPath(const QString& name) {
    const std::string program = ProgramPath();
    // Without it the folder would read as the root, and a package there is not ours.
    if (program.empty())
        return {};
    std::string folder = std::filesystem::path(program).parent_path().string();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    const std::filesystem::path canonical =
        std::filesystem::path(folder + name.toStdString()).lexically_normal();
    std::error_code error;
    if (std::filesystem::is_directory(canonical, error) && !canonical.string().ends_with('/'))
        return canonical.string() + '/';
    return canonical;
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

PackageCheck CheckPackage(const std::filesystem::path& path) {
    const PackageFile file(path);
    return {file.Error(), file.Size()};
}
