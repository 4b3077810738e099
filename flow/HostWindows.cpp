// The host calls on Windows: the program's path from its module, consoles through the console
// API, Ctrl-C through a console control handler.
#include <flow/HostSystem.h>
#include <flow/HostWideText.h>

#include <io.h>
#include <windows.h>

#include <vector>

namespace Host {
namespace {

// Set by a test in place of the module's own path.
std::string g_programOverride;

// The handler runs on a thread of its own, which Windows starts for each console event.
std::atomic<std::atomic<bool>*> g_interruptFlag = nullptr;

std::string ModulePath() {
    // A path may be longer than MAX_PATH; the buffer grows until the path fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            return Utf8FromUtf16(std::wstring_view(buffer.data(), length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

HANDLE ConsoleOf(std::FILE* stream) {
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    return handle == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

// The handler lasts for one Ctrl-C: it takes itself out, so a second one ends a program that is
// stuck, through the default handler.
BOOL WINAPI OnConsoleControl(DWORD event) {
    std::atomic<bool>* const flag = g_interruptFlag.load();
    if (event != CTRL_C_EVENT || flag == nullptr) {
        return FALSE;
    }
    flag->store(true);
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    return TRUE;
}

} // namespace

std::string ProgramPath() {
    if (g_programOverride.empty()) {
        return ModulePath();
    }
    std::error_code error;
    return std::filesystem::exists(
               std::u8string(g_programOverride.begin(), g_programOverride.end()), error)
               ? g_programOverride
               : std::string();
}

void SetProgramLink(const std::string& link) {
    g_programOverride = link;
}

OpenError ClassifyOpenError(int error) {
    if (error == ERROR_ACCESS_DENIED) {
        return OpenError::Permission;
    }
    return error == ERROR_SHARING_VIOLATION || error == ERROR_BUSY ? OpenError::Busy
                                                                   : OpenError::Other;
}

const char* PermissionAdvice() {
    // Windows has no access rules of ours to install: a HID device it refuses is held by another
    // program that opened it without sharing.
    return "close the other program that holds the cooler and try again";
}

bool IsTerminal(std::FILE* stream) {
    // _isatty also holds for NUL and serial ports; only a console has a console mode.
    DWORD mode = 0;
    return _isatty(_fileno(stream)) != 0 && GetConsoleMode(ConsoleOf(stream), &mode) != 0;
}

int TerminalColumns(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(ConsoleOf(stream), &info) == 0) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

InterruptCatcher::InterruptCatcher(std::atomic<bool>& flag) {
    g_interruptFlag = &flag;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptCatcher::~InterruptCatcher() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    g_interruptFlag = nullptr;
}

void OutputFile::Release() {
    if (handle_ != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = -1;
    }
}

// The reparse point itself is opened rather than followed, so that a link in the file's place is
// seen and refused; the file is emptied only then.
OutputFile OutputFile::Create(const std::filesystem::path& path, int& error) {
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        return {};
    }
    OutputFile file(reinterpret_cast<std::intptr_t>(handle));
    // A pipe or a device (NUL, CON) in the file's place is no file to keep.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        error = ERROR_INVALID_PARAMETER;
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0) {
        error = static_cast<int>(GetLastError());
        return {};
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error = ERROR_ACCESS_DENIED;
        return {};
    }
    if (SetEndOfFile(handle) == 0) {
        error = static_cast<int>(GetLastError());
        return {};
    }
    return file;
}

bool OutputFile::IsOpen() const {
    return handle_ != -1;
}

int OutputFile::Write(std::string_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        if (WriteFile(reinterpret_cast<HANDLE>(handle_), text.data(),
                      static_cast<DWORD>(text.size()), &written, nullptr) == 0) {
            return static_cast<int>(GetLastError());
        }
        if (written == 0) {
            return ERROR_WRITE_FAULT;
        }
        text.remove_prefix(written);
    }
    return 0;
}

std::vector<std::uint8_t> ReportDescriptor(const std::string&) {
    return {};
}

// Windows' logoff is answered by its window (WM_QUERYENDSESSION), not by a lock of the job.
PowerLock PowerLock::Take(const std::string&, const std::string&) {
    return {};
}

void PowerLock::Release() {}

} // namespace Host
