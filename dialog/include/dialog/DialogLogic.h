// What the program's window shows, and when: the device checks, the flash job and its progress
// thread, the failure text that stays until a cooler returns, and which buttons may be used. No
// toolkit: each window (Qt on Linux, Win32 on Windows) forwards its events here and renders the
// View it is given.
#pragma once

#include <dialog/WindowFacts.h>

#include <flow/Diagnostics.h>
#include <flow/FlowCheck.h>
#include <flow/FlowLog.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Dialog {

// How often a cooler that is busy or not the user's to open is looked at again.
inline constexpr std::chrono::milliseconds kRecheckInterval{2000};
// The progress text changes at most this often: the eye takes in no more, and every change
// costs the window a repaint.
inline constexpr std::chrono::milliseconds kProgressInterval{33};

// The window's controls that may hold the keyboard focus; None: no control, the window itself.
enum class Control { None, Begin, Cancel };
// What the window's taskbar button (Windows) or its dock's launcher (Linux) shows of an upload.
enum class TaskbarProgress {
    None,    // no upload, or the last one was sent
    Sending, // the upload's percentage (View::taskbarHundredths)
    Failed,  // the percentage reached, as an error: the upload stopped short, and the banner
             // still says so
};

// Everything the window shows that the logic decides.
struct View {
    std::string status;            // the banner's text
    bool beginEnabled = false;     // "Begin"
    bool cancelEnabled = true;     // "Cancel"
    std::filesystem::path package; // the file "Begin" sends
    bool packageChosen = false;    // given by the user (argument, drop, menu), not the default
    std::string title;             // the window's title, which names a chosen package
    bool recheckTimer = false; // the window runs a kRecheckInterval timer and forwards its ticks
    // While a job runs the window cannot be closed and takes no other package: its Close (the
    // window menu's, the title bar's, Alt+F4), the menu's kChoosePackageItem and drops are off.
    bool closeEnabled = true;
    bool choosePackageEnabled = true;
    // The menu's kSaveDiagnosticsItem: off while a bundle is being saved.
    bool saveDiagnosticsEnabled = true;
    bool dropsAccepted = true;
    TaskbarProgress taskbar = TaskbarProgress::None;
    int taskbarHundredths = 0; // 0 to 10000: the upload's percentage to two decimals
    // Grows when an upload ends while the window is not in front: when it does, the window asks
    // for the user's attention (flashes its taskbar button).
    std::uint64_t attention = 0;
    // Grows with each status text worth hearing (DialogLogic::IsWorthHearing): when it does, the
    // window has screen readers speak `status`.
    std::uint64_t spokenStatus = 0;
    // Where the keyboard focus belongs: "Begin" while it is enabled, else "Cancel" while it is,
    // else the window itself (an upload leaves the user no control), so that Enter, Escape and
    // Tab always reach the window and a screen reader always has something focused.
    Control focus = Control::Cancel;

    bool operator==(const View&) const = default;
};

// Where the window moves the keyboard focus as it shows `view`, the focus being on `focused` and
// `before` where it belonged in the view shown before: to view.focus when that changed ("Begin"
// enabled takes it, a control about to be disabled gives it up first) or when the focus is on
// nothing or on a control `view` disables; nowhere (nullopt) otherwise, so that a control the
// user moved the focus to keeps it.
std::optional<Control> FocusMove(const View& view, Control before, Control focused);

