#!/usr/bin/python3
"""Hears the program's status the way Orca does, through AT-SPI: as notifications that appear,
or as announcements where the program was built with a Qt that has them.

Usage: hear-status-notifications.py PROGRAM

Run it on an X display with a session bus of its own, as CTest does:
    cmake/with-xvfb.sh dbus-run-session -- hear-status-notifications.py accessible_status_program

It starts the accessibility bus and PROGRAM, the dialog over a simulated bus, and listens to
every object:state-changed:showing event, reading the role and name of the object that appeared,
and to every object:announcement event, reading its text. What it hears, both kinds together,
must be the status texts worth hearing, in order: "Device was not
found." as the window appears, the cooler's version text when one arrives, and for an upload
its start, one percentage in each quarter and its finish; for an upload the cooler breaks off,
its start, the quarters it reached and the failure. It prints every event it heard and exits 0
only when each sequence was heard as it should be.
"""

import importlib
import sys
import tempfile

from gi.repository import GLib

# The shared helpers are imported from the source tree: no bytecode is written into it.
sys.dont_write_bytecode = True
import a11y_session as session
from a11y_session import Failure

SHOWING_EVENT = "object:state-changed:showing"
ANNOUNCEMENT_EVENT = "object:announcement"
NAME_EVENT = "object:property-change:accessible-name"
pyatspi = None


class Notifications:
    """The notifications that appear while a loop runs, with their names as they appeared."""

    def __init__(self):
        self.heard = []
        self.events = []
        self.awaited = None
        pyatspi.Registry.registerEventListener(self.on_event, SHOWING_EVENT)
        pyatspi.Registry.registerEventListener(self.on_announcement, ANNOUNCEMENT_EVENT)
        # As Orca does: the name changes keep the client's copy of each name up to date, so
        # that a notification's name is read as it was when the notification appeared.
        pyatspi.Registry.registerEventListener(self.on_name, NAME_EVENT)

    def on_name(self, event):
        pass

    def on_event(self, event):
        try:
            role, name = event.source.getRole(), event.source.name
        except Exception as error:
            self.events.append(f"unreadable: {error}")
            return
        self.events.append((event.source.getRoleName(), name, event.detail1))
        if role == pyatspi.ROLE_NOTIFICATION and event.detail1:
            self.hear(name)

    def on_announcement(self, event):
        self.events.append(("announcement", event.any_data))
        if isinstance(event.any_data, str):
            self.hear(event.any_data)

    def hear(self, text):
        self.heard.append(text)
        if text == self.awaited:
            pyatspi.Registry.stop()

    def listen_until(self, awaited, what):
        """Runs the loop until `awaited` is heard; fails after session.TIMEOUT_S."""
        self.awaited = awaited
        timed_out = []

        def stop():
            timed_out.append(True)
            pyatspi.Registry.stop()
            return False

        timer = GLib.timeout_add(session.TIMEOUT_S * 1000, stop)
        pyatspi.Registry.start()
        if timed_out:
            raise Failure(f'no notification "{awaited}" {what} after {session.TIMEOUT_S} s; '
                          f"heard {self.heard}")
        GLib.source_remove(timer)

    def take(self):
        heard, self.heard = self.heard, []
        return heard


def check_flash(heard, what, end):
    """The cooler's version text, then the upload as it ended."""
    print(f"--- {what}: {heard}")
    if not heard or heard[0] != session.COOLER_STATUS:
        raise Failure(f'{what}: expected "{session.COOLER_STATUS}" first; heard {heard}')
    session.check_upload(heard[1:], end)


def check(program_path, folder):
    notifications = Notifications()
    program = session.start_program(program_path)
    try:
        notifications.listen_until(session.NO_DEVICE, "as the window appeared")
        heard = notifications.take()
        if heard != [session.NO_DEVICE]:
            raise Failure(f'expected "{session.NO_DEVICE}" alone as the window appeared; '
                          f"heard {heard}")
        session.tell(program, "plug")
        notifications.listen_until(session.COOLER_STATUS, "as a cooler arrived")
        session.tell(program, f"package {session.write_package(folder)}", "begin")
        notifications.listen_until(session.FINISHED, "at the upload's end")
        check_flash(notifications.take(), "a flash", session.FINISHED)

        # The cooler is looked at again, then vanishes half way through the next upload.
        session.tell(program, "check", f"vanish {session.VANISH_AFTER}", "begin")
        notifications.listen_until(session.SEND_FAILED, "at the broken upload's end")
        check_flash(notifications.take(), "a broken upload", session.SEND_FAILED)
        session.end_program(program)
    finally:
        print(f"--- {SHOWING_EVENT} and {ANNOUNCEMENT_EVENT} events: {notifications.events}")
        session.stop(program, "the program")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    launcher = None
    try:
        launcher = session.start_accessibility_bus()
        global pyatspi
        pyatspi = importlib.import_module("pyatspi")
        with tempfile.TemporaryDirectory(prefix="orvik-a11y-") as folder:
            check(sys.argv[1], folder)
        print("PASS: the status texts worth hearing were told, each once")
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    finally:
        session.stop(launcher, session.BUS_LAUNCHER)


if __name__ == "__main__":
    sys.exit(main())
