#!/usr/bin/python3
"""Reads the program's status the way a screen reader does, through AT-SPI.

Usage: read-accessible-status.py PROGRAM

Run it on an X display with a session bus of its own, as CTest does:
    cmake/with-xvfb.sh dbus-run-session -- read-accessible-status.py accessible_status_program

It starts the accessibility bus (at-spi2-core) and PROGRAM, the dialog over a simulated bus,
finds the dialog in the desktop's accessibility tree, and expects the status "Device was not
found." with both buttons reachable. Then it has a cooler arrive and expects the new status and
the one event that tells a screen reader of it, and no second event when the same status is set
again. Last it types on the X server as a user would: the focus is on "Begin", which took it
as it became usable, Tab moves it between "Cancel" and "Begin", and Escape closes the dialog. It prints every tree it read and exits 0 only when
everything was found.
"""

import importlib
import subprocess
import sys

from gi.repository import GLib

# The shared helpers are imported from the source tree: no bytecode is written into it.
sys.dont_write_bytecode = True
from a11y_session import (Failure, ensure_running, start_accessibility_bus, start_program, stop,
                          wait_for)
import a11y_session

# Imported once the accessibility bus is up: it looks for the bus as it loads.
pyatspi = None

BUS_LAUNCHER = a11y_session.BUS_LAUNCHER
WINDOW_TITLE = a11y_session.WINDOW_TITLE
STATUS_NAME = "Status"
FIRST_STATUS = "Device was not found."
COOLER_STATUS = "Flash firmware F1.5 to F1.6"
DESCRIPTION_EVENT = "object:property-change:accessible-description"
KEY_TAB = 0xFF09
KEY_ESCAPE = 0xFF1B
# Generous: the machine is shared, and a slow start is no failure of the program.
TIMEOUT_S = 30


def find_window(program):
    return a11y_session.find_window(pyatspi, program)


def states_of(node):
    states = node.getState()
    names = []
    for state, name in ((pyatspi.STATE_FOCUSABLE, "focusable"),
                        (pyatspi.STATE_FOCUSED, "focused"),
                        (pyatspi.STATE_SENSITIVE, "sensitive"),
                        (pyatspi.STATE_SHOWING, "showing")):
        if states.contains(state):
            names.append(name)
    return names


def describe(node, depth=0):
    """The tree below node, one line a node: role, name, description and states."""
    line = (f"{'  ' * depth}[{node.getRoleName()}] name={node.name!r} "
            f"description={node.description!r} states={','.join(states_of(node))}")
    lines = [line]
    for child in node:
        if child is not None:
            lines.extend(describe(child, depth + 1))
    return lines


def find(node, matches):
    if matches(node):
        return node
    for child in node:
        if child is not None:
            found = find(child, matches)
            if found is not None:
                return found
    return None


def status_of(window):
    return find(window, lambda node: node.name == STATUS_NAME)


def button(window, name):
    found = find(window, lambda node: node.getRole() == pyatspi.ROLE_PUSH_BUTTON and
                 node.name == name)
    if found is None:
        raise Failure(f'no push button "{name}" in the window')
    return found


def focused(node):
    return pyatspi.STATE_FOCUSED in node.getState().getStates()


def showing(node):
    return pyatspi.STATE_SHOWING in node.getState().getStates()


def press(key):
    pyatspi.Registry.generateKeyboardEvent(key, None, pyatspi.KEY_SYM)


def print_tree(title, window):
    print(f"--- {title}")
    for line in describe(window):
        print(line)
    sys.stdout.flush()


class DescriptionEvents:
    """Collects the description changes the accessibility bus delivers, while a loop runs."""

    def __init__(self):
        self.heard = []
        self.awaited = None
        pyatspi.Registry.registerEventListener(self.on_event, DESCRIPTION_EVENT)

    def on_event(self, event):
        # Qt's bridge sends the object, not the text: read the description it has now.
        description = event.source.description
        self.heard.append((event.source.name, description))
        if description == self.awaited:
            pyatspi.Registry.stop()

    def listen(self, seconds, awaited=None):
        """Runs the loop for `seconds`, or until the description `awaited` is heard."""
        self.awaited = awaited

        def stop():
            pyatspi.Registry.stop()
            return False

        GLib.timeout_add(int(seconds * 1000), stop)
        pyatspi.Registry.start()


