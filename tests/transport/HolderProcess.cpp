#include "HolderProcess.h"

#include <string>
#include <utility>
#include <vector>

namespace {

// device_lock_holder.exe in this test program's folder.
std::wstring HolderPath() {
    std::vector<wchar_t> buffer(32768);
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::wstring path(buffer.data(), length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"device_lock_holder.exe";
}

void CloseIfOpen(HANDLE& handle) {
    if (handle != nullptr) {
        ::CloseHandle(std::exchange(handle, nullptr));
    }
}

// A pipe whose end `theirs` the holder inherits, and whose end `ours` stays in this process.
bool PipeTo(HANDLE& theirs, HANDLE& ours, bool theyRead) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const bool made = theyRead ? ::CreatePipe(&theirs, &ours, &inheritable, 0)
                               : ::CreatePipe(&ours, &theirs, &inheritable, 0);
    return made && ::SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
}

} // namespace

HolderProcess::HolderProcess(const wchar_t* mode, const std::wstring& path) {
    HANDLE childInput = nullptr;
    HANDLE childOutput = nullptr;
    if (!PipeTo(childInput, input_, true) || !PipeTo(childOutput, output_, false)) {
        CloseIfOpen(childInput);
        CloseIfOpen(childOutput);
        return;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childOutput;
    std::wstring commandLine = L"\"" + HolderPath() + L"\" " + mode + L" \"" + path + L"\"";
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process_)) {
        process_ = PROCESS_INFORMATION{};
    }
    // The holder has its own copies now; with these closed, its output ends when it exits.
    ::CloseHandle(childInput);
    ::CloseHandle(childOutput);
}

HolderProcess::~HolderProcess() {
    Release();
    CloseIfOpen(output_);
}

std::optional<DWORD> HolderProcess::Outcome() {
    std::string line;
    char c = 0;
    DWORD read = 0;
    while (process_.hProcess != nullptr && line.find('\n') == std::string::npos &&
           ::ReadFile(output_, &c, 1, &read, nullptr) && read == 1) {
        line += c;
    }
    if (line.empty() || line.back() != '\n') {
        return std::nullopt;
    }
    return static_cast<DWORD>(std::stoul(line));
}

void HolderProcess::Release() {
    CloseIfOpen(input_);
    WaitForExit();
}

void HolderProcess::Kill() {
    if (process_.hProcess != nullptr) {
        ::TerminateProcess(process_.hProcess, 9);
    }
    WaitForExit();
}

// The system has closed the holder's handles once its process has ended. A holder that does not
// end when asked is ended, so that a failing test does not hang.
void HolderProcess::WaitForExit() {
    if (process_.hProcess != nullptr &&
        ::WaitForSingleObject(process_.hProcess, 60000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process_.hProcess, 9);
        ::WaitForSingleObject(process_.hProcess, INFINITE);
    }
    CloseIfOpen(process_.hProcess);
    CloseIfOpen(process_.hThread);
}
