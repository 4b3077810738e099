#include "FlashJob.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

std::string ProgramPath() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

locale_t CLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

} // namespace

std::filesystem::path MakeProgramFolderPath(const QString& name) {
    std::string folder = std::filesystem::path(ProgramPath()).parent_path().string();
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
    // Non-blocking, so a FIFO in the package's place cannot hold the job in open().
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0)
        return {errno, 0};
    if (flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
        return {errno, 0};
    struct stat info {};
    if (fstat(file.Get(), &info) != 0)
        return {errno, 0};
    // Opening a directory, a FIFO or a device read-only succeeds here; a package must be a file.
    if (S_ISDIR(info.st_mode))
        return {EISDIR, 0};
    if (!S_ISREG(info.st_mode))
        return {EINVAL, 0};
    return {0, static_cast<std::uintmax_t>(info.st_size)};
}
