// The host calls on Linux: the program's path from /proc, terminals through ioctl, Ctrl-C
// through sigaction, the lock against suspend and power-off from logind through sd-bus.
#include <flow/HostSystem.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

namespace Host {
namespace {

constexpr char kOwnLink[] = "/proc/self/exe";
std::string g_programLink = kOwnLink;

std::atomic<bool>* g_interruptFlag = nullptr;
struct sigaction g_previousInterrupt {};

void OnInterrupt(int) {
    g_interruptFlag->store(true);
}

// A whole decimal number of the type's range, nothing else; a wrong one is no number.
template <class Id> std::optional<Id> IdFromText(const char* text) {
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    Id value{};
    const char* end = text + std::strlen(text);
    const auto [stop, failure] = std::from_chars(text, end, value);
    if (failure != std::errc() || stop != end || value == static_cast<Id>(-1)) {
        return std::nullopt;
    }
    return value;
}

// The user who ran the program through sudo, for a file that user should be able to send.
struct Invoker {
    uid_t uid;
    gid_t gid;
};

// Under sudo only: root with sudo's record of who asked.
std::optional<Invoker> SudoInvoker() {
    if (geteuid() != 0) {
        return std::nullopt;
    }
    const std::optional<uid_t> uid = IdFromText<uid_t>(std::getenv("SUDO_UID"));
    const std::optional<gid_t> gid = IdFromText<gid_t>(std::getenv("SUDO_GID"));
    if (!uid || !gid) {
        return std::nullopt;
    }
    return Invoker{*uid, *gid};
}

struct BusCloser {
    // Not flushed: a bus that never answered would hold the close as long as it held the call.
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

// What logind answered to Inhibit: the lock's descriptor, or why there is none.
struct InhibitAnswer {
    bool arrived = false;
    int fd = -1;
    std::string refusal;
};

int OnInhibitReply(sd_bus_message* reply, void* data, sd_bus_error*) {
    auto& answer = *static_cast<InhibitAnswer*>(data);
    answer.arrived = true;
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
        answer.refusal = std::string("logind gave none: ") +
                         (error->message != nullptr ? error->message : error->name);
        return 0;
    }
    int fd = -1;
    const int read = sd_bus_message_read(reply, "h", &fd);
    // The message owns its descriptor: the lock lives on in a copy of it.
    if (read < 0 || (answer.fd = fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0) {
        answer.refusal =
            std::string("logind's answer held no lock: ") + std::strerror(read < 0 ? -read : errno);
    }
    return 0;
}

// Runs the bus until `answer` arrives, the connection fails or PowerLockWaitMs have passed since
// `start`; the wait covers the connection's handshake as well as the call.
void AwaitAnswer(sd_bus* bus, const InhibitAnswer& answer,
                 std::chrono::steady_clock::time_point start, std::string& refusal) {
    const auto deadline = start + std::chrono::milliseconds(PowerLockWaitMs);
    while (!answer.arrived) {
        int result = sd_bus_process(bus, nullptr);
        if (result > 0) {
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (result == 0 && left.count() <= 0) {
            refusal = "logind did not answer within " + std::to_string(PowerLockWaitMs) + " ms";
            return;
        }
        if (result == 0) {
            result = sd_bus_wait(bus, static_cast<std::uint64_t>(left.count()));
        }
        // A signal (the tool's first Ctrl-C) only cuts the wait short; the deadline stays.
        if (result < 0 && result != -EINTR) {
            refusal = std::string("the system bus failed: ") + std::strerror(-result);
            return;
        }
    }
}

} // namespace

PowerLock PowerLock::Take(const std::string& who, const std::string& why) {
    const auto start = std::chrono::steady_clock::now();
    PowerLock lock;
    InhibitAnswer answer;
    sd_bus* opened = nullptr;
    const int result = sd_bus_open_system(&opened);
    const std::unique_ptr<sd_bus, BusCloser> bus(opened);
    if (result < 0) {
        lock.refusal_ = std::string("no system bus: ") + std::strerror(-result);
        return lock;
    }
    sd_bus_slot* pending = nullptr;
    const int sent = sd_bus_call_method_async(
        bus.get(), &pending, "org.freedesktop.login1", "/org/freedesktop/login1",
        "org.freedesktop.login1.Manager", "Inhibit", OnInhibitReply, &answer, "ssss",
        "shutdown:sleep", who.c_str(), why.c_str(), "block");
    // Released before the bus, so that no answer reaches `answer` after this function.
    const std::unique_ptr<sd_bus_slot, SlotUnref> slot(pending);
    if (sent < 0) {
        lock.refusal_ = std::string("the system bus failed: ") + std::strerror(-sent);
        return lock;
    }
    AwaitAnswer(bus.get(), answer, start, lock.refusal_);
    if (lock.refusal_.empty()) {
        lock.refusal_ = answer.refusal;
        lock.handle_ = answer.fd;
    }
    return lock;
}

void PowerLock::Release() {
    if (handle_ >= 0) {
        close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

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

const char* BusyCause(int /*error*/) {
    return "another program holds it";
}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

int TerminalColumns(std::FILE* stream) {
    return TerminalSizeOf(stream).columns;
}

TerminalSize TerminalSizeOf(std::FILE* stream) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) {
        return {};
    }
    return {size.ws_col, size.ws_row};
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

WriteFailuresReturned::WriteFailuresReturned()
    : previousPipe_(std::signal(SIGPIPE, SIG_IGN)),
      previousFileSize_(std::signal(SIGXFSZ, SIG_IGN)) {}

WriteFailuresReturned::~WriteFailuresReturned() {
    std::signal(SIGPIPE, previousPipe_);
    std::signal(SIGXFSZ, previousFileSize_);
}

// A terminal on Linux takes escapes and the locale's encoding as they are.
ConsoleSession::ConsoleSession() = default;

ConsoleSession::~ConsoleSession() = default;

void OutputFile::Release() {
    if (handle_ >= 0) {
        close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

namespace {

// Opened without O_TRUNC: the file is emptied only once it is known to be the user's own. Opened
// without blocking, so that a FIFO in the file's place cannot hold the open; a FIFO with a reader
// opens, and is refused as no regular file. The descriptor blocks again once the file is taken,
// with `extraFlags` (O_APPEND) added; `size` is the file's size as it was found. A new file gets
// `mode`, less the umask.
int OpenOwnFile(const std::filesystem::path& path, int extraFlags, mode_t mode, off_t& size,
                int& error) {
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat status {};
    // NOLINTNEXTLINE(bugprone-branch-clone): fstat and fcntl both fail with errno, checked in order
    if (fstat(fd, &status) != 0) {
        error = errno;
    } else if (!S_ISREG(status.st_mode)) {
        error = EINVAL;
    } else if (const std::optional<Invoker> invoker = SudoInvoker();
               status.st_uid != geteuid() && !(invoker && status.st_uid == invoker->uid)) {
        error = EPERM;
    } else if (const int flags = fcntl(fd, F_GETFL);
               flags < 0 || fcntl(fd, F_SETFL, (flags & ~O_NONBLOCK) | extraFlags) != 0) {
        error = errno;
    } else {
        size = status.st_size;
        return fd;
    }
    close(fd);
    return -1;
}

// Under sudo the file is for the user to send or read; one that stays root's still serves.
void GiveToInvoker(int fd) {
    if (const std::optional<Invoker> invoker = SudoInvoker()) {
        [[maybe_unused]] const int given = fchown(fd, invoker->uid, invoker->gid);
    }
}

} // namespace

OutputFile OutputFile::Create(const std::filesystem::path& path, int& error) {
    off_t size = 0;
    // A recording may hold the whole package: for the user alone.
    const int fd = OpenOwnFile(path, 0, 0600, size, error);
    if (fd < 0) {
        return {};
    }
    OutputFile file(fd);
    // Held as a package is held (Cooler::PackageFile): no upload reads the file while it is
    // written, and none that is under way has it emptied. A file system that cannot lock leaves
    // the file unheld.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        error = errno;
        return {};
    }
    if (ftruncate(fd, 0) != 0) {
        error = errno;
        return {};
    }
    GiveToInvoker(fd);
    return file;
}

OutputFile OutputFile::Append(const std::filesystem::path& path, bool& empty, int& error) {
    off_t size = 0;
    // A report is read as any file the user makes, by whom the umask lets.
    const int fd = OpenOwnFile(path, O_APPEND, 0666, size, error);
    if (fd < 0) {
        return {};
    }
    empty = size == 0;
    GiveToInvoker(fd);
    return OutputFile(fd);
}

bool OutputFile::IsOpen() const {
    return handle_ >= 0;
}

int OutputFile::Write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(static_cast<int>(handle_), text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return written < 0 ? errno : EIO;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

std::filesystem::path HomeFolder() {
    const char* home = std::getenv("HOME");
    return home != nullptr && home[0] == '/' ? std::filesystem::path(home)
                                             : std::filesystem::path();
}

std::filesystem::path DownloadsInUserDirs(std::string_view text,
                                          const std::filesystem::path& home) {
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
    constexpr std::string_view kHome = "$HOME";
    std::filesystem::path found;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        if (!line.starts_with(kKey) || line.size() < kKey.size() + 1 || line.back() != '"') {
            continue;
        }
        const std::string_view value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
        if (value.starts_with(kHome) &&
            (value.size() == kHome.size() || value[kHome.size()] == '/')) {
            const std::string_view rest = value.substr(kHome.size());
            found = rest.size() <= 1 ? std::filesystem::path() : home / rest.substr(1);
        } else if (value.starts_with('/')) {
            found = std::filesystem::path(value);
        }
    }
    if (!found.empty() && found.lexically_normal() == home.lexically_normal()) {
        return {};
    }
    return found;
}

std::filesystem::path DownloadsFolder() {
    std::filesystem::path home = HomeFolder();
    if (home.empty()) {
        return home;
    }
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path configFolder =
        config != nullptr && config[0] == '/' ? std::filesystem::path(config) : home / ".config";
    // A file of a few lines; more is no user-dirs.dirs.
    constexpr std::size_t kLargest = 64 * 1024;
    std::ifstream file(configFolder / "user-dirs.dirs", std::ios::binary);
    std::string text(kLargest, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    if (std::filesystem::path named = DownloadsInUserDirs(text, home); !named.empty()) {
        return named;
    }
    std::error_code error;
    return std::filesystem::is_directory(home / "Downloads", error) ? home / "Downloads" : home;
}

std::filesystem::path LogFolder() {
    // The XDG base directories take a relative path for unset.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return std::filesystem::path(state) / "orvikflasher";
    }
    const std::filesystem::path home = HomeFolder();
    return home.empty() ? home : home / ".local" / "state" / "orvikflasher";
}

namespace {
// The rule's folders, as udev reads them: the package's, then the administrator's.
constexpr const char* kRuleFolders[] = {"/usr/lib/udev/rules.d", "/lib/udev/rules.d",
                                        "/usr/local/lib/udev/rules.d", "/etc/udev/rules.d"};
constexpr char kRuleName[] = "70-orvik-cooler.rules";
// An ACL's extended attribute: a version, then entries of tag, permissions and id.
constexpr std::size_t kAclHeader = 4;
constexpr std::size_t kAclEntry = 8;

std::string ReleaseName() {
    std::ifstream file("/etc/os-release");
    std::string line;
    for (int count = 0; count < 200 && std::getline(file, line); ++count) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            std::string value = line.substr(12, 200);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return "unknown (no /etc/os-release)";
}

std::string ModeText(mode_t mode) {
    const char* const letters = "rwxrwxrwx";
    std::string text;
    for (int bit = 0; bit < 9; ++bit) {
        text.push_back((mode & (0400u >> bit)) != 0 ? letters[bit] : '-');
    }
    return text;
}

std::string UserName(uid_t uid) {
    const passwd* user = getpwuid(uid);
    return user != nullptr ? user->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// The node's POSIX ACL, decoded from its extended attribute as getfacl prints it.
std::string AclText(const std::string& node) {
    std::array<unsigned char, 1024> value{};
    const ssize_t size =
        getxattr(node.c_str(), "system.posix_acl_access", value.data(), value.size());
    if (size < 0) {
        return errno == ENODATA ? "none" : std::string("unreadable: ") + std::strerror(errno);
    }
    std::string text;
    for (std::size_t at = kAclHeader; at + kAclEntry <= static_cast<std::size_t>(size);
         at += kAclEntry) {
        const unsigned tag = value[at] | (value[at + 1] << 8);
        const unsigned perm = value[at + 2] | (value[at + 3] << 8);
        const std::uint32_t id = value[at + 4] | (value[at + 5] << 8) | (value[at + 6] << 16) |
                                 (static_cast<std::uint32_t>(value[at + 7]) << 24);
        std::string entry;
        switch (tag) {
        case 0x01:
            entry = "user::";
            break;
        case 0x02:
            entry = "user:" + UserName(id) + ":";
            break;
        case 0x04:
            entry = "group::";
            break;
        case 0x08:
            entry = "group:" + GroupName(id) + ":";
            break;
        case 0x10:
            entry = "mask::";
            break;
        case 0x20:
            entry = "other::";
            break;
        default:
            entry = "tag" + std::to_string(tag) + ":";
            break;
        }
        entry += (perm & 4) != 0 ? "r" : "-";
        entry += (perm & 2) != 0 ? "w" : "-";
        entry += (perm & 1) != 0 ? "x" : "-";
        text += (text.empty() ? "" : ",") + entry;
    }
    return text;
}

std::string PlugdevText() {
    const group* plugdev = getgrnam("plugdev");
    if (plugdev == nullptr) {
        return "no plugdev group on this system";
    }
    std::array<gid_t, 256> groups{};
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    for (int index = 0; index < count; ++index) {
        if (groups[index] == plugdev->gr_gid) {
            return "the user is in plugdev";
        }
    }
    return getegid() == plugdev->gr_gid ? "the user is in plugdev" : "the user is not in plugdev";
}
} // namespace

std::string SystemText() {
    utsname name{};
    std::string text = "release: " + ReleaseName() + "\n";
    if (uname(&name) == 0) {
        text += std::string("kernel: ") + name.sysname + " " + name.release + " " + name.version +
                " " + name.machine + "\n";
    }
    return text;
}

std::string DeviceAccessText(const std::vector<std::string>& nodes) {
    std::string text;
    for (const char* folder : kRuleFolders) {
        const std::string path = std::string(folder) + "/" + kRuleName;
        if (access(path.c_str(), F_OK) == 0) {
            text += "udev rule: " + path + "\n";
        }
    }
    if (text.empty()) {
        text = std::string("udev rule: ") + kRuleName + " is not installed\n";
    }
    text += PlugdevText() + "\n";
    for (const std::string& node : nodes) {
        struct stat info {};
        if (stat(node.c_str(), &info) != 0) {
            text += node + ": " + std::strerror(errno) + "\n";
            continue;
        }
        text += node + ": owner " + UserName(info.st_uid) + ":" + GroupName(info.st_gid) +
                ", mode " + ModeText(info.st_mode) + ", ACL " + AclText(node) + "\n";
    }
    return text;
}

bool SameFile(const std::filesystem::path& first, const std::filesystem::path& second) {
    struct stat one {};
    struct stat other {};
    return stat(first.c_str(), &one) == 0 && stat(second.c_str(), &other) == 0 &&
           one.st_dev == other.st_dev && one.st_ino == other.st_ino;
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
