// The host calls on Windows: the program's path from its module, consoles through the console
// API, Ctrl-C and the console's other events through a console control handler.
#include <flow/HostFileOwner.h>
#include <flow/HostSystem.h>
#include <flow/HostWideText.h>

#include <io.h>
#include <windows.h>

#include <aclapi.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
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

// Ctrl-C and Ctrl-Break are taken once: a second one ends a program that is stuck, through the
// default handler.
std::atomic<bool> g_interruptTaken = false;

// Closing the console, sign-out and shutdown end the process as soon as the handler returns, and
// Windows waits some five seconds for it at most. The handler holds the process until the
// catcher ends, which is after the upload has stopped and the cooler is closed, then leaves the
// tool a moment to end on its own with its exit code.
constexpr DWORD kHoldUntilStoppedMs = 4000;
constexpr DWORD kLeaveToEndMs = 500;

// Set while no catcher lives; made once for the process and never closed, so that a handler
// still running when the catcher ends never waits on a closed handle.
HANDLE CatcherEnded() {
    static const HANDLE ended = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    return ended;
}

bool EndsTheProcess(DWORD event) {
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    std::atomic<bool>* const flag = g_interruptFlag.load();
    if (flag == nullptr) {
        return FALSE;
    }
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        if (g_interruptTaken.exchange(true)) {
            return FALSE;
        }
        flag->store(true);
        return TRUE;
    }
    if (!EndsTheProcess(event)) {
        return FALSE;
    }
    flag->store(true);
    if (WaitForSingleObject(CatcherEnded(), kHoldUntilStoppedMs) == WAIT_OBJECT_0) {
        Sleep(kLeaveToEndMs);
    }
    return TRUE;
}

// Windows tells a console program that has loaded user32.dll (hid.dll and SetupAPI load it) of
// sign-out and shutdown through WM_QUERYENDSESSION and WM_ENDSESSION to its top-level windows,
// not through console events: while a catcher lives, a hidden window on a thread of its own takes
// them and holds the session's end as the handler holds the console's.
constexpr wchar_t kSessionWindowClass[] = L"OrvikFlash.SessionEnd";

LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        if (wParam != FALSE) {
            OnConsoleControl((lParam & ENDSESSION_LOGOFF) != 0 ? CTRL_LOGOFF_EVENT
                                                               : CTRL_SHUTDOWN_EVENT);
        }
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

class SessionEndWindow {
public:
    SessionEndWindow() {
        std::promise<HWND> made;
        std::future<HWND> window = made.get_future();
        thread_ = std::thread([made = std::move(made)]() mutable { Run(made); });
        window_ = window.get();
    }
    ~SessionEndWindow() {
        if (window_ != nullptr) {
            PostMessageW(window_, WM_CLOSE, 0, 0);
        }
        thread_.join();
    }
    SessionEndWindow(const SessionEndWindow&) = delete;
    SessionEndWindow& operator=(const SessionEndWindow&) = delete;

private:
    // Without a desktop (a service) there is no window, and no session's end to tell of.
    static void Run(std::promise<HWND>& made) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &OnSessionMessage;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kSessionWindowClass;
        RegisterClassExW(&windowClass);
        // A top-level window, hidden: a message-only one would hear no broadcast.
        HWND window = CreateWindowExW(0, kSessionWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                      nullptr, windowClass.hInstance, nullptr);
        made.set_value(window);
        if (window == nullptr) {
            return;
        }
        MSG message{};
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            DispatchMessageW(&message);
        }
    }

    std::thread thread_;
    HWND window_ = nullptr;
};

std::optional<SessionEndWindow> g_sessionWindow;

// Memory the security functions allocate with LocalAlloc.
struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

// ERROR_SUCCESS when the open file belongs to this process's user, ERROR_ACCESS_DENIED when it
// belongs to another, or the code of why its owner could not be read.
DWORD CheckOwner(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                         nullptr, nullptr, nullptr, &descriptor);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const std::unique_ptr<void, LocalFreer> descriptorFreer(descriptor);
    return IsThisUsersSid(owner) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

} // namespace

bool IsThisUsersSid(void* sid) {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        return false;
    }
    const std::unique_ptr<void, decltype(&CloseHandle)> tokenCloser(token, &CloseHandle);
    bool found = false;
    for (const TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
        DWORD size = 0;
        GetTokenInformation(token, which, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (size == 0 || GetTokenInformation(token, which, buffer.data(), size, &size) == 0) {
            continue;
        }
        const PSID own = which == TokenUser
                             ? reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid
                             : reinterpret_cast<const TOKEN_OWNER*>(buffer.data())->Owner;
        found = found || EqualSid(sid, own) != 0;
    }
    return found;
}

std::string ProgramPath() {
    if (g_programOverride.empty()) {
        return ModulePath();
    }
    std::error_code error;
    return std::filesystem::exists(PathFromUtf8(g_programOverride), error) ? g_programOverride
                                                                           : std::string();
}

