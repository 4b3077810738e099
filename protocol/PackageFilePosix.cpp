// The package file on Linux: open(2) without blocking, an exclusive flock, fstat and read.
#include <cooler/PackageFile.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Cooler {

namespace {

// The package was opened but is no file we can send.
int NotAFileError(mode_t mode) {
    return S_ISDIR(mode) ? EISDIR : EINVAL;
}

} // namespace

PackageFile::PackageFile(const std::filesystem::path& path) {
    // Non-blocking, so a FIFO in the package's place cannot hold us in open().
    m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    if (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        // Another holder keeps us out. Any other failure says the file system cannot lock (NFS
        // gives EBADF for a read-only descriptor, ENOLCK without its lock daemon): such a
        // package is still sent, unlocked.
        if (errno == EWOULDBLOCK) {
            m_error = errno;
            return;
        }
        m_lockError = errno;
    }
    struct stat info {};
    if (fstat(m_fd, &info) != 0) {
        m_error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        m_error = NotAFileError(info.st_mode);
    } else {
        m_size = static_cast<std::uintmax_t>(info.st_size);
    }
}

PackageFile::PackageFile(ShareTag, const PackageFile& held)
    : m_error(held.m_error), m_lockError(held.m_lockError), m_size(held.m_size) {
    if (m_error != 0) {
        return;
    }
    // A duplicate shares the open file and with it the flock.
    m_fd = fcntl(held.m_fd, F_DUPFD_CLOEXEC, 0);
    if (m_fd < 0) {
        m_error = errno;
    }
}

PackageFile::~PackageFile() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool PackageFile::ReadExactly(unsigned char* buffer, std::size_t length) {
    if (!IsOpen()) {
        return false;
    }
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got =
            pread(m_fd, buffer + done, length - done, static_cast<off_t>(m_offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            m_error = got < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    m_offset += length;
    return true;
}

std::string PackageNameForCooler(const std::filesystem::path& path) {
    return path.filename().native();
}

} // namespace Cooler
