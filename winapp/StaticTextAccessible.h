// What assistive technology reads of a custom-drawn label: static text named by its window's
// text. The window class of the program's controls would give a client area's role ("pane");
// the label answers WM_GETOBJECT with the system's own object for its window, its role and name
// those of static text, everything else as the system has it.
#pragma once

#include <windows.h>

#include <oleacc.h>

namespace WinApp {

// The answer to WM_GETOBJECT(`wParam`, OBJID_CLIENT) for the label `window`: the object
// marshalled for the asking client, or 0 (the system's default object) when it cannot be made.
LRESULT StaticTextObject(HWND window, WPARAM wParam);

} // namespace WinApp
