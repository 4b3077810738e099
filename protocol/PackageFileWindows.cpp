// The package file on Windows: CreateFileW sharing nothing, GetFileSizeEx and ReadFile.
#include <cooler/PackageFile.h>

#include <windows.h>

#include <algorithm>

namespace Cooler {

namespace {

// ReadFile takes a DWORD count; larger reads go in pieces of this size.
constexpr std::size_t MaxReadPiece = DWORD{1} << 30;

HANDLE AsHandle(void* handle) {
    return static_cast<HANDLE>(handle);
}

// No sharing: while we hold the package nobody else opens it, and a package another program
// holds gives ERROR_SHARING_VIOLATION. Without FILE_FLAG_BACKUP_SEMANTICS a directory does not
// open (ERROR_ACCESS_DENIED), so only files and devices get past this.
HANDLE OpenExclusively(const std::filesystem::path& path) {
    return ::CreateFileW(path.c_str(), GENERIC_READ, 0 /* no sharing */, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

PackageFile::PackageFile(const std::filesystem::path& path) {
    const HANDLE handle = OpenExclusively(path);
    if (handle == INVALID_HANDLE_VALUE) {
        m_error = static_cast<int>(::GetLastError());
        return;
    }
    m_handle = handle;
    LARGE_INTEGER size{};
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        // A device such as NUL or CON, or a pipe: no file to send, and reading a console would
        // wait for input.
        m_error = ERROR_INVALID_PARAMETER;
    } else if (!::GetFileSizeEx(handle, &size)) {
        m_error = static_cast<int>(::GetLastError());
    } else {
        m_size = static_cast<std::uintmax_t>(size.QuadPart);
    }
}

PackageFile::PackageFile(ShareTag, const PackageFile& held)
    : m_error(held.m_error), m_lockError(held.m_lockError), m_size(held.m_size) {
    if (m_error != 0) {
        return;
    }
    // A duplicate is the same open that shares nothing, so the package stays held.
    const HANDLE process = ::GetCurrentProcess();
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(process, AsHandle(held.m_handle), process, &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        m_error = static_cast<int>(::GetLastError());
        return;
    }
    m_handle = copy;
}

PackageFile::~PackageFile() {
    if (m_handle != nullptr) {
        ::CloseHandle(AsHandle(m_handle));
    }
}

bool PackageFile::ReadExactly(unsigned char* buffer, std::size_t length) {
    if (!IsOpen()) {
        return false;
    }
    std::size_t done = 0;
    while (done < length) {
        const auto piece = static_cast<DWORD>(std::min(length - done, MaxReadPiece));
        DWORD got = 0;
        // Positioned: readers of one open file each keep their own place.
        OVERLAPPED at{};
        const std::uintmax_t offset = m_offset + done;
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        if (!::ReadFile(AsHandle(m_handle), buffer + done, piece, &got, &at)) {
            m_error = static_cast<int>(::GetLastError());
            return false;
        }
        if (got == 0) {
            m_error = ERROR_HANDLE_EOF;
            return false;
        }
        done += got;
    }
    m_offset += length;
    return true;
}

std::string PackageNameForCooler(const std::filesystem::path& path) {
    const std::wstring wide = path.filename().native();
    // A file name has at most 255 characters, so the lengths fit an int.
    const int wideLength = static_cast<int>(wide.size());
    const int length =
        ::WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return {};
    }
    std::string name(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, name.data(), length, nullptr,
                          nullptr);
    return name;
}

} // namespace Cooler
