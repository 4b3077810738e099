// OrvikFlasher on Windows: the main window over the package beside the program, or the one
// named as the first argument.
#include "OrvikFlasherDlg.h"

#include <flow/FlowTexts.h>
#include <flow/HostSystem.h>

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

namespace {

// The first argument, in UTF-16 as the user typed it; empty when there is none.
std::wstring FirstArgument() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr)
        return {};
    std::wstring first = count > 1 ? arguments[1] : L"";
    LocalFree(arguments);
    return first;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    COrvikFlasherDlg dialog(Flow::ProgramFolderPath(Flow::kPackageName));
    if (!dialog.Create())
        return 1;
    if (const std::wstring package = FirstArgument(); !package.empty())
        dialog.ChoosePackage(package);
    dialog.RunMessageLoop();
    return 0;
}
