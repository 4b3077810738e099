// OrvikFlasher on Windows: the main window over the package beside the program, or the one
// named on the command line, which takes the Linux program's options (CommandLine.h).
#include "CommandLine.h"
#include "OrvikFlasherDlg.h"
#include "ProgramLog.h"
#include "RunningWindow.h"

#include <flow/FlowTexts.h>
#include <flow/HostSystem.h>
#include <flow/HostWideText.h>
#include <flow/Recorder.h>

#include <windows.h>

#include <commctrl.h>

#include <memory>
#include <string>

namespace {

constexpr wchar_t kCaption[] = L"Orvik Flasher";
// A command line the program cannot run, as orvikflash exits for one.
constexpr int kExitUsage = 2;
// How long a second start waits for the first start's window, which may still be opening (its
// first device check runs before it shows).
constexpr DWORD kStartingWindowPatienceMs = 5000;

// "Access is denied. (5)": the system's own text of a Win32 error code.
std::wstring ErrorText(int error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring message = length > 0 ? std::wstring(text, length) : L"Error";
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    return message + L" (" + std::to_wstring(error) + L")";
}

// Whether the recording and the package are files of their own, said in a message box when they
// are not.
// Asked before the recording is created, and again after it: a package that did not exist may be
// the recording just created under another name.
bool FilesFit(const WinApp::ProgramOptions& options) {
    const std::wstring refusal =
        WinApp::FilesRefusal(options, Flow::ProgramFolderPath(Flow::kPackageName));
    if (!refusal.empty())
        MessageBoxW(nullptr, refusal.c_str(), kCaption, MB_OK | MB_ICONERROR);
    return refusal.empty();
}

// Null, having told the user why, when the file cannot be created: the user asked for a
// recording and would otherwise find none.
std::unique_ptr<Flow::Recorder> StartRecording(const WinApp::ProgramOptions& options) {
    int error = 0;
    std::unique_ptr<Flow::Recorder> recording = Flow::Recorder::Start(
        *options.record, {Host::Utf8FromUtf16(WinApp::VersionText()), options.recordFull}, error);
    if (!recording) {
        const std::wstring text =
            L"Cannot record to " + options.record->wstring() + L": " + ErrorText(error) + L".";
        MessageBoxW(nullptr, text.c_str(), kCaption, MB_OK | MB_ICONERROR);
    }
    return recording;
}

// The window has closed the cooler: the recording holds the whole run. One that could not be
// written whole is logged where the window logs.
void EndRecording(Flow::Recorder& recording, const std::filesystem::path& path) {
    recording.End();
    if (const int error = recording.Error(); error != 0) {
        const std::wstring line = L"orvik.record: the recording " + path.wstring() +
                                  L" is incomplete: " + ErrorText(error) + L"\n";
        OutputDebugStringW(line.c_str());
    }
}

int RunWindow(const WinApp::ProgramOptions& options, int showCommand) {
    const WinApp::ProgramLog log(Host::LogFolder(), Host::Utf8FromUtf16(WinApp::VersionText()));
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    COrvikFlasherDlg dialog(Flow::ProgramFolderPath(Flow::kPackageName));
    if (!dialog.Create(showCommand))
        return 1;
    if (options.record)
        dialog.SetRecording(*options.record);
    if (options.package)
        dialog.ChoosePackage(*options.package);
    dialog.RunMessageLoop();
    return 0;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
    const WinApp::ProgramOptions options =
        WinApp::ParseCommandLine(WinApp::SplitCommandLine(GetCommandLineW()));
    // A GUI program has no console to print to: the texts go to message boxes.
    if (!options.error.empty()) {
        const std::wstring text = options.error + L"\n\n" + WinApp::HelpText();
        MessageBoxW(nullptr, text.c_str(), kCaption, MB_OK | MB_ICONERROR);
        return 1;
    }
    if (options.help || options.version) {
        const std::wstring text = options.help ? WinApp::HelpText() : WinApp::VersionText();
        MessageBoxW(nullptr, text.c_str(), kCaption, MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    // A second start hands its package to the window that runs; one that records opens its own
    // window, since the recording is of its own run.
    const WinApp::FirstStart first;
    if (first.AnotherRuns() && !options.record &&
        WinApp::HandToStartingWindow(options.package, kStartingWindowPatienceMs))
        return 0;
    if (!FilesFit(options))
        return kExitUsage;
    std::unique_ptr<Flow::Recorder> recording;
    if (options.record) {
        recording = StartRecording(options);
        if (!recording)
            return 1;
        if (!FilesFit(options))
            return kExitUsage;
    }
    const int code = RunWindow(options, showCommand);
    if (recording)
        EndRecording(*recording, *options.record);
    return code;
}
