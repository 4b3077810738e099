#include <dialog/DialogLogic.h>

#include <flow/FlowCheck.h>
#include <flow/FlowInstall.h>
#include <flow/FlowJob.h>
#include <flow/FlowTexts.h>
#include <flow/HostSystem.h>

#include <cooler/Cooler.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace Dialog {
namespace {

// The texts that name a cooler in an interface path, "VID_1044&PID_7A4D" and so on: one per
// product of the protocol's table, so that every cooler the program can open is noticed.
const auto kCoolerPathTexts = [] {
    std::array<std::string, std::size(Cooler::ProductIds)> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "VID_%04X&PID_%04X", Cooler::VendorId,
                      static_cast<unsigned int>(Cooler::ProductIds[i]));
        texts[i] = text;
    }
    return texts;
}();

// ASCII only: the texts it compares are.
char ToUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr std::string_view kSendingPrefix = "Firmware Sending: ";
constexpr std::string_view kSendingSuffix = "%.";

// The quarter of the upload a progress text names: 0 below 25 %, ..., 4 at 100 %; none for a
// text that is no progress text.
std::optional<int> SendingQuarter(std::string_view text) {
    if (!text.starts_with(kSendingPrefix) || !text.ends_with(kSendingSuffix)) {
        return std::nullopt;
    }
    const std::string_view number = text.substr(
        kSendingPrefix.size(), text.size() - kSendingPrefix.size() - kSendingSuffix.size());
    double percent = 0.0;
    const std::from_chars_result end = std::from_chars(number.data(), number.data() + number.size(),
                                                       percent, std::chars_format::fixed);
    // from_chars takes "nan" and "inf" too: no progress the upload makes.
    if (end.ec != std::errc() || end.ptr != number.data() + number.size() ||
        !std::isfinite(percent)) {
        return std::nullopt;
    }
    return static_cast<int>(std::clamp(percent, 0.0, 100.0) / 25.0);
}

Control FocusBelongs(const View& view) {
    if (view.beginEnabled) {
        return Control::Begin;
    }
    return view.cancelEnabled ? Control::Cancel : Control::None;
}

bool IsEnabled(const View& view, Control control) {
    switch (control) {
    case Control::Begin:
        return view.beginEnabled;
    case Control::Cancel:
        return view.cancelEnabled;
    case Control::None:
        break;
    }
    return false;
}

// The percentage to two decimals, as the banner shows it, in hundredths of a per cent.
int Hundredths(double percent) {
    return static_cast<int>(std::lround(std::clamp(percent, 0.0, 100.0) * 100.0));
}
// The longest the window's thread waits for a device check. A check that takes longer, of a
// cooler that stalls a report (the platforms give up on a write after 5 s) or answers late, goes
// on on its own thread and its result is shown when it ends: the window keeps answering, and
// Windows never marks it "Not Responding", which it does after 5 s.
constexpr std::chrono::milliseconds kCheckHold{2400};

bool Refused(Flow::Access access) {
    return access == Flow::Access::Busy || access == Flow::Access::NoPermission;
}

} // namespace

struct DialogLogic::State {
    State(Window windowIn, std::filesystem::path defaultPackage)
        : window(std::move(windowIn)), owner(std::this_thread::get_id()) {
        view.package = std::move(defaultPackage);
        view.title = TitleFor(false, view.package);
    }

    // Runs `task` on the window's thread, unless the logic is gone by then: a window may still
    // hold tasks of a job when it destroys the logic.
    void Post(std::function<void(State&)> task) {
        window.post([this, alive = std::weak_ptr<bool>(alive), task = std::move(task)] {
            if (!alive.expired()) {
                task(*this);
            }
        });
    }

    bool OnWindowThread() const { return std::this_thread::get_id() == owner; }

    // Has the window show the view, if it changed since it was last shown.
    void Show() {
        if (!initialised) {
            return;
        }
        view.focus = FocusBelongs(view);
        if ((!shown || shown->status != view.status) && IsWorthHearing(lastSpoken, view.status)) {
            lastSpoken = view.status;
            ++view.spokenStatus;
        }
        if (shown == view) {
            return;
        }
        shown = view;
        window.render(view);
    }

    void ShowStatus(std::string text) {
        view.status = std::move(text);
        Show();
    }

