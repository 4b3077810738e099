#!/usr/bin/python3
"""Presses and releases a key on the X server, as a keyboard would: through the XTest extension,
so the event comes from the server's own input devices and reaches the window with the keyboard
focus like a user's key. The focus is given to WINDOW first, as a window manager gives it to the
window a user clicks (Xvfb runs none).

Usage: press-key.py WINDOW KEYSYM     (WINDOW: an X window id such as 0x400007; KEYSYM: Return)

It talks to libX11 and libXtest through ctypes: libxtst6 comes with x11-utils, which running
under Xvfb needs anyway, so no further package is needed.
"""

import ctypes
import ctypes.util
import sys

REVERT_TO_PARENT = 2
CURRENT_TIME = 0


def load(name):
    path = ctypes.util.find_library(name)
    if path is None:
        sys.exit(f"press-key.py: lib{name} is missing (Debian's package lib{name.lower()}6)")
    return ctypes.CDLL(path)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        window = int(sys.argv[1], 0)
    except ValueError:
        sys.exit(f"press-key.py: {sys.argv[1]!r} is no window id")
    x11 = load("X11")
    xtest = load("Xtst")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                        ctypes.c_ulong]

    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("press-key.py: cannot open the X display (is DISPLAY set?)")
    try:
        keysym = x11.XStringToKeysym(sys.argv[2].encode())
        keycode = x11.XKeysymToKeycode(display, keysym) if keysym else 0
        if keycode == 0:
            sys.exit(f"press-key.py: no key {sys.argv[2]!r} on this keyboard")
        x11.XSetInputFocus(display, window, REVERT_TO_PARENT, CURRENT_TIME)
        x11.XSync(display, 0)
        for pressed in (1, 0):
            xtest.XTestFakeKeyEvent(display, keycode, pressed, CURRENT_TIME)
        x11.XSync(display, 0)
    finally:
        x11.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main())
