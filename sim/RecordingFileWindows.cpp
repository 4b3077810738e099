// The recording's file on Windows: CreateFileW, which opens no folder and does not wait for a
// pipe's server, GetFileType, GetFileSizeEx and ReadFile.
#include "RecordingFile.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

namespace OrvikSim {

namespace {

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::string ErrorText(DWORD error) {
    return std::system_category().message(static_cast<int>(error));
}

// Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open; its attributes say what it is.
std::string OpenFailure(const std::filesystem::path& path, DWORD error) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "it is a folder";
    }
    return ErrorText(error);
}

std::string NotARecording(HANDLE handle) {
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        // A pipe, or a device such as CON, whose reads would wait for input.
        return "it is not a regular file";
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle, &size)) {
        return ErrorText(::GetLastError());
    }
    return size.QuadPart == 0 ? "it is empty" : "";
}

} // namespace

RecordingFile::RecordingFile(const std::string& path) {
    const std::filesystem::path file(path);
    const HANDLE handle =
        ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        problem_ = OpenFailure(file, ::GetLastError());
        return;
    }
    problem_ = NotARecording(handle);
    if (!problem_.empty()) {
        ::CloseHandle(handle);
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
}

RecordingFile::~RecordingFile() {
    if (handle_ != NoHandle) {
        ::CloseHandle(AsHandle(handle_));
    }
}

std::size_t RecordingFile::ReadSome() {
    DWORD got = 0;
    if (!::ReadFile(AsHandle(handle_), buffer_.data(), static_cast<DWORD>(buffer_.size()), &got,
                    nullptr)) {
        problem_ = ErrorText(::GetLastError());
        return 0;
    }
    return got;
}

} // namespace OrvikSim
