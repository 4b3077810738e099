// The host calls on Linux: the program's path from /proc, terminals through ioctl, Ctrl-C
// through sigaction.
#include <flow/HostSystem.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>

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

} // namespace Host
