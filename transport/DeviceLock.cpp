#include "DeviceLock.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace NymFirmware::Platform {
namespace {

// A device belongs to the whole system, so the lock keeps off programs of other sessions and
// users too.
constexpr wchar_t NamePrefix[] = L"Global\\Quillon.DeviceLock.";

// The object's name for `path`. Interface paths are the same whatever their letters' case and
// object names take no backslashes, so the name holds the path case-folded, with slashes in
// their place. Empty when the path cannot be case-folded, with the code in GetLastError().
std::wstring ObjectName(const std::wstring& path) {
    if (path.size() > static_cast<std::size_t>(INT_MAX)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    const int length = static_cast<int>(path.size());
    // The invariant locale folds alike in every program, whatever its user's language.
    const int size = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, path.data(), length,
                                     nullptr, 0, nullptr, nullptr, 0);
    if (size <= 0) {
        return {};
    }
    std::wstring folded(static_cast<std::size_t>(size), L'\0');
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, path.data(), length, folded.data(),
                    size, nullptr, nullptr, 0);
    std::replace(folded.begin(), folded.end(), L'\\', L'/');
    return NamePrefix + folded;
}

} // namespace

DeviceLock::~DeviceLock() {
    Release();
}

DWORD DeviceLock::Acquire(const std::wstring& path) {
    Release();
    const std::wstring name = ObjectName(path);
    if (name.empty()) {
        return ::GetLastError();
    }
    ::SetLastError(ERROR_SUCCESS);
    const HANDLE object = ::CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD error = ::GetLastError();
    if (object != nullptr && error != ERROR_ALREADY_EXISTS) {
        object_ = object;
        return ERROR_SUCCESS;
    }
    if (object != nullptr) {
        ::CloseHandle(object);
    }
    if (error == ERROR_ALREADY_EXISTS) {
        return ERROR_SHARING_VIOLATION;
    }
    // A program of another user holds it: its object exists, but is not this user's to open.
    // The cause has a code of its own, so that the user hears whose the lock is.
    return error == ERROR_ACCESS_DENIED ? ERROR_LOCK_VIOLATION : error;
}

void DeviceLock::Release() {
    if (object_ != nullptr) {
        ::CloseHandle(std::exchange(object_, nullptr));
    }
}

} // namespace NymFirmware::Platform
