// The window's taskbar button: the upload's progress on it (ITaskbarList3), shown as the dialog
// logic decides, and the flash that calls the user back to the window (FlashWindowEx).
#pragma once

#include <dialog/DialogLogic.h>

#include <windows.h>

#include <shobjidl.h>

#include <memory>

namespace WinApp {

class TaskbarButton {
public:
    explicit TaskbarButton(HWND window);
    ~TaskbarButton();
    TaskbarButton(const TaskbarButton&) = delete;
    TaskbarButton& operator=(const TaskbarButton&) = delete;

    // The message the shell sends once it has made the window's button, again after Explorer
    // restarted: the button takes what the window shows anew (OnButtonCreated).
    static UINT ButtonCreatedMessage();
    void OnButtonCreated();
    // Shows `progress`, with `hundredths` of a per cent (0 to 10000) for an upload.
    void Show(Dialog::TaskbarProgress progress, int hundredths);
    // Flashes the button until the user brings the window to the front.
    void Flash() const;
    // The taskbar object in the shell's place, for tests; the button holds a reference to it.
    void Use(ITaskbarList3* taskbar);

private:
    struct Releaser {
        void operator()(ITaskbarList3* taskbar) const { taskbar->Release(); }
    };

    void MakeTaskbar();
    void Apply();

    HWND window_;
    bool comStarted_ = false;
    std::unique_ptr<ITaskbarList3, Releaser> taskbar_;
    Dialog::TaskbarProgress progress_ = Dialog::TaskbarProgress::None;
    int hundredths_ = 0;
};

} // namespace WinApp