    // Any thread. On the window's thread the window shows the text before this returns; from
    // another thread it is posted, and shown after whatever was posted before it.
    void SetStatus(std::string text) {
        if (OnWindowThread()) {
            ShowStatus(std::move(text));
            return;
        }
        Post([text = std::move(text)](State& state) { state.ShowStatus(text); });
    }

    // From a worker: both buttons, as the upload allows them.
    void PostButtons(bool enabled) {
        Post([enabled](State& state) {
            state.view.beginEnabled = enabled;
            state.view.cancelEnabled = enabled;
            state.Show();
        });
    }

    void CheckDevice() {
        // The job owns the cooler and the buttons until it has ended, and a check that went on
        // on its own thread until it has; the check runs then, once. So does a check asked for
        // while the diagnostics look at every cooler, which would find the cooler they hold busy.
        if (jobRunning || checkRunning || savingDiagnostics) {
            checkPending = true;
            return;
        }
        if (std::optional<Flow::CoolerCheck> check = RunCheckHeld()) {
            ShowCheck(std::move(*check));
        }
    }

    // The check on a thread of its own, waited for at most kCheckHold; nothing when it goes on
    // after that, with "Begin" greyed until OnCheckEnded shows what it found.
    std::optional<Flow::CoolerCheck> RunCheckHeld() {
        std::packaged_task<Flow::CoolerCheck()> task(
            [log = window.deviceLog] { return Flow::CheckCooler(Flow::Detail::Banner, log); });
        std::future<Flow::CoolerCheck> result = task.get_future();
        const std::uint64_t generation = ++checkGeneration;
        try {
            checkThread = std::thread([this, generation, task = std::move(task)]() mutable {
                task();
                Post([generation](State& state) { state.OnCheckEnded(generation); });
            });
        } catch (const std::system_error&) {
            return Flow::CheckCooler(Flow::Detail::Banner, window.deviceLog);
        }
        if (result.wait_for(kCheckHold) == std::future_status::ready) {
            checkThread.join();
            return result.get();
        }
        Flow::Log(window.deviceLog, Flow::Severity::Warning,
                  "the cooler is slow to answer; the window goes on while the check ends");
        checkResult = std::move(result);
        checkRunning = true;
        view.beginEnabled = false;
        Show();
        return std::nullopt;
    }

    // The window's thread, once a check that went on on its own thread has ended.
    void OnCheckEnded(std::uint64_t generation) {
        if (!checkRunning || generation != checkGeneration) {
            return;
        }
        checkThread.join();
        checkRunning = false;
        ShowCheck(checkResult.get());
        if (checkPending) {
            checkPending = false;
            CheckDevice();
        }
    }

    void ShowCheck(Flow::CoolerCheck check) {
        ++checksRun;
        // The cooler stays open for the job until the next check.
        cooler = std::move(check.cooler);
        const Flow::CoolerState& found = check.state;
        if (found.BeginEnabled()) {
            keepUploadFailure = false;
            checked = found;
        }
        // Nothing tells when another program lets go of the cooler or the access rule arrives.
        view.recheckTimer = Refused(found.access);
        view.beginEnabled = found.BeginEnabled();
        view.cancelEnabled = true;
        // Why the last upload failed stays on the banner until a cooler is back.
        if (!keepUploadFailure) {
            view.status = found.status;
            view.taskbar = TaskbarProgress::None;
        }
        if (const std::optional<std::string> install = InstallStatus(found)) {
            view.status = *install;
        }
        Show();
    }

    // The cooler a package was sent to, back from its reset: the banner text that says it did
    // not install the package, none when it did (the check's own text says so) or when this is
    // no return. The window handles the first cooler it finds, so it knows the cooler again by
    // its product, once a check has seen it gone.
    std::optional<std::string> InstallStatus(const Flow::CoolerState& found) {
        if (!awaitedInstall) {
            return std::nullopt;
        }
        if (found.access == Flow::Access::Absent) {
            awaitedGone = true;
            return std::nullopt;
        }
        if (!awaitedGone || !found.BeginEnabled() ||
            !Flow::IsSameCooler(*awaitedInstall, {}, found.productId, 1)) {
            return std::nullopt;
        }
        const Flow::FlashedCooler flashed = *std::exchange(awaitedInstall, std::nullopt);
        if (found.version == 0) {
            Flow::Log(window.jobLog, Flow::Severity::Warning,
                      "the cooler came back from its reset without telling its version");
            return std::nullopt;
        }
        const std::string after = found.versionText.empty()
                                      ? Cooler::VersionText(found.version / 10, found.version % 10)
                                      : found.versionText;
        if (Flow::IsInstalled(flashed.versionBefore, found.version)) {
            Flow::Log(window.jobLog, Flow::Severity::Info, Flow::InstalledText(after));
            return std::nullopt;
        }
        Flow::Log(window.jobLog, Flow::Severity::Warning, Flow::NotInstalledText(after));
        return Flow::StillRunsText(after);
    }

