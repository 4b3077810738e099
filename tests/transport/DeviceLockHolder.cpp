// Another program that holds a device, for the tests of the device lock across processes. It takes
// the lock of PATH (`lock`) or opens PATH through the native backend (`open`), writes the code of
// the outcome to standard output (0: it holds the device) and, when it holds, keeps the hold until
// its standard input ends.
// Usage: device_lock_holder lock|open PATH
#include "DeviceLock.h"
#include <quillon/QuillonPlatform.h>

#include <cstdio>
#include <string>

namespace {

using NymFirmware::Platform::DeviceLock;
using NymFirmware::Platform::NativeHidBackend;

std::string ToUtf8(const std::wstring& text) {
    const int length = static_cast<int>(text.size());
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

void WaitForEndOfInput() {
    char byte = 0;
    DWORD read = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &read, nullptr) && read != 0) {
    }
}

int Report(DWORD code) {
    std::printf("%lu\n", code);
    std::fflush(stdout);
    return code == ERROR_SUCCESS ? 0 : 1;
}

int HoldLock(const std::wstring& path) {
    DeviceLock lock;
    const int result = Report(lock.Acquire(path));
    if (result == 0) {
        WaitForEndOfInput();
    }
    return result;
}

int HoldOpen(const std::wstring& path) {
    auto& backend = NativeHidBackend();
    auto* holder = dynamic_cast<NymFirmware::Platform::HidHolder*>(&backend);
    const NymFirmware::HANDLE device = backend.Open(ToUtf8(path));
    const bool held = device != nullptr && holder != nullptr && holder->Hold(device);
    const int result = Report(held ? ERROR_SUCCESS : backend.LastError());
    if (held) {
        WaitForEndOfInput();
    }
    if (device != nullptr) {
        backend.Close(device);
    }
    return result;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        return 2;
    }
    const std::wstring mode = argv[1];
    if (mode == L"lock") {
        return HoldLock(argv[2]);
    }
    return mode == L"open" ? HoldOpen(argv[2]) : 2;
}