void SetProgramLink(const std::string& link) {
    g_programOverride = link;
}

OpenError ClassifyOpenError(int error) {
    if (error == ERROR_ACCESS_DENIED) {
        return OpenError::Permission;
    }
    return error == ERROR_SHARING_VIOLATION || error == ERROR_BUSY || error == ERROR_LOCK_VIOLATION
               ? OpenError::Busy
               : OpenError::Other;
}

const char* PermissionAdvice() {
    // Windows has no access rules of ours to install: a HID device it refuses is held by another
    // program that opened it without sharing.
    return "close the other program that holds the cooler and try again";
}

const char* BusyCause(int error) {
    // The transport's lock of a cooler that a program of another user holds.
    return error == ERROR_LOCK_VIOLATION
               ? "the cooler's lock belongs to a program of another Windows user"
               : "another program holds it";
}

bool IsTerminal(std::FILE* stream) {
    // _isatty also holds for NUL and serial ports; only a console has a console mode.
    DWORD mode = 0;
    return _isatty(_fileno(stream)) != 0 && GetConsoleMode(ConsoleOf(stream), &mode) != 0;
}

int TerminalColumns(std::FILE* stream) {
    return TerminalSizeOf(stream).columns;
}

TerminalSize TerminalSizeOf(std::FILE* stream) {
    // The console's window, not its buffer: the buffer is as tall as the scrollback.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(ConsoleOf(stream), &info) == 0) {
        return {};
    }
    return {info.srWindow.Right - info.srWindow.Left + 1,
            info.srWindow.Bottom - info.srWindow.Top + 1};
}

InterruptCatcher::InterruptCatcher(std::atomic<bool>& flag) {
    g_interruptTaken = false;
    ResetEvent(CatcherEnded());
    g_interruptFlag = &flag;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    try {
        g_sessionWindow.emplace();
    } catch (const std::system_error&) {
        // No thread for the window: the console's own events still reach the handler.
    }
}

InterruptCatcher::~InterruptCatcher() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    g_interruptFlag = nullptr;
    SetEvent(CatcherEnded());
    // After the event: a session's end the window holds is let go first.
    g_sessionWindow.reset();
}

int HandleConsoleEvent(unsigned long event) {
    return OnConsoleControl(event);
}

ConsoleSession::ConsoleSession() {
    // Standard output and standard error of a console share its screen buffer and its mode.
    for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE output = GetStdHandle(which);
        DWORD mode = 0;
        if (output == nullptr || output == INVALID_HANDLE_VALUE ||
            GetConsoleMode(output, &mode) == 0) {
            continue;
        }
        if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
            // Consoles before Windows 10 refuse the mode; they get the bar without escapes.
            escapes_ = SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
            if (escapes_) {
                console_ = reinterpret_cast<std::intptr_t>(output);
                mode_ = mode;
            }
        }
        break;
    }
    // 0 without a console: a pipe or a file gets the tool's UTF-8 as it is.
    const UINT codePage = GetConsoleOutputCP();
    if (codePage != 0 && codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) {
        codePage_ = codePage;
    }
}

ConsoleSession::~ConsoleSession() {
    if (console_ != -1) {
        SetConsoleMode(reinterpret_cast<HANDLE>(console_), mode_);
    }
    if (codePage_ != 0) {
        SetConsoleOutputCP(codePage_);
    }
}

WriteFailuresReturned::WriteFailuresReturned() = default;

WriteFailuresReturned::~WriteFailuresReturned() = default;

void OutputFile::Release() {
    if (handle_ != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = -1;
    }
}

namespace {

// The reparse point itself is opened rather than followed, so that a link in the file's place is
// seen and refused; a file that was there already is kept only once it is found to be a regular
// file of this user's, as on Linux. `access` is GENERIC_WRITE, or FILE_APPEND_DATA for a file
// that is only appended to; `size` is the file's size as it was found.
HANDLE OpenOwnFile(const std::filesystem::path& path, DWORD access, std::uint64_t& size,
                   int& error) {
    const HANDLE handle =
        CreateFileW(path.c_str(), access | READ_CONTROL | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        return INVALID_HANDLE_VALUE;
    }
    // A file this open created is the user's whoever Windows names its owner.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD owner = ERROR_SUCCESS;
    // A pipe or a device (NUL, CON) in the file's place is no file to keep.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        error = ERROR_INVALID_PARAMETER;
    } else if (GetFileInformationByHandle(handle, &info) == 0) {
        error = static_cast<int>(GetLastError());
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error = ERROR_ACCESS_DENIED;
    } else if (existed && (owner = CheckOwner(handle)) != ERROR_SUCCESS) {
        error = static_cast<int>(owner);
    } else {
        size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
        return handle;
    }
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
}

} // namespace

