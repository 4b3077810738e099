// The few calls into the host system that the flows and the command-line tool make. One source
// file per platform implements all of them (HostLinux.cpp, HostWindows.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Host {

// A path as the program's texts carry it, UTF-8 on every platform (on Windows a path's own narrow
// string is in the code page), and back.
inline std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
inline std::filesystem::path PathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The full path of the running program's executable; empty when it cannot be read.
std::string ProgramPath();
// Where ProgramPath reads the path from, for tests; an empty `link` restores the default. On Linux
// a symbolic link to the program (by default /proc/self/exe). Windows has no such link, so there
// `link` is the program's path itself (by default the module's); a path that does not exist reads
// as a program path that cannot be read, as a missing link does on Linux.
void SetProgramLink(const std::string& link);

// What the transport's error code of a failed open says about the node.
enum class OpenError {
    Permission, // not the user's to open
    Busy,       // another program holds it
    Other,
};
OpenError ClassifyOpenError(int error);
// What a user can do about a cooler that is not theirs to open, as this platform has it: on
// Linux the udev rule or the plugdev group, on Windows closing the program that holds it.
const char* PermissionAdvice();
// Who holds a busy cooler (OpenError::Busy), for the log: another program, or on Windows a
// program of another Windows user, whose lock stays until that program lets the cooler go.
const char* BusyCause(int error);

// Whether `stream` writes to a terminal, and the terminal's width in columns (0 when unknown).
bool IsTerminal(std::FILE* stream);
int TerminalColumns(std::FILE* stream);
// The terminal's size as it is now, in columns and rows; 0 for what it does not tell.
struct TerminalSize {
    int columns = 0;
    int rows = 0;
};
TerminalSize TerminalSizeOf(std::FILE* stream);

// While it lives, the first Ctrl-C sets `flag` instead of ending the program; a second one ends
// it as usual. On Windows Ctrl-Break does as Ctrl-C, and closing the console, sign-out and
// shutdown set `flag` and hold the process, which Windows ends then, until the catcher ends;
// sign-out and shutdown heard through a hidden window too, as Windows tells them to a program
// that has loaded user32.dll.
class InterruptCatcher {
public:
    explicit InterruptCatcher(std::atomic<bool>& flag);
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;
};

#if defined(_WIN32)
// The console control handler an InterruptCatcher installs, called with a console event as
// Windows calls it; nonzero when the event was taken. Given here for the tests.
int HandleConsoleEvent(unsigned long event);
#endif

// While it lives, a write to a pipe whose reader has gone or beyond the file-size limit fails
// with its error (EPIPE, EFBIG) rather than ending the program by signal (SIGPIPE, SIGXFSZ), so
// that an upload in flight is not cut off by its output. Windows has no such signals.
class WriteFailuresReturned {
public:
    WriteFailuresReturned();
    ~WriteFailuresReturned();
    WriteFailuresReturned(const WriteFailuresReturned&) = delete;
    WriteFailuresReturned& operator=(const WriteFailuresReturned&) = delete;

private:
#if !defined(_WIN32)
    void (*previousPipe_)(int) = nullptr;
    void (*previousFileSize_)(int) = nullptr;
#endif
};

// A file that text is appended to, each piece handed to the system as it is written, so that
// what was written survives the program's crash.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { Release(); }
    OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
    OutputFile& operator=(OutputFile&& other) noexcept {
        if (this != &other) {
            Release();
            handle_ = std::exchange(other.handle_, -1);
        }
        return *this;
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates `path`, or empties it when it is the user's own regular file; a symbolic link in
    // its place, a file that is not a regular one (a FIFO, a device: refused without waiting on
    // it) or a file of another user is refused rather than written through. A file that does not
    // open has IsOpen() false, with the platform's error code in `error`. On Linux, under sudo,
    // the file is the invoking user's (SUDO_UID, SUDO_GID), as is one of theirs it empties. While
    // it is open the file is held as a package is (Cooler::PackageFile): a file another holds is
    // refused (EWOULDBLOCK, ERROR_SHARING_VIOLATION) before it is emptied, and no package opens
    // on it.
    static OutputFile Create(const std::filesystem::path& path, int& error);
    // Opens `path` to append to, on the same rules, without emptying it; `empty` tells whether
    // it held nothing yet (a new file, say). Under sudo it is given to the invoking user too. A
    // new file is readable as the umask allows, where Create's is the user's alone.
    static OutputFile Append(const std::filesystem::path& path, bool& empty, int& error);
    bool IsOpen() const;
    // 0 when the system took all of `text`; otherwise the platform's error code (a full disk:
    // ENOSPC, ERROR_DISK_FULL).
    int Write(std::string_view text);

private:
    explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
    void Release();

    std::intptr_t handle_ = -1;
};

