// How long the program takes to start and how much memory it holds once idle, against a bare Qt
// Widgets dialog (a label and two push buttons, nothing else). Every figure comes from a fresh
// child process of this program, the two kinds taking turns, and each kind's median is printed
// with its ratio to the bare dialog's, against the target; nothing is asserted.
//   start-up:  from just before this program starts the child until the child's window is shown
//              and its first paint has ended. For the program that is the banner's first paint
//              of "Device was not found.": the program's own start (its application object and
//              the real dialog) over the simulated bus with no cooler on it.
//   idle RSS:  the child's VmRSS once its event loop has run idle for a second after that paint.
// Both kinds run this same program file, so both load the same libraries; what differs is what
// the program does beyond a bare dialog. The platform is offscreen unless QT_QPA_PLATFORM says
// otherwise (xcb under Xvfb works too); the children report the one they ran on.
//
// Usage: startup_bench [rounds]                          (5 of each kind when omitted)
//        startup_bench --child program|bare START_NS     (one child; START_NS on CLOCK_MONOTONIC)
#include "OrvikFlasherApp.h"
#include "OrvikFlasherDlg.h"

#include <flow/FlowTexts.h>
#include <sim/SimHid.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int DefaultRounds = 5;
constexpr int MostRounds = 100;
constexpr double Target = 1.1;
// How long the child's event loop runs idle after the first paint before its memory is read.
constexpr int IdleMs = 1000;
// A child that has not reported by then is ended: the start-up takes well under a second.
constexpr int ChildLimitMs = 30000;
// A child's report is one short line.
constexpr std::size_t MostReportBytes = 4096;
constexpr char ChildOption[] = "--child";
constexpr char ProgramKind[] = "program";
constexpr char BareKind[] = "bare";

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// VmRSS of /proc/self/status in KiB, 0 when it cannot be read.
std::uint64_t ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            std::uint64_t kibibytes = 0;
            if (fields >> kibibytes)
                return kibibytes;
        }
    }
    return 0;
}