    // The banner is about to say something else than why the last upload failed.
    void ForgetUploadFailure() {
        keepUploadFailure = false;
        view.taskbar = TaskbarProgress::None;
    }

    // From "Begin" to the job's end the window is neither closed nor given another package.
    void LockWindow(bool locked) {
        view.closeEnabled = !locked;
        view.choosePackageEnabled = !locked;
        view.dropsAccepted = !locked;
        Show();
    }

    void ChoosePackage(const std::filesystem::path& file) {
        std::error_code error;
        if (std::filesystem::is_directory(file, error)) {
            Flow::Log(window.jobLog, Flow::Severity::Info,
                      "not a package but a folder: " + file.string());
            ForgetUploadFailure();
            // Given on the command line, before the window shows: said after the first check.
            folderRefusedEarly = !initialised;
            ShowStatus(kTextFolderNoPackage);
            return;
        }
        const std::filesystem::path absolute = std::filesystem::absolute(file, error);
        view.package = error ? file : absolute.lexically_normal();
        view.packageChosen = true;
        view.title = TitleFor(true, view.package);
        Show();
    }

    // The file dialog, started where the last package was chosen in it; only a folder the user
    // went to there is kept for the next time: a file given on the command line or dropped says
    // nothing of where the user keeps packages.
    std::optional<std::filesystem::path> AskPackage() {
        if (!window.askPackage) {
            return std::nullopt;
        }
        const std::filesystem::path last =
            window.loadPackageFolder ? window.loadPackageFolder() : std::filesystem::path();
        std::optional<std::filesystem::path> file =
            window.askPackage(PackageStartFolder(last, window.downloadsFolder));
        if (file && window.savePackageFolder) {
            std::error_code error;
            const std::filesystem::path absolute = std::filesystem::absolute(*file, error);
            window.savePackageFolder((error ? *file : absolute.lexically_normal()).parent_path());
        }
        return file;
    }

    // A package given while a job runs would rename the window while the old one is sent.
    void ChoosePackageOutsideJob(const std::filesystem::path& file) {
        if (jobRunning) {
            Flow::Log(window.jobLog, Flow::Severity::Info,
                      "a package given while a job runs is not taken: " + file.string());
            return;
        }
        ChoosePackage(file);
    }

    void ChoosePackageFromMenu() {
        if (jobRunning) {
            return;
        }
        if (const std::optional<std::filesystem::path> file = AskPackage()) {
            ChoosePackage(*file);
        }
    }

    // Whether "Begin" has a package to send: the chosen one, the one beside the program, or one
    // the user picks now because neither is there.
    bool HavePackage() {
        std::error_code error;
        if (view.packageChosen || std::filesystem::exists(view.package, error)) {
            return true;
        }
        if (view.package.empty()) {
            Flow::Log(window.jobLog, Flow::Severity::Warning,
                      "the program's own path cannot be read; no package beside it");
        }
        const std::optional<std::filesystem::path> file = AskPackage();
        if (!file) {
            return false;
        }
        ChoosePackage(*file);
        return true;
    }

    void Begin() {
        // One job at a time: a job runs until its progress thread has ended.
        if (jobRunning || checkRunning || !view.beginEnabled) {
            return;
        }
        const std::uint64_t checksBefore = checksRun;
        if (!HavePackage()) {
            ForgetUploadFailure();
            ShowStatus(Flow::kTextFileLost);
            return;
        }
        // The file dialog lets device checks run: a cooler that arrived or left meanwhile is not
        // the one the user clicked "Begin" for, and a cooler that left leaves a closed link. The
        // window shows what that check found, and the chosen package waits for the next "Begin".
        if (checksRun != checksBefore || checkRunning) {
            Flow::Log(window.jobLog, Flow::Severity::Info,
                      "a device check ran while the package was chosen; not starting");
            return;
        }
        ForgetUploadFailure();
        jobPackage = view.package;
        jobCooler = FlashedOf(checked);
        awaitedInstall.reset();
        stopJob = false;
        jobRunning = true;
        LockWindow(true);
        try {
            jobThread = std::thread([this] { RunFlashJob(); });
        } catch (const std::system_error&) {
            jobRunning = false;
            LockWindow(false);
        }
    }