def check(program, seen):
    window = wait_for(f'no window "{WINDOW_TITLE}" of the program in the accessibility tree',
                      lambda: ensure_running(program) or find_window(program))
    seen["window"] = window
    status = wait_for(f'no object named "{STATUS_NAME}" in the window',
                      lambda: status_of(window))
    wait_for(lambda: f'the status never read "{FIRST_STATUS}" (last: {status.description!r})',
             lambda: status.description == FIRST_STATUS)
    print_tree("without a cooler", window)

    if status.getRole() != pyatspi.ROLE_STATUS_BAR:
        raise Failure(f'"{STATUS_NAME}" is a {status.getRoleName()}, not a status bar')
    if pyatspi.STATE_FOCUSABLE in status.getState().getStates():
        raise Failure(f'"{STATUS_NAME}" takes the focus: Tab would stop on it')
    for name in ("Begin", "Cancel"):
        if pyatspi.STATE_FOCUSABLE not in button(window, name).getState().getStates():
            raise Failure(f'"{name}" cannot take the focus')
    if pyatspi.STATE_SENSITIVE in button(window, "Begin").getState().getStates():
        raise Failure('"Begin" is enabled without a cooler')

    events = DescriptionEvents()
    # The program learns of the new listener through the registry; give it a moment.
    events.listen(1.0)
    program.stdin.write(b"plug\n")
    program.stdin.flush()
    events.listen(TIMEOUT_S, awaited=COOLER_STATUS)
    wait_for(lambda: f'the status never read "{COOLER_STATUS}" (last: {status.description!r})',
             lambda: status.description == COOLER_STATUS, timeout=5)
    print_tree("after a cooler with firmware F1.5 arrived", window)
    # The same status again is no news: the check's second run must stay silent.
    program.stdin.write(b"check\n")
    program.stdin.flush()
    events.listen(2.0)
    print(f"--- {DESCRIPTION_EVENT} events: {events.heard}")
    if events.heard != [(STATUS_NAME, COOLER_STATUS)]:
        raise Failure(f"expected one {DESCRIPTION_EVENT} event, for the new status; "
                      f"heard {events.heard}")
    if pyatspi.STATE_SENSITIVE not in button(window, "Begin").getState().getStates():
        raise Failure('"Begin" stayed disabled with a cooler to update')

    begin, cancel = button(window, "Begin"), button(window, "Cancel")
    # "Begin" was disabled when the dialog opened, so the focus went to "Cancel"; the cooler's
    # arrival made "Begin" usable, and it took the focus.
    wait_for('"Begin" does not have the focus', lambda: focused(begin), timeout=5)
    for target, name in ((cancel, "Cancel"), (begin, "Begin")):
        press(KEY_TAB)
        wait_for(f'Tab did not move the focus to "{name}"', lambda: focused(target), timeout=5)
        print(f"--- Tab: the focus is on {name}")
    press(KEY_ESCAPE)
    wait_for("Escape did not close the dialog",
             lambda: ensure_running(program) or not showing(window), timeout=10)
    print("--- Escape: the dialog closed")
    program.stdin.close()
    try:
        program.wait(timeout=10)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end at the end of its input")
    if program.returncode != 0:
        raise Failure(f"the program ended with {program.returncode}")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    launcher = None
    program = None
    seen = {}
    try:
        launcher = start_accessibility_bus()
        global pyatspi
        pyatspi = importlib.import_module("pyatspi")
        program = start_program(sys.argv[1])
        check(program, seen)
        print("PASS: the status was read through AT-SPI")
        return 0
    except Failure as failure:
        if "window" in seen and program is not None and program.poll() is None:
            print_tree("the window at the failure", seen["window"])
        print(f"FAIL: {failure}")
        return 1
    finally:
        stop(program, "the program")
        stop(launcher, BUS_LAUNCHER)


if __name__ == "__main__":
    sys.exit(main())
