"""What the accessibility tests share: an accessibility bus of their own, the program over the
simulated bus (AccessibleStatusProgram.cpp) driven through its standard input, and waits that
always end.

Run on an X display with a session bus of the test's own, as CTest does:
    cmake/with-xvfb.sh dbus-run-session -- SCRIPT accessible_status_program
"""

import importlib.util
import os
import subprocess
import sys
import time

from gi.repository import Gio, GLib

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
WINDOW_TITLE = "Orvik Flasher"
NO_DEVICE = "Device was not found."
COOLER_STATUS = "Flash firmware F1.5 to F1.6"
SENDING_START = "Firmware Sending: 0.00%."
SENDING_PREFIX = "Firmware Sending: "
FINISHED = "Send Finish, please reset your cooler to flash."
SEND_FAILED = "Send failed, please reconnect your cooler."
# Frames of the test's package: at the bus's real pace some three seconds, long enough for the
# progress to show several texts in every quarter on a loaded machine.
PACKAGE_BYTES = 253 * 3000
# The report after which the cooler vanishes in the failed upload: about half way.
VANISH_AFTER = 1500
# Generous: the machine is shared, and a slow start is no failure of the program.
TIMEOUT_S = 60


class Failure(Exception):
    pass


def wait_for(what, probe, timeout=TIMEOUT_S):
    """Polls probe until it returns something true; fails naming what was missing (what: a
    text, or a function that gives it at the moment of failure)."""
    deadline = time.monotonic() + timeout
    while True:
        found = probe()
        if found:
            return found
        if time.monotonic() > deadline:
            raise Failure(f"{what() if callable(what) else what}, after {timeout} s")
        time.sleep(0.2)


def start_accessibility_bus():
    if not os.path.exists(BUS_LAUNCHER):
        raise Failure(f"{BUS_LAUNCHER} is missing: install at-spi2-core")
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        raise Failure("no session bus: run under dbus-run-session")
    if importlib.util.find_spec("pyatspi") is None:
        raise Failure("pyatspi is missing: install python3-pyatspi")
    # The bus of the launcher started here, not one that the caller's desktop may name.
    os.environ.pop("AT_SPI_BUS_ADDRESS", None)
    launcher = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"])
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def bus_named():
        reply = session.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameHasOwner",
                                  GLib.Variant("(s)", ("org.a11y.Bus",)),
                                  GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE, -1, None)
        return reply.unpack()[0] or launcher.poll() is not None

    wait_for("the accessibility bus (org.a11y.Bus) did not appear", bus_named)
    if launcher.poll() is not None:
        raise Failure(f"{BUS_LAUNCHER} ended with {launcher.returncode}")
    return launcher


def start_program(path, env=None):
    """The dialog, on X with Qt's AT-SPI bridge forced on."""
    env = dict(env or os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_ACCESSIBILITY="1")
    return subprocess.Popen([path], stdin=subprocess.PIPE, env=env)


def find_window(pyatspi, program):
    """The program's dialog in the desktop's accessibility tree, or None."""
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        try:
            if app.get_process_id() != program.pid:
                continue
        except Exception:
            continue
        for window in app:
            if window is not None and window.name == WINDOW_TITLE:
                return window
    return None


def tell(program, *lines):
    ensure_running(program)
    for line in lines:
        program.stdin.write(line.encode() + b"\n")
    program.stdin.flush()


def ensure_running(program):
    if program.poll() is not None:
        raise Failure(f"the program ended with {program.returncode}")


def write_package(folder):
    path = os.path.join(folder, "cooler-1.6.pkg")
    with open(path, "wb") as package:
        package.write(bytes(i % 251 for i in range(PACKAGE_BYTES)))
    return path


def end_program(program):
    """Closes the dialog through the end of its input and waits for the program's end."""
    program.stdin.close()
    try:
        program.wait(timeout=30)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end at the end of its input")
    if program.returncode != 0:
        raise Failure(f"the program ended with {program.returncode}")


def stop(process, name):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        print(f"{name} did not end; killing it", file=sys.stderr)
        process.kill()
        process.wait()


def is_progress(text):
    return text.startswith(SENDING_PREFIX)


def quarter_of(text):
    return int(float(text[len(SENDING_PREFIX):-2]) // 25)


def check_upload(heard, end):
    """Fails unless `heard` is an upload as a listener hears it: its start, a text in each
    quarter it got through, no two in one quarter, and last `end`. With `end` the finish, every
    quarter must be there, 100.00 % as it may."""
    if len(heard) < 2 or heard[0] != SENDING_START or heard[-1] != end:
        raise Failure(f'expected "{SENDING_START}" first and "{end}" last; heard {heard}')
    middle = heard[1:-1]
    if not all(is_progress(text) for text in middle):
        raise Failure(f"between the start and the end only percentages; heard {heard}")
    quarters = [quarter_of(text) for text in middle]
    if quarters != sorted(set(quarters)) or 0 in quarters:
        raise Failure(f"at most one percentage a quarter, past the start; heard {heard}")
    if end == FINISHED and [q for q in quarters if q < 4] != [1, 2, 3]:
        raise Failure(f"a percentage in each quarter of the upload; heard {heard}")