    // The job thread.
    void RunFlashJob() {
        std::thread progressThread;
        Flow::JobHooks hooks;
        hooks.log = window.jobLog;
        hooks.progress = &progress;
        hooks.powerLockHolder = "OrvikFlasher";
        hooks.cancel = &stopJob;
        hooks.onUploadStart = [this, &progressThread](std::uintmax_t) {
            progressThread = BeginSending();
        };
        const Flow::JobOutcome outcome = Flow::FlashPackage(cooler, jobPackage, hooks);
        if (outcome.uploadStarted) {
            EndSending(outcome.text, progressThread);
        } else {
            SetStatus(outcome.text);
        }
        const bool uploadStarted = outcome.uploadStarted;
        const bool uploadFailed = uploadStarted && !outcome.Succeeded();
        const bool sent = outcome.Succeeded();
        // The window learns of the end only after everything the job and its progress posted.
        Post([uploadStarted, uploadFailed, sent](State& state) {
            state.OnJobEnded(uploadStarted, uploadFailed, sent);
        });
    }

    // The window's thread: the bundle on a worker, the window's own cooler in it as the last
    // check found it.
    void SaveDiagnostics() {
        if (savingDiagnostics) {
            return;
        }
        std::optional<Flow::HeldCooler> held;
        if (cooler.IsOpen()) {
            held = Flow::HeldCooler{{cooler.Port(), cooler.Serial(), cooler.Node()}, checked};
        }
        const Flow::DiagnosticsSource source =
            window.diagnosticsSource ? window.diagnosticsSource() : Flow::DiagnosticsSource();
        savingDiagnostics = true;
        view.saveDiagnosticsEnabled = false;
        Show();
        try {
            diagnosticsThread = std::thread([this, source, held = std::move(held)] {
                Flow::SavedBundle saved = SaveBundle(source, held);
                Post([saved = std::move(saved)](State& state) { state.OnDiagnosticsSaved(saved); });
            });
        } catch (const std::system_error& error) {
            OnDiagnosticsSaved({{}, error.code().value(), "no thread to save it on"});
        }
    }

    // A worker.
    Flow::SavedBundle SaveBundle(const Flow::DiagnosticsSource& source,
                                 const std::optional<Flow::HeldCooler>& held) const {
        if (window.flushLog) {
            window.flushLog();
        }
        const Flow::DiagnosticsFacts facts =
            window.gatherDiagnostics ? window.gatherDiagnostics(source, held)
                                     : Flow::GatherDiagnostics(source, held, window.deviceLog);
        const std::filesystem::path folder =
            window.diagnosticsFolder.empty() ? Host::DownloadsFolder() : window.diagnosticsFolder;
        return Flow::SaveDiagnostics(folder, facts);
    }

    void OnDiagnosticsSaved(const Flow::SavedBundle& saved) {
        if (diagnosticsThread.joinable()) {
            diagnosticsThread.join();
        }
        savingDiagnostics = false;
        view.saveDiagnosticsEnabled = true;
        Show();
        // Before the message, which may hold the window's thread in a loop of its own until the
        // user has read it.
        if (checkPending) {
            checkPending = false;
            CheckDevice();
        }
        const std::string path = Host::Utf8FromPath(saved.path);
        if (saved.error != 0) {
            Flow::Log(window.jobLog, Flow::Severity::Warning,
                      "the diagnostics were not saved to " + path + ": " + saved.why + ": " +
                          std::system_category().message(saved.error));
        } else {
            Flow::Log(window.jobLog, Flow::Severity::Info, "diagnostics saved to " + path);
        }
        if (window.tell) {
            window.tell(saved.error != 0 ? DiagnosticsFailedText(saved.path, saved.error)
                                         : DiagnosticsSavedText(saved.path),
                        saved.error != 0);
        }
    }

