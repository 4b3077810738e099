// Where the program's windows open: the main window in the middle of the monitor the user
// started the program on, a box over the window it belongs to, as native programs open theirs.
#pragma once

#include <windows.h>

namespace WinApp {

// `window` moved so that its middle is the middle of `area`, then moved back inside `bounds`
// where it sticks out, its top-left corner last so that the caption stays reachable.
RECT CentredIn(const RECT& window, const RECT& area, const RECT& bounds);
// The work area of the monitor the program was started on: the one of the window in front at
// the start (the console or Explorer the user started it from), else the mouse pointer's.
RECT StartingWorkArea();
// Moves `window`, unshown, into the middle of `area`, kept inside the work area of the monitor
// `area` is on.
void CentreWindow(HWND window, const RECT& area);
// Moves the box `box` over the middle of `owner`, kept inside the owner's monitor's work area.
void CentreOverOwner(HWND box, HWND owner);

} // namespace WinApp
