#include "PlatformFiles.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace CoolerTest {

ForeignHold::ForeignHold(const std::filesystem::path& path) {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    if (handle != INVALID_HANDLE_VALUE) {
        handle_ = handle;
    }
}

ForeignHold::~ForeignHold() {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
    }
}

bool OthersAreKeptOut(const std::filesystem::path& path) {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// No FIFO: Windows keeps its named pipes in a namespace of their own, never in a folder. A device
// path stands in for a file that is no regular one.
std::vector<UnopenablePackage> UnopenablePackages(const std::filesystem::path& dir,
                                                  const std::filesystem::path& held) {
    std::filesystem::create_directory(dir / "ITEPKG03.PKG");
    return {{dir / "MISSING.PKG", ERROR_FILE_NOT_FOUND},
            {dir / "ITEPKG03.PKG", ERROR_ACCESS_DENIED},
            {L"\\\\.\\NUL", ERROR_INVALID_PARAMETER},
            {held, ERROR_SHARING_VIOLATION}};
}

} // namespace CoolerTest