// In a child: waits for the paint that ends the start-up, stamps its end once the paint has been
// handled, lets the event loop run idle, then reports "START_UP_NS RSS_KIB PLATFORM" on standard
// output and closes the dialog. Installed on the application, it sees every object's events.
class FirstPaintWatch : public QObject {
public:
    FirstPaintWatch(std::int64_t startNs, std::function<bool(QObject*)> isFirstPaint)
        : m_startNs(startNs), m_isFirstPaint(std::move(isFirstPaint)) {}
    bool Reported() const { return m_reported; }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (!m_painted && event->type() == QEvent::Paint && m_isFirstPaint(target)) {
            m_painted = true;
            // Queued: runs once the paint and the window's flush have returned.
            QMetaObject::invokeMethod(
                this, [this] { OnPaintDone(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void OnPaintDone() {
        m_startupNs = MonotonicNs() - m_startNs;
        QTimer::singleShot(IdleMs, this, [this] { Report(); });
    }

    void Report() {
        std::printf("%" PRId64 " %" PRIu64 " %s\n", m_startupNs, ResidentKiB(),
                    qPrintable(QGuiApplication::platformName()));
        std::fflush(stdout);
        m_reported = true;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
                dialog->reject();
        }
    }

    std::int64_t m_startNs;
    std::function<bool(QObject*)> m_isFirstPaint;
    std::int64_t m_startupNs = 0;
    bool m_painted = false;
    bool m_reported = false;
};

// The program's application object makes the QApplication itself: the watch goes onto it from
// the application's constructor.
FirstPaintWatch* g_programWatch = nullptr;

void InstallProgramWatch() {
    QCoreApplication::instance()->installEventFilter(g_programWatch);
}

bool IsBannerShowingNoDevice(QObject* target) {
    auto* widget = qobject_cast<QWidget*>(target);
    if (widget == nullptr)
        return false;
    auto* dialog = dynamic_cast<COrvikFlasherDlg*>(widget->window());
    return dialog != nullptr && widget == &dialog->Banner() &&
           dialog->Banner().GetText() == QLatin1String(Flow::kTextNoDevice);
}

// The program as main() runs it, its command line empty, over a bus with no cooler on it.
int RunProgramChild(char* self, std::int64_t startNs) {
    OrvikSim::SimHidBackend bus;
    const OrvikSim::ScopedBackend installed(bus);
    bus.SetLogging(false);
    FirstPaintWatch watch(startNs, &IsBannerShowingNoDevice);
    g_programWatch = &watch;
    qAddPreRoutine(&InstallProgramWatch);
    int argc = 1;
    char* argv[] = {self, nullptr};
    COrvikFlasherApp application;
    application.InitInstance(argc, argv);
    return watch.Reported() ? 0 : 1;
}

int RunBareChild(char* self, std::int64_t startNs) {
    int argc = 1;
    char* argv[] = {self, nullptr};
    QApplication application(argc, argv);
    QDialog dialog;
    auto* label = new QLabel(QString::fromLatin1(Flow::kTextNoDevice));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new QPushButton(QStringLiteral("Begin")));
    buttons->addWidget(new QPushButton(QStringLiteral("Cancel")));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addLayout(buttons);
    FirstPaintWatch watch(startNs, [label](QObject* target) { return target == label; });
    application.installEventFilter(&watch);
    dialog.exec();
    return watch.Reported() ? 0 : 1;
}

int RunChild(int argc, char** argv) {
    const std::string_view kind = argc > 2 ? argv[2] : "";
    const std::int64_t startNs = argc > 3 ? std::strtoll(argv[3], nullptr, 10) : 0;
    if (startNs <= 0 || (kind != ProgramKind && kind != BareKind)) {
        std::fprintf(stderr, "usage: startup_bench --child program|bare START_NS\n");
        return 2;
    }
    return kind == ProgramKind ? RunProgramChild(argv[0], startNs) : RunBareChild(argv[0], startNs);
}

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int Get() const { return m_fd; }
    void Reset() {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&m_actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&m_actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions{};
};

struct Figures {
    double startupMs = 0;
    double rssMiB = 0;
    std::string platform;
};

// Reads what the child writes until it closes its output, at most MostReportBytes and until
// `deadlineNs`. False when the deadline passed first.
bool ReadReport(int fd, std::int64_t deadlineNs, std::string& report) {
    char buffer[512];
    while (report.size() < MostReportBytes) {
        const std::int64_t leftMs = (deadlineNs - MonotonicNs()) / 1000000;
        if (leftMs <= 0)
            return false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(leftMs));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return true;
        report.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// 0 when the child exited with 0; else its exit code or 128 plus its signal.
int WaitForChild(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

std::optional<Figures> ParseReport(const std::string& report) {
    std::istringstream fields(report);
    std::int64_t startupNs = 0;
    std::uint64_t rssKiB = 0;
    Figures figures;
    if (!(fields >> startupNs >> rssKiB >> figures.platform) || startupNs <= 0 || rssKiB == 0)
        return std::nullopt;
    figures.startupMs = static_cast<double>(startupNs) * 1e-6;
    figures.rssMiB = static_cast<double>(rssKiB) / 1024.0;
    return figures;
}

// Starts this program as a child of `kind`, its standard output into a pipe, and reads its
// figures; the time starts just before the child is spawned.
std::optional<Figures> MeasureChild(const std::string& self, const char* kind) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        std::perror("startup_bench: pipe");
        return std::nullopt;
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), STDOUT_FILENO);
    const std::int64_t startNs = MonotonicNs();
    std::string start = std::to_string(startNs);
    std::string program = self;
    std::string option = ChildOption;
    std::string kindText = kind;
    char* argv[] = {program.data(), option.data(), kindText.data(), start.data(), nullptr};
    pid_t child = 0;
    if (const int error = posix_spawn(&child, self.c_str(), actions.Get(), nullptr, argv, environ);
        error != 0) {
        std::fprintf(stderr, "startup_bench: cannot start %s: %s\n", self.c_str(),
                     std::strerror(error));
        return std::nullopt;
    }
    writeEnd.Reset();
    std::string report;
    const bool inTime = ReadReport(readEnd.Get(), startNs + ChildLimitMs * 1000000LL, report);
    if (!inTime)
        kill(child, SIGKILL);
    const int exitCode = WaitForChild(child);
    if (!inTime || exitCode != 0) {
        std::fprintf(stderr, "startup_bench: the %s child %s (exit %d)\n", kind,
                     inTime ? "failed" : "did not report within 30 s", exitCode);
        return std::nullopt;
    }
    auto figures = ParseReport(report);
    if (!figures)
        std::fprintf(stderr, "startup_bench: the %s child's report is unreadable\n", kind);
    return figures;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Series {
    std::vector<double> startupMs;
    std::vector<double> rssMiB;
    std::string platform;

    void Add(const Figures& figures) {
        startupMs.push_back(figures.startupMs);
        rssMiB.push_back(figures.rssMiB);
        platform = figures.platform;
    }
};

void PrintRatio(const char* name, double ratio) {
    std::printf("%-18s %.3f  (target <= %.2f: %s)\n", name, ratio, Target,
                ratio <= Target ? "met" : "missed");
}

int RunParent(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : DefaultRounds;
    if (rounds < 1 || rounds > MostRounds) {
        std::fprintf(stderr, "usage: startup_bench [rounds, 1 to %d]\n", MostRounds);
        return 2;
    }
    // Each round's line as it ends, in order with the children's messages on standard error.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The children inherit it; a platform already chosen is kept.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    Series program;
    Series bare;
    std::printf("round  kind          start-up     idle RSS\n");
    for (int round = 1; round <= rounds; ++round) {
        // Each kind goes first in every other round, so neither always starts on a warmer cache.
        const bool programFirst = round % 2 != 0;
        for (const bool isProgram : {programFirst, !programFirst}) {
            const char* kind = isProgram ? ProgramKind : BareKind;
            const auto figures = MeasureChild(self, kind);
            if (!figures)
                return 1;
            (isProgram ? program : bare).Add(*figures);
            std::printf("%5d  %-12s %7.1f ms  %7.2f MiB\n", round,
                        isProgram ? "OrvikFlasher" : "bare dialog", figures->startupMs,
                        figures->rssMiB);
        }
    }
    const double programStartup = Median(program.startupMs);
    const double bareStartup = Median(bare.startupMs);
    const double programRss = Median(program.rssMiB);
    const double bareRss = Median(bare.rssMiB);
    std::printf("platform:          %s\n", program.platform.c_str());
    std::printf("medians of %d:      start-up     idle RSS\n", rounds);
    std::printf("  OrvikFlasher:    %7.1f ms  %7.2f MiB\n", programStartup, programRss);
    std::printf("  bare dialog:     %7.1f ms  %7.2f MiB\n", bareStartup, bareRss);
    PrintRatio("start-up ratio:", programStartup / bareStartup);
    PrintRatio("idle RSS ratio:", programRss / bareRss);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == ChildOption)
        return RunChild(argc, argv);
    return RunParent(argc, argv);
}
