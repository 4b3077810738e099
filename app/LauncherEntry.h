// The upload's progress where Linux docks and taskbars read it: the signal "Update" of
// com.canonical.Unity.LauncherEntry on the session bus, for the program's desktop file, which
// KDE Plasma's task manager and Ubuntu's dock show on the program's button.
#pragma once

#include <dialog/DialogLogic.h>

// The desktop file the dock knows the program and its window by (packaging/linux), without
// ".desktop".
inline constexpr char kDesktopEntryName[] = "io.github.orvikflasher.OrvikFlasher";
// The object the signal comes from; the dock reads only the desktop file's id it carries.
inline constexpr char kLauncherEntryPath[] = "/io/github/orvikflasher/OrvikFlasher/LauncherEntry";

class LauncherEntry {
public:
    // Signals `progress` with `hundredths` of a per cent (0 to 10000), when it changed. The entry
    // has no error state: a failed upload hides the progress and marks the button urgent until
    // the logic lets the failure go. Without a session bus nothing is sent.
    void Show(Dialog::TaskbarProgress progress, int hundredths);

private:
    Dialog::TaskbarProgress m_progress = Dialog::TaskbarProgress::None;
    int m_nHundredths = 0;
};
