// A firmware package opened the way both the flash job's check and the upload need it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

// Opened read-only and held exclusively: another program that holds the file keeps us out, and
// we keep it out while the package is open. Only regular files open.
class PackageFile {
public:
    explicit PackageFile(const std::filesystem::path& path);
    ~PackageFile();
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    bool IsOpen() const { return m_error == 0; }
    // The platform's error code of the failed open: EISDIR for a directory, EINVAL for any other
    // file that is not a regular one; 0 once open.
    int Error() const { return m_error; }
    std::uintmax_t Size() const { return m_size; }
    // Reads the next `length` bytes; false on a read error or an early end, with Error() set.
    bool ReadExactly(unsigned char* buffer, std::size_t length);

private:
    int m_fd = -1;
    int m_error = 0;
    std::uintmax_t m_size = 0;
};
