// The host calls on Windows: the program's path from its module, consoles through the console
// API, Ctrl-C through a console control handler.
#include <flow/HostSystem.h>

#include <io.h>
#include <windows.h>

#include <vector>

namespace Host {
namespace {

// Set by a test in place of the module's own path.
std::string g_programOverride;

// The handler runs on a thread of its own, which Windows starts for each console event.
std::atomic<std::atomic<bool>*> g_interruptFlag = nullptr;

std::string ToUtf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                            size, nullptr, nullptr);
    }
    return utf8;
}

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
            return ToUtf8(std::wstring(buffer.data(), length));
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

} // namespace Host
