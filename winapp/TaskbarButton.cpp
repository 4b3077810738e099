#include "TaskbarButton.h"

namespace WinApp {
namespace {

constexpr ULONGLONG kWhole = 10000; // hundredths of a per cent

TBPFLAG StateOf(Dialog::TaskbarProgress progress) {
    switch (progress) {
    case Dialog::TaskbarProgress::Sending:
        return TBPF_NORMAL;
    case Dialog::TaskbarProgress::Failed:
        return TBPF_ERROR;
    case Dialog::TaskbarProgress::None:
        break;
    }
    return TBPF_NOPROGRESS;
}

} // namespace

TaskbarButton::TaskbarButton(HWND window) : window_(window) {
    // The shell's objects need COM on the window's thread; S_FALSE: it was started before.
    const HRESULT started = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    comStarted_ = SUCCEEDED(started);
}

TaskbarButton::~TaskbarButton() {
    taskbar_.reset();
    if (comStarted_)
        CoUninitialize();
}

UINT TaskbarButton::ButtonCreatedMessage() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
    return message;
}

void TaskbarButton::OnButtonCreated() {
    MakeTaskbar();
    Apply();
}

void TaskbarButton::Show(Dialog::TaskbarProgress progress, int hundredths) {
    if (progress == progress_ && hundredths == hundredths_)
        return;
    progress_ = progress;
    hundredths_ = hundredths;
    // A button the shell has not announced may be there all the same (the window was shown
    // before the message reached it).
    if (!taskbar_ && progress != Dialog::TaskbarProgress::None)
        MakeTaskbar();
    Apply();
}

void TaskbarButton::Flash() const {
    FLASHWINFO flash{};
    flash.cbSize = sizeof(flash);
    flash.hwnd = window_;
    flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    FlashWindowEx(&flash);
}

void TaskbarButton::Use(ITaskbarList3* taskbar) {
    taskbar->AddRef();
    taskbar_.reset(taskbar);
    Apply();
}

void TaskbarButton::MakeTaskbar() {
    if (taskbar_)
        return;
    ITaskbarList3* taskbar = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&taskbar))))
        return;
    taskbar_.reset(taskbar);
    if (FAILED(taskbar->HrInit()))
        taskbar_.reset();
}

// A shell without a taskbar (Windows Server Core, say) shows nothing, and the window goes on.
void TaskbarButton::Apply() {
    if (!taskbar_)
        return;
    taskbar_->SetProgressState(window_, StateOf(progress_));
    if (progress_ != Dialog::TaskbarProgress::None)
        taskbar_->SetProgressValue(window_, static_cast<ULONGLONG>(hundredths_), kWhole);
}

} // namespace WinApp
