// A firmware package opened the way both the flash job's check and the upload need it. Each
// platform has its own implementation: PackageFilePosix.cpp and PackageFileWindows.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace Cooler {

// Opened read-only and held exclusively: another program that holds the file keeps us out, and
// we keep it out while the package is open. Only regular files open. On Linux the hold is an
// exclusive flock, which binds the programs that lock the file too; on Windows it is an open that
// shares nothing, which binds every program.
class PackageFile {
public:
    explicit PackageFile(const std::filesystem::path& path);
    // Another reader of the package `held` opened, for an upload beside the others: the same
    // open file, hold and size, with a read position of its own from the start, so that several
    // coolers are sent one package that stays held while any of its readers is open. A `held`
    // that did not open gives a reader with its error; one whose descriptor cannot be
    // duplicated, a reader with the platform's error code of that.
    struct ShareTag {};
    PackageFile(ShareTag, const PackageFile& held);
    ~PackageFile();
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    // Open and readable so far: a failed read also ends it.
    bool IsOpen() const { return m_error == 0; }
    // The platform's error code of the failed open; 0 once open. Linux: EWOULDBLOCK for a file
    // another program has locked, EISDIR for a directory, EINVAL for any other file that is not
    // a regular one. Windows: ERROR_SHARING_VIOLATION for a file another program holds open,
    // ERROR_ACCESS_DENIED for a directory (as CreateFileW gives it), ERROR_INVALID_PARAMETER for
    // a device such as NUL.
    int Error() const { return m_error; }
    // Why the package is open without its exclusive hold: the platform's error code of the lock
    // that failed for another reason than another holder (a file system that cannot lock, such
    // as NFS without its lock daemon); 0 when it is held. Always 0 on Windows.
    int LockError() const { return m_lockError; }
    // The size when the package was opened: what the checks and the upload go by, however the
    // file changes afterwards.
    std::uintmax_t Size() const { return m_size; }
    // Reads the next `length` bytes; false on a read error or an early end (EIO on Linux,
    // ERROR_HANDLE_EOF on Windows), with Error() set.
    bool ReadExactly(unsigned char* buffer, std::size_t length);

private:
#if defined(_WIN32)
    void* m_handle = nullptr; // the file's HANDLE; null while none is open
#else
    int m_fd = -1;
#endif
    int m_error = 0;
    int m_lockError = 0;
    std::uintmax_t m_size = 0;
    // Where the next read starts: reads are positioned, so readers of one file do not move
    // each other.
    std::uintmax_t m_offset = 0;
};

// The name of the package at `path` as the cooler stores it: the file name's bytes on Linux,
// already in the locale's encoding; on Windows the file name in the ANSI code page, where a
// character the code page lacks becomes its closest match or '?'.
std::string PackageNameForCooler(const std::filesystem::path& path);

} // namespace Cooler
