#!/usr/bin/python3
"""Has Debian's Orca itself listen to the program while it flashes a package, and reads what it
spoke.

Usage: orca-speaks-status.py PROGRAM

Run it on an X display with a session bus of its own, as CTest does:
    cmake/with-xvfb.sh dbus-run-session -- orca-speaks-status.py accessible_status_program

It starts the accessibility bus and Orca (`orca --debug-file` on a terminal of the test's, read
as Orca writes it; its "SPEECH OUTPUT" lines are what it speaks), with a home and a runtime folder
of the test's own, so that nothing of the user's settings is read and whatever Orca starts for
its speech (speech-dispatcher, which ends on its own a few seconds after its last client) is
found by that runtime folder and ended with the test.
Orca's start is slow on a loaded machine: it is started again, up to three times, when it has not
said "Screen reader on." within a minute. Then PROGRAM, the dialog over a simulated bus, whose
status Orca must speak as the window appears ("Device was not found."); then a cooler arrives,
a package is flashed, and the next upload is broken off by the cooler. Orca must have spoken, once
each and in order (as notifications with Orca 43 on Qt 6.4, as announcements with Orca 48 on Qt
6.8), the cooler's version text, the upload's start, one
percentage in each quarter and its finish; then the version text again, the start, the quarters
the broken upload reached, and its failure. It prints what Orca spoke and exits 0 only then.
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty

# The shared helpers are imported from the source tree: no bytecode is written into it.
sys.dont_write_bytecode = True
import a11y_session as session
from a11y_session import Failure

ORCA = "/usr/bin/orca"
ORCA_READY = "Screen reader on."
ORCA_ATTEMPTS = 3
ORCA_START_S = 60
# How long another Orca of this user may run before this test's own can start.
OTHER_ORCA_S = 300
# "SPEECH OUTPUT: 'text'", then the voice's name and settings (Orca 43), or a space and the
# settings (Orca 48).
SPEECH = re.compile(r"SPEECH OUTPUT: '(.*?)'(?: voice=\w+)?(?: ?\{.*\})?$")
NOTIFICATION = "notification "
STATUS_TEXTS = (session.NO_DEVICE, session.COOLER_STATUS, session.FINISHED, session.SEND_FAILED)


class Orca:
    """Orca, writing its debug output to a terminal of the test's: Orca buffers its debug file
    unless it is a terminal, and a line held in the buffer could not be waited for."""

    def __init__(self, folder):
        self.copy = open(os.path.join(folder, "orca.log"), "wb")
        self.lines = []
        self.lock = threading.Lock()
        self.since = 0
        self.process = None
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        pending = b""
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            self.copy.write(chunk)
            pending += chunk
            *whole, pending = pending.split(b"\n")
            with self.lock:
                self.lines.extend(line.decode("utf-8", "replace") for line in whole)

    def start(self):
        """Starts Orca until it says it is on; fails after ORCA_ATTEMPTS slow starts."""
        if not os.path.exists(ORCA):
            raise Failure(f"{ORCA} is missing: install orca")
        for attempt in range(1, ORCA_ATTEMPTS + 1):
            wait_for_other_orcas()
            with self.lock:
                self.since = len(self.lines)
            self.process = subprocess.Popen(
                [ORCA, "--debug-file", os.ttyname(self.slave)], stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
            deadline = time.monotonic() + ORCA_START_S
            while time.monotonic() < deadline and self.process.poll() is None:
                if ORCA_READY in self.spoken():
                    return
                time.sleep(0.2)
            print(f"Orca did not start within {ORCA_START_S} s (attempt {attempt}); "
                  f"ended: {self.process.poll()}", file=sys.stderr)
            self.stop()
        raise Failure(f"Orca did not say {ORCA_READY!r} in {ORCA_ATTEMPTS} starts")

    def spoken(self):
        """Everything the running Orca spoke so far, one utterance an item."""
        with self.lock:
            lines = self.lines[self.since:]
        return [m.group(1) for m in map(SPEECH.search, lines) if m]

    def notifications(self):
        """The status texts Orca spoke, in order: a notification's ("notification Device was
        not found.") or an announcement's, which Orca speaks as it is. Orca ends with a full
        stop an utterance that has none ("Flash firmware F1.5 to F1.6.")."""
        texts = []
        for utterance in self.spoken():
            text = utterance[len(NOTIFICATION):] if utterance.startswith(NOTIFICATION) else utterance
            core = text.rstrip(".")
            known = [status for status in STATUS_TEXTS if status.rstrip(".") == core]
            if known:
                texts.append(known[0])
            elif session.is_progress(core):
                texts.append(core + ".")
            elif utterance.startswith(NOTIFICATION):
                texts.append(text)
        return texts

    def wait_to_speak(self, text, what):
        session.wait_for(lambda: f'Orca did not speak "{text}" {what}; it spoke '
                         f"{self.notifications()}",
                         lambda: self.process.poll() is None and text in self.notifications())

    def stop(self):
        session.stop(self.process, "Orca")

    def close(self):
        os.close(self.slave)
        self.reader.join(timeout=10)
        os.close(self.master)
        self.copy.close()


def other_orcas():
    """This user's Orca processes anywhere on the machine: Orca refuses to start beside one
    ("Another screen reader process is already running"), as one of another test run may be."""
    found = subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"],
                           stdout=subprocess.PIPE, text=True, check=False).stdout.split()
    return [int(pid) for pid in found]


def wait_for_other_orcas():
    if other_orcas():
        print(f"waiting for Orca {other_orcas()} of another test to end", file=sys.stderr)
    session.wait_for(lambda: f"another Orca kept running: {other_orcas()}",
                     lambda: not other_orcas(), timeout=OTHER_ORCA_S)


def processes_of(runtime):
    """This user's processes started with `runtime` as their runtime folder: the speech server
    and its modules outlive Orca by a few seconds."""
    mark = f"XDG_RUNTIME_DIR={runtime}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if mark in environ.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def end_leftovers(runtime):
    """Ends what Orca left running; fails if something would not end."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        left = processes_of(runtime)
        for pid in left:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 10
        while processes_of(runtime) and time.monotonic() < deadline:
            time.sleep(0.1)
    if processes_of(runtime):
        raise Failure(f"processes of the test's runtime folder would not end: "
                      f"{processes_of(runtime)}")