    static Flow::FlashedCooler FlashedOf(const Flow::CoolerState& state) {
        Flow::FlashedCooler flashed;
        flashed.productId = state.productId;
        flashed.versionBefore = state.version;
        flashed.versionTextBefore = state.versionText;
        return flashed;
    }

    // Job thread, right before the upload: the buttons, and the progress thread.
    std::thread BeginSending() {
        progress = 0.0;
        {
            const std::lock_guard lock(sendingLock);
            sending = true;
        }
        PostButtons(false);
        // The upload's first text is its start, whenever the progress thread gets to run: a
        // screen reader speaks it as the start.
        PostSending(0.0);
        try {
            return std::thread([this] { ProgressLoop(); });
        } catch (const std::system_error&) {
            // The upload still runs, without progress texts.
            return {};
        }
    }

    // Job thread, once the upload has returned: the buttons come back before the progress
    // thread's last text, which says how the upload ended.
    void EndSending(const std::string& endText, std::thread& progressThread) {
        {
            const std::lock_guard lock(sendingLock);
            sending = false;
            finalText = endText;
            // Under the lock, so that no text of the progress thread comes after it but the last.
            PostButtons(true);
        }
        sendingWake.notify_all();
        if (progressThread.joinable()) {
            progressThread.join();
        } else {
            SetStatus(endText);
        }
    }

    // From a worker: the banner's progress text and the taskbar's percentage.
    void PostSending(double percent) {
        Post([text = SendingText(percent), hundredths = Hundredths(percent)](State& state) {
            state.view.status = text;
            state.view.taskbar = TaskbarProgress::Sending;
            state.view.taskbarHundredths = hundredths;
            state.Show();
        });
    }

    // The progress thread: a text only when it changed, at most one every kProgressInterval,
    // and the last one as soon as the upload has returned.
    void ProgressLoop() {
        std::unique_lock lock(sendingLock);
        std::string shownText = SendingText(0.0);
        while (sending) {
            const double percent = progress.load();
            std::string text = SendingText(percent);
            if (text != shownText) {
                shownText = std::move(text);
                PostSending(percent);
            }
            sendingWake.wait_for(lock, kProgressInterval, [this] { return !sending; });
        }
        SetStatus(finalText);
    }

    void OnJobEnded(bool uploadStarted, bool uploadFailed, bool sent) {
        if (jobThread.joinable()) {
            jobThread.join();
        }
        jobRunning = false;
        if (uploadFailed) {
            keepUploadFailure = true;
        }
        if (sent) {
            awaitedInstall = jobCooler;
            awaitedGone = false;
        }
        if (uploadStarted) {
            // A failed upload stays on the taskbar as long as on the banner.
            view.taskbar = uploadFailed ? TaskbarProgress::Failed : TaskbarProgress::None;
            if (window.isInFront && !window.isInFront()) {
                ++view.attention;
            }
        }
        LockWindow(false);
        if (checkPending) {
            checkPending = false;
            CheckDevice();
        }
    }

    const Window window;
    const std::thread::id owner;
    // Lives as long as the state; the tasks the workers post hold it weakly.
    const std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // The window's thread only.
    View view;
    // Device checks run so far: tells whether one ran while the file dialog was open.
    std::uint64_t checksRun = 0;
    std::optional<View> shown;
    // The last status text the window was told to have spoken.
    std::string lastSpoken;
    bool initialised = false;
    // A folder was given as the package before the window was shown.
    bool folderRefusedEarly = false;
    // From "Begin" until the job's progress thread has ended.
    bool jobRunning = false;
    bool checkPending = false;
    // From a failed upload until a device check finds a cooler again.
    bool keepUploadFailure = false;
    // What the last check of a cooler that opened found; the job's cooler as it was before the
    // upload; and, once its package was sent, the cooler awaited back from its reset, and whether
    // a check has seen it gone.
    Flow::CoolerState checked;
    Flow::FlashedCooler jobCooler;
    std::optional<Flow::FlashedCooler> awaitedInstall;
    bool awaitedGone = false;
    // The cooler the last device check opened; the job uses it, and no check runs meanwhile.
    Cooler::Link cooler;
    // The package of the running job, taken when "Begin" was clicked.
    std::filesystem::path jobPackage;
    // The job thread joins its progress thread before it posts the end; the window's thread then
    // joins the job thread.
    std::thread jobThread;
    // A check that went on on its own thread past kCheckHold: its thread, its result, and which
    // check it is, so that only its own end is taken for it.
    bool checkRunning = false;
    std::thread checkThread;
    std::future<Flow::CoolerCheck> checkResult;
    std::uint64_t checkGeneration = 0;
    // From "Save Diagnostics…" until the bundle is saved or has failed: the worker that makes it.
    bool savingDiagnostics = false;
    std::thread diagnosticsThread;