OutputFile OutputFile::Create(const std::filesystem::path& path, int& error) {
    std::uint64_t size = 0;
    const HANDLE handle = OpenOwnFile(path, GENERIC_WRITE, size, error);
    if (handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    OutputFile file(reinterpret_cast<std::intptr_t>(handle));
    if (SetEndOfFile(handle) == 0) {
        error = static_cast<int>(GetLastError());
        return {};
    }
    return file;
}

OutputFile OutputFile::Append(const std::filesystem::path& path, bool& empty, int& error) {
    std::uint64_t size = 0;
    const HANDLE handle = OpenOwnFile(path, FILE_APPEND_DATA, size, error);
    if (handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    empty = size == 0;
    return OutputFile(reinterpret_cast<std::intptr_t>(handle));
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

namespace {

// The volume serial number and file ID of what `path` names, links followed; opened for no
// access at all, so that neither a lock of another program nor a sharing mode stands in the way,
// and with backup semantics, so that a folder opens too.
std::optional<BY_HANDLE_FILE_INFORMATION> FileIdentity(const std::filesystem::path& path) {
    const HANDLE opened =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const std::unique_ptr<void, decltype(&CloseHandle)> file(opened, &CloseHandle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file.get(), &info) == 0) {
        return std::nullopt;
    }
    return info;
}

} // namespace

namespace {
std::filesystem::path FolderFromEnvironment(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value != nullptr && value[0] != L'\0' ? std::filesystem::path(value)
                                                 : std::filesystem::path();
}
} // namespace

std::filesystem::path HomeFolder() {
    return FolderFromEnvironment(L"USERPROFILE");
}

std::filesystem::path DownloadsFolder() {
    PWSTR folder = nullptr;
    std::filesystem::path downloads;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &folder))) {
        downloads = folder;
    }
    CoTaskMemFree(folder);
    return downloads;
}

std::filesystem::path LogFolder() {
    const std::filesystem::path local = FolderFromEnvironment(L"LOCALAPPDATA");
    return local.empty() ? local : local / L"OrvikFlasher" / L"logs";
}

std::string SystemText() {
    // GetVersionEx answers as the manifest allows; ntdll's RtlGetVersion tells the real one.
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto get = ntdll != nullptr ? reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
                                            GetProcAddress(ntdll, "RtlGetVersion")))
                                      : nullptr;
    if (get == nullptr || get(&version) != 0) {
        return "windows: unknown\n";
    }
    std::string text = "windows: " + std::to_string(version.dwMajorVersion) + "." +
                       std::to_string(version.dwMinorVersion) + " build " +
                       std::to_string(version.dwBuildNumber) + "\n";
    using WineVersion = const char*(CDECL*)();
    if (const auto wine = ntdll != nullptr ? reinterpret_cast<WineVersion>(reinterpret_cast<void*>(
                                                 GetProcAddress(ntdll, "wine_get_version")))
                                           : nullptr) {
        text += std::string("wine: ") + wine() + "\n";
    }
    return text;
}

std::string DeviceAccessText(const std::vector<std::string>&) {
    return {};
}

bool SameFile(const std::filesystem::path& first, const std::filesystem::path& second) {
    const std::optional<BY_HANDLE_FILE_INFORMATION> one = FileIdentity(first);
    const std::optional<BY_HANDLE_FILE_INFORMATION> other = FileIdentity(second);
    return one && other && one->dwVolumeSerialNumber == other->dwVolumeSerialNumber &&
           one->nFileIndexHigh == other->nFileIndexHigh &&
           one->nFileIndexLow == other->nFileIndexLow;
}

std::vector<std::uint8_t> ReportDescriptor(const std::string&) {
    return {};
}

namespace {

unsigned long SystemExecutionState(unsigned long state) {
    return SetThreadExecutionState(state);
}

// Set by a test in place of the system's call.
std::atomic<ExecutionStateCall> g_executionState = &SystemExecutionState;

} // namespace

void SetExecutionStateCall(ExecutionStateCall call) {
    g_executionState = call != nullptr ? call : &SystemExecutionState;
}

// Windows asks no name or reason for the state; a logoff is answered by the window
// (WM_QUERYENDSESSION). The lock keeps the state it replaced, which is never 0.
PowerLock PowerLock::Take(const std::string&, const std::string&) {
    PowerLock lock;
    const unsigned long before = g_executionState.load()(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    if (before == 0) {
        lock.refusal_ = "SetThreadExecutionState failed, error " + std::to_string(GetLastError());
        return lock;
    }
    lock.handle_ = static_cast<std::intptr_t>(before);
    return lock;
}

// A state the thread held without ES_CONTINUOUS lasted only for its call: ES_CONTINUOUS alone
// clears the lock's.
void PowerLock::Release() {
    if (handle_ < 0) {
        return;
    }
    const auto before = static_cast<unsigned long>(std::exchange(handle_, -1));
    g_executionState.load()((before & ES_CONTINUOUS) != 0 ? before : ES_CONTINUOUS);
}

} // namespace Host
