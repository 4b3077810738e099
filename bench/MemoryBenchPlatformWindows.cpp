/*
 * Runs child programs on this process's standard handles and reports its peak memory and program
 * path through the Windows API. RunProgram quotes the arguments into one command line, starts the
 * child and polls for its end. The console handler sets a flag, which RunProgram checks before the
 * start and between polls.
 */
#include "MemoryBenchPlatform.h"

#include <windows.h>

#include <psapi.h>

#include <atomic>

namespace Bench {

namespace {

std::atomic<bool> g_interrupted{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD /*event*/) {
    g_interrupted = true;
    // TRUE marks the event as handled, so the default handler, which would end the process, does
    // not run.
    return TRUE;
}

std::wstring Wide(const std::string& text) {
    // MultiByteToWideChar fails on a length of zero, so an empty text is answered here.
    if (text.empty()) {
        return {};
    }
    const int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// One argument of a command line as the C runtime splits it again: in quotes, with the
// backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows their meaning: \" becomes \\\"
        // (2 * 1 + 1 backslashes, then the quote), while the one in C:\dir stays single.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(2 * backslashes, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

// The standard handle for the child to share; it must be inheritable for that.
HANDLE Shared(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    return handle;
}

} // namespace

std::uint64_t PeakResidentBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        return 0;
    }
    return counters.PeakWorkingSetSize;
}

std::filesystem::path OwnProgram() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        // A path that does not fit is cut off and the buffer's full size returned, so only a
        // smaller length means a whole path. Otherwise the buffer doubles, from 260 to 520 and on.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::wstring commandLine = Quoted(program.native());
    for (const std::string& argument : arguments) {
        commandLine += L' ' + Quoted(Wide(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = Shared(STD_INPUT_HANDLE);
    startup.hStdOutput = Shared(STD_OUTPUT_HANDLE);
    startup.hStdError = Shared(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    if (g_interrupted || !CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr,
                                         TRUE, 0, nullptr, nullptr, &startup, &child)) {
        return -1;
    }
    CloseHandle(child.hThread);
    bool ended = false;
    // Waking every 100 ms bounds how long an interrupt goes unnoticed. After terminating the child
    // the loop still waits until it has ended.
    while (WaitForSingleObject(child.hProcess, 100) == WAIT_TIMEOUT) {
        if (g_interrupted && !ended) {
            TerminateProcess(child.hProcess, ERROR_CANCELLED);
            ended = true;
        }
    }
    DWORD code = 0;
    const bool known = GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    return known ? static_cast<int>(code) : -1;
}

void CatchInterrupts() {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool Interrupted() {
    return g_interrupted;
}

} // namespace Bench