// The folder the run logs go to: on Linux $XDG_STATE_HOME/orvikflasher (when it is an absolute
// path, else ~/.local/state/orvikflasher), on Windows %LOCALAPPDATA%\OrvikFlasher\logs. Empty
// when the environment names no such folder (no home, no local application data).
std::filesystem::path LogFolder();
// The user's home folder, which texts meant for others write as `~`; empty when unknown.
std::filesystem::path HomeFolder();
// The user's Downloads folder, where the windows save the diagnostics: on Linux as
// `xdg-user-dir DOWNLOAD` tells it (XDG_DOWNLOAD_DIR in $XDG_CONFIG_HOME/user-dirs.dirs, else
// ~/Downloads where that is a folder, else the home itself), on Windows the Downloads known
// folder (FOLDERID_Downloads). Empty when none is known.
std::filesystem::path DownloadsFolder();
#if !defined(_WIN32)
// The Downloads folder a user-dirs.dirs file names, `text` its contents: the last line
// XDG_DOWNLOAD_DIR="$HOME/..." or XDG_DOWNLOAD_DIR="/...", as xdg-user-dirs writes and reads it;
// empty when it names none, or names the home itself (xdg-user-dirs' way of saying "none").
std::filesystem::path DownloadsInUserDirs(std::string_view text, const std::filesystem::path& home);
#endif

// The system for a bug report: on Linux the release (/etc/os-release) and the kernel (uname),
// on Windows the version and build.
std::string SystemText();
// Who may open the coolers' `nodes`, for a bug report: on Linux whether the udev rule is
// installed and where, each node's owner, mode and ACL, whether the user is in plugdev. Empty on
// Windows, which has none of these.
std::string DeviceAccessText(const std::vector<std::string>& nodes);

// Whether `first` and `second` are one file however they are spelt, links followed: the same
// device and inode on Linux, the same volume serial number and file ID on Windows. False when
// either names nothing that can be looked at, such as a file yet to be created.
bool SameFile(const std::filesystem::path& first, const std::filesystem::path& second);

// The report descriptor of the HID device at `devicePath` as the kernel keeps it (Linux: from
// sysfs, for a /dev/hidrawN path); empty where it cannot be read, and always on Windows.
std::vector<std::uint8_t> ReportDescriptor(const std::string& devicePath);

// --- Holding off suspend and power-off ---

// How long taking a PowerLock waits for the system at most: a power manager that hangs must not
// hold the upload.
inline constexpr int PowerLockWaitMs = 1000;

// While it lives, a suspend or power-off asked for on the desktop waits. On Linux a logind
// inhibitor lock ("shutdown:sleep", mode "block") on the system bus (DBUS_SYSTEM_BUS_ADDRESS
// moves it). On Windows the taking thread's execution state (SetThreadExecutionState,
// ES_CONTINUOUS | ES_SYSTEM_REQUIRED), which keeps the system from sleeping while the user is
// away; the lock ends on the thread that took it, with the state that thread had before. A
// logoff Windows' window answers itself.
class PowerLock {
public:
    PowerLock() = default;
    ~PowerLock() { Release(); }
    PowerLock(PowerLock&& other) noexcept
        : handle_(std::exchange(other.handle_, -1)), refusal_(std::move(other.refusal_)) {}
    PowerLock& operator=(PowerLock&& other) noexcept {
        if (this != &other) {
            Release();
            handle_ = std::exchange(other.handle_, -1);
            refusal_ = std::move(other.refusal_);
        }
        return *this;
    }
    PowerLock(const PowerLock&) = delete;
    PowerLock& operator=(const PowerLock&) = delete;

    // Asks for the lock in the name of `who`, with `why` for the user who wants to power off.
    static PowerLock Take(const std::string& who, const std::string& why);
    bool Held() const { return handle_ >= 0; }
    // Why the lock is not held, for the log; empty when it is, or where the platform has none.
    const std::string& Refusal() const { return refusal_; }

private:
    void Release();

    std::intptr_t handle_ = -1;
    std::string refusal_;
};

#if defined(_WIN32)
// The call a PowerLock makes on Windows, in SetThreadExecutionState's shape: it takes the new
// state and returns the one before, 0 when it failed. A test puts a stand-in in its place; null
// restores SetThreadExecutionState.
using ExecutionStateCall = unsigned long (*)(unsigned long state);
void SetExecutionStateCall(ExecutionStateCall call);
#endif

// --- The console of a command-line run ---

// For its lifetime, the console the program writes to takes the terminal's escape sequences
// (Windows: virtual-terminal processing) and UTF-8 output (Windows: the console's output code
// page); its end gives back the modes it found. On Linux a terminal takes both already, and
// nothing changes.
class ConsoleSession {
public:
    ConsoleSession();
    // NOLINTNEXTLINE(performance-trivially-destructible): on Windows it gives back the modes
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    // Whether the console interprets escapes such as ESC[K: false only for a console that
    // refuses them (an old Windows console); a pipe or a file takes the bytes as they are.
    bool Escapes() const { return escapes_; }

private:
    bool escapes_ = true;
    std::intptr_t console_ = -1; // the console output whose mode was changed
    unsigned long mode_ = 0;     // its mode before
    unsigned int codePage_ = 0;  // the output code page before; 0 when it was not changed
};

} // namespace Host

namespace Flow {

// The canonical full path of `name` in the folder of the program's executable, with a trailing
// separator when it names a directory; empty when the program's own path cannot be read.
std::filesystem::path ProgramFolderPath(const std::string& name);

} // namespace Flow
