#!/usr/bin/env bash
# Runs PROGRAM with a stand-in for logind on a private bus of its own: python3-dbusmock's logind
# template, on a dbus-daemon that DBUS_SYSTEM_BUS_ADDRESS names to both. The machine's own system
# bus is never touched.
# Usage: with-logind-stand-in.sh PROGRAM [ARGS...]
set -euo pipefail

{ read -r address && read -r daemon; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
mock=
stop() {
    [ -z "$mock" ] || kill "$mock" 2>/dev/null || true
    kill "$daemon" 2>/dev/null || true
}
trap stop EXIT
export DBUS_SYSTEM_BUS_ADDRESS=$address

# Debian's own python3, which python3-dbusmock is installed for; another one first in PATH may
# lack it.
/usr/bin/python3 -m dbusmock --template logind &
mock=$!
# The stand-in is there once it owns logind's name; a bounded wait, as every wait of the tests.
for _ in $(seq 100); do
    if dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.login1 2>/dev/null |
        grep -q 'boolean true'; then
        "$@"
        exit
    fi
    kill -0 "$mock" 2>/dev/null || { echo "the logind stand-in ended early" >&2; exit 1; }
    sleep 0.1
done
echo "the logind stand-in did not take its name within 10 s" >&2
exit 1