def own_folders(folder):
    """A home and runtime folder for everything the test starts."""
    home = os.path.join(folder, "home")
    runtime = os.path.join(folder, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    os.environ.update(HOME=home, XDG_RUNTIME_DIR=runtime,
                      XDG_CONFIG_HOME=os.path.join(home, ".config"),
                      XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                      XDG_CACHE_HOME=os.path.join(home, ".cache"),
                      GSETTINGS_BACKEND="memory")
    os.environ.pop("LC_ALL", None)
    os.environ.pop("LC_MESSAGES", None)
    return runtime


def check_flash(orca, before, what, end):
    """What Orca spoke since `before` notifications: the version text, then the upload."""
    heard = orca.notifications()[before:]
    print(f"--- {what}, as Orca spoke it: {heard}")
    if not heard or heard[0] != session.COOLER_STATUS:
        raise Failure(f'{what}: expected "{session.COOLER_STATUS}" first; Orca spoke {heard}')
    session.check_upload(heard[1:], end)


def check(program_path, folder, orca):
    orca.start()
    program = session.start_program(program_path)
    try:
        orca.wait_to_speak(session.NO_DEVICE, "as the window appeared")
        if orca.notifications() != [session.NO_DEVICE]:
            raise Failure(f'expected "{session.NO_DEVICE}" alone as the window appeared; Orca '
                          f"spoke {orca.notifications()}")
        before = len(orca.notifications())
        session.tell(program, "plug")
        orca.wait_to_speak(session.COOLER_STATUS, "as a cooler arrived")
        session.tell(program, f"package {session.write_package(folder)}", "begin")
        orca.wait_to_speak(session.FINISHED, "at the upload's end")
        check_flash(orca, before, "a flash", session.FINISHED)

        before = len(orca.notifications())
        session.tell(program, "check", f"vanish {session.VANISH_AFTER}", "begin")
        orca.wait_to_speak(session.SEND_FAILED, "at the broken upload's end")
        check_flash(orca, before, "a broken upload", session.SEND_FAILED)
        session.end_program(program)
    finally:
        session.stop(program, "the program")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    program_path = os.path.abspath(sys.argv[1])
    launcher = None
    with tempfile.TemporaryDirectory(prefix="orvik-orca-") as folder:
        runtime = own_folders(folder)
        orca = Orca(folder)
        try:
            launcher = session.start_accessibility_bus()
            check(program_path, folder, orca)
            print("PASS: Orca spoke the status texts worth hearing")
            return 0
        except Failure as failure:
            print(f"--- Orca spoke: {orca.spoken()}")
            print(f"FAIL: {failure}")
            return 1
        finally:
            orca.stop()
            orca.close()
            session.stop(launcher, session.BUS_LAUNCHER)
            try:
                end_leftovers(runtime)
            except Failure as failure:
                print(f"FAIL: {failure}")
                return 1


if __name__ == "__main__":
    sys.exit(main())
