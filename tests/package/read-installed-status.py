#!/usr/bin/python3
"""Starts an installed OrvikFlasher and reads its first status the way a screen reader does.

Usage: read-installed-status.py PROGRAM [STATUS]

Run it on an X display with a session bus of its own:
    cmake/with-xvfb.sh dbus-run-session -- read-installed-status.py /usr/bin/OrvikFlasher

It starts the accessibility bus and PROGRAM (the real program on the machine's own HID devices),
finds its dialog in the desktop's accessibility tree, and waits until the banner's status bar
reads STATUS ("Device was not found." unless given). It prints what it read and exits 0 only
then.
"""

import importlib
import os
import sys

# The shared helpers are imported from beside this file or from the test tree of the source: no
# bytecode is written there.
sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [here, os.path.join(here, "..", "app")]
import a11y_session as session
from a11y_session import Failure

STATUS_NAME = "Status"


def status_text(pyatspi, program):
    window = session.find_window(pyatspi, program)
    if window is None:
        return None
    stack = [window]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        if node.name == STATUS_NAME:
            return node.description
        stack.extend(node)
    return None


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    expected = sys.argv[2] if len(sys.argv) == 3 else session.NO_DEVICE
    launcher = program = None
    try:
        launcher = session.start_accessibility_bus()
        pyatspi = importlib.import_module("pyatspi")
        program = session.start_program(sys.argv[1])
        read = []

        def shows_expected():
            session.ensure_running(program)
            read.append(status_text(pyatspi, program))
            return read[-1] == expected

        session.wait_for(lambda: f'the status bar did not read "{expected}"; it read '
                         f"{read[-1] if read else None!r}", shows_expected)
        print(f'PASS: {sys.argv[1]} shows "{expected}"')
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    finally:
        session.stop(program, "the program")
        session.stop(launcher, session.BUS_LAUNCHER)


if __name__ == "__main__":
    sys.exit(main())
