// The host calls on Linux: the program's path from /proc, terminals through ioctl, Ctrl-C
// through sigaction.
#include <flow/HostSystem.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <fstream>
#include <iterator>

namespace Host {
namespace {

constexpr char kOwnLink[] = "/proc/self/exe";
std::string g_programLink = kOwnLink;

std::atomic<bool>* g_interruptFlag = nullptr;
struct sigaction g_previousInterrupt {};

void OnInterrupt(int) {
    g_interruptFlag->store(true);
}

} // namespace

std::string ProgramPath() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink(g_programLink.c_str(), buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

void SetProgramLink(const std::string& link) {
    g_programLink = link.empty() ? kOwnLink : link;
}

OpenError ClassifyOpenError(int error) {
    if (error == EACCES || error == EPERM) {
        return OpenError::Permission;
    }
    return error == EBUSY ? OpenError::Busy : OpenError::Other;
}

const char* PermissionAdvice() {
    return "install the udev rule (70-orvik-cooler.rules) and replug the cooler, or join the "
           "plugdev group";
}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

int TerminalColumns(std::FILE* stream) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

InterruptCatcher::InterruptCatcher(std::atomic<bool>& flag) {
    g_interruptFlag = &flag;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // The handler lasts for one Ctrl-C: a second one ends a program that is stuck.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &g_previousInterrupt);
}

InterruptCatcher::~InterruptCatcher() {
    sigaction(SIGINT, &g_previousInterrupt, nullptr);
    g_interruptFlag = nullptr;
}

void OutputFile::Release() {
    if (handle_ >= 0) {
        close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

// Opened without O_TRUNC: the file is emptied only once it is known to be the user's own.
OutputFile OutputFile::Create(const std::filesystem::path& path, int& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno;
        return {};
    }
    OutputFile file(fd);
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        error = errno;
        return {};
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        error = EPERM;
        return {};
    }
    if (ftruncate(fd, 0) != 0) {
        error = errno;
        return {};
    }
    return file;
}

bool OutputFile::IsOpen() const {
    return handle_ >= 0;
}

bool OutputFile::Write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(static_cast<int>(handle_), text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::vector<std::uint8_t> ReportDescriptor(const std::string& devicePath) {
    const std::string node = std::filesystem::path(devicePath).filename().string();
    if (node.rfind("hidraw", 0) != 0) {
        return {};
    }
    std::ifstream file("/sys/class/hidraw/" + node + "/device/report_descriptor", std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file),
                                     std::istreambuf_iterator<char>());
}

} // namespace Host
