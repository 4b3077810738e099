// The About box: the program's icon, name and version, and "OK".
#pragma once

#include <windows.h>

class CAboutDlg {
public:
    // Runs the box modally over `parent` until it is closed.
    static INT_PTR DoModal(HWND parent);
};