// What the logic needs of its window.
struct Window {
    // Runs `task` on the window's thread later, after the tasks posted before it; callable from
    // any thread. The Qt window hands it to its mailbox, the Win32 window posts a message.
    std::function<void(std::function<void()>)> post;
    // Shows `view`; called on the window's thread only, from OnInitialised on, whenever something
    // in it changed.
    std::function<void(const View&)> render;
    // Asks the user for a package with the window's file dialog, opened in `startFolder`;
    // called on the window's thread; nothing when the user cancels. The dialog is modal: the
    // window's events and timers still reach the logic while it is open.
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& startFolder)>
        askPackage;
    // The user's own setting: the folder of the package last chosen in the file dialog, empty
    // when there is none; and its keeping.
    std::function<std::filesystem::path()> loadPackageFolder;
    std::function<void(const std::filesystem::path&)> savePackageFolder;
    // The user's Downloads folder, where the file dialog starts the first time.
    std::filesystem::path downloadsFolder;
    // Whether the window is the one the user works in (the foreground window); called on the
    // window's thread as an upload ends. Unset: it is.
    std::function<bool()> isInFront;
    // Where the device checks and the job log their lines (the front end's logging).
    Flow::LogSink deviceLog;
    Flow::LogSink jobLog;

    // For the menu's kSaveDiagnosticsItem: what the window tells of its run (its version, its
    // log, its recording), asked on the window's thread as the user asks for the bundle; and the
    // run log's flush, called on a worker before the bundle reads the log. Unset: nothing told,
    // nothing flushed.
    std::function<Flow::DiagnosticsSource()> diagnosticsSource;
    std::function<void()> flushLog;
    // Tells the user what came of what they asked, `failed` when it did not happen, in a short
    // message (a message box); called on the window's thread.
    std::function<void(const std::string& text, bool failed)> tell;
    // Where the bundle is saved; empty: the user's Downloads folder (Host::DownloadsFolder).
    std::filesystem::path diagnosticsFolder;
    // Gathers the bundle's facts, on a worker; unset: Flow::GatherDiagnostics, logged to
    // deviceLog. Tests put a stand-in of their own here.
    std::function<Flow::DiagnosticsFacts(const Flow::DiagnosticsSource&,
                                         const std::optional<Flow::HeldCooler>&)>
        gatherDiagnostics;
};

// Lives on the window's thread: every On… call comes from there. The destructor waits for a
// running job and a bundle being saved; a window that must keep pumping its events meanwhile waits
// for !IsJobRunning() first.
class DialogLogic {
public:
    // `defaultPackage`: the package beside the program, sent when the user chose none.
    DialogLogic(Window window, std::filesystem::path defaultPackage);
    ~DialogLogic();
    DialogLogic(const DialogLogic&) = delete;
    DialogLogic& operator=(const DialogLogic&) = delete;

    // The window is built and shown: the first device check runs.
    void OnInitialised();
    // A HID interface arrived or left; `path` is its interface path (UTF-8). Arrival and removal
    // alike run a device check, which looks at what is present now. A path that names no cooler
    // changes nothing; a check asked for during a job runs once after it.
    void OnDeviceChange(std::string_view path);
    void OnRecheckTimer();
    // "Begin": ignored while the view has it disabled (Enter reaches a greyed default button).
    void OnBegin();
    // Whether the window may close now: never while a job runs.
    bool OnCancel();
    // The user gave a package: on the command line or by a drop. Ignored while a job runs; a
    // folder is refused with kTextFolderNoPackage on the banner.
    void OnPackageChosen(const std::filesystem::path& file);
    // The window menu's kChoosePackageItem: the file dialog, and the package chosen in it;
    // ignored while a job runs.
    void OnChoosePackageItem();
    // The window menu's kSaveDiagnosticsItem: the bundle is gathered and written on a worker,
    // into the Downloads folder under its dated name, never over a file, and Window::tell says
    // where it went or why it did not. The window's own cooler goes into it as the last check
    // found it. Device checks asked for meanwhile run once it is saved; ignored while one is being
    // saved.
    void OnSaveDiagnosticsItem();
    // Whether a bundle is being saved.
    bool IsSavingDiagnostics() const;
    // The user's session ends (a logoff or shutdown the window could not hold off): a running
    // upload stops before its next frame, so that the program does not die halfway through one;
    // the job then ends as a failed upload does. Whether a job was running.
    bool OnSessionEnding();

    const View& CurrentView() const;
    // From "Begin" until the job's progress thread has ended.
    bool IsJobRunning() const;

    // Whether an interface path names one of the coolers ("VID_1044&PID_7A4D", ...), in any
    // case: Windows does not promise the case of interface paths.
    static bool IsCoolerPath(std::string_view path);
    // "Firmware Sending: 33.33%.": two decimals and a point as the decimal separator, whatever
    // the user's locale.
    static std::string SendingText(double percent);
    // Whether a screen reader speaks the banner's new text `text`, `lastSpoken` being the last
    // text it spoke (empty before the first). Every text is spoken but the upload's percentages:
    // those only as the upload starts, as it enters each quarter and at 100.00 %, so that a
    // listener hears how far it is without thirty texts a second.
    static bool IsWorthHearing(std::string_view lastSpoken, std::string_view text);

private:
    // Tests' own way in (dialog/testing): a banner text of their choosing.
    friend struct TestSeam;
    void SetStatus(std::string text);

    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Dialog