    // Raised by the window's thread to stop the job between two frames; read by the job thread.
    std::atomic<bool> stopJob{false};
    // Shared by the job thread and its progress thread.
    std::atomic<double> progress{0.0};
    std::mutex sendingLock;
    std::condition_variable sendingWake;
    bool sending = false;  // sendingLock
    std::string finalText; // sendingLock
};

std::optional<Control> FocusMove(const View& view, Control before, Control focused) {
    if (focused == view.focus) {
        return std::nullopt;
    }
    if (view.focus != before || !IsEnabled(view, focused)) {
        return view.focus;
    }
    return std::nullopt;
}

DialogLogic::DialogLogic(Window window, std::filesystem::path defaultPackage)
    : m_state(std::make_unique<State>(std::move(window), std::move(defaultPackage))) {}

DialogLogic::~DialogLogic() {
    if (m_state->jobThread.joinable()) {
        m_state->jobThread.join();
    }
    if (m_state->checkThread.joinable()) {
        m_state->checkThread.join();
    }
    if (m_state->diagnosticsThread.joinable()) {
        m_state->diagnosticsThread.join();
    }
}

void DialogLogic::OnInitialised() {
    m_state->initialised = true;
    m_state->CheckDevice();
    if (m_state->folderRefusedEarly) {
        m_state->ShowStatus(kTextFolderNoPackage);
    }
    m_state->Show();
}

void DialogLogic::OnDeviceChange(std::string_view path) {
    if (IsCoolerPath(path)) {
        m_state->CheckDevice();
    }
}

void DialogLogic::OnRecheckTimer() {
    m_state->CheckDevice();
}

void DialogLogic::OnBegin() {
    m_state->Begin();
}

bool DialogLogic::OnCancel() {
    // The workers hold the logic: the window stays until the job has ended.
    return !m_state->jobRunning;
}

void DialogLogic::OnPackageChosen(const std::filesystem::path& file) {
    m_state->ChoosePackageOutsideJob(file);
}

void DialogLogic::SetStatus(std::string text) {
    m_state->SetStatus(std::move(text));
}

void DialogLogic::OnChoosePackageItem() {
    m_state->ChoosePackageFromMenu();
}

void DialogLogic::OnSaveDiagnosticsItem() {
    m_state->SaveDiagnostics();
}

bool DialogLogic::IsSavingDiagnostics() const {
    return m_state->savingDiagnostics;
}

bool DialogLogic::OnSessionEnding() {
    if (!m_state->jobRunning) {
        return false;
    }
    Flow::Log(m_state->window.jobLog, Flow::Severity::Warning,
              "the user's session is ending: stopping the upload before its next frame");
    m_state->stopJob = true;
    return true;
}

const View& DialogLogic::CurrentView() const {
    return m_state->view;
}

bool DialogLogic::IsJobRunning() const {
    return m_state->jobRunning;
}

bool DialogLogic::IsCoolerPath(std::string_view path) {
    const auto sameLetter = [](char a, char b) { return ToUpper(a) == ToUpper(b); };
    for (const std::string& text : kCoolerPathTexts) {
        if (std::search(path.begin(), path.end(), text.begin(), text.end(), sameLetter) !=
            path.end()) {
            return true;
        }
    }
    return false;
}

bool DialogLogic::IsWorthHearing(std::string_view lastSpoken, std::string_view text) {
    const std::optional<int> quarter = SendingQuarter(text);
    return !quarter || *quarter != SendingQuarter(lastSpoken);
}

std::string DialogLogic::SendingText(double percent) {
    // std::to_chars writes no locale's decimal separator; wide enough for any double.
    char number[330];
    const std::to_chars_result end =
        std::to_chars(std::begin(number), std::end(number), percent, std::chars_format::fixed, 2);
    return std::string(kSendingPrefix) + std::string(number, end.ptr) + std::string(kSendingSuffix);
}

} // namespace Dialog
