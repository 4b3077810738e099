#!/usr/bin/env bash
# Installs the Debian packages of a built tree with apt into a fresh Debian root (minbase) of
# another release, as a user of that release would, and runs them there: `orvikflash --version`,
# `orvikflash list` (exit 3: no cooler), and the program under Xvfb until its banner's status bar
# reads its first status, as a screen reader reads it. The root is removed at the end unless
# ORVIK_KEEP_ROOT=1. As root. Usage:
#   scripts/check-packages-in-debian-root.sh SUITE [PACKAGES-DIR]   (build/default/packages)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: scripts/check-packages-in-debian-root.sh SUITE [PACKAGES-DIR]" >&2
    exit 2
fi
suite=$1
packages=$(realpath "${2:-build/default/packages}")
ls "$packages"/*.deb >/dev/null
root=$PWD/build/debian-$suite-packages/root

remove_root() {
    scripts/debian-root.sh --remove "$root"
}

remove_root
[ "${ORVIK_KEEP_ROOT:-}" = 1 ] || trap remove_root EXIT
scripts/debian-root.sh "$suite" "$root" true
mkdir -p "$root/checks"
cp "$packages"/*.deb "$root/checks/"
cp tests/package/read-installed-status.py "$root/checks/"
cp tests/app/a11y_session.py "$root/checks/"
cp cmake/with-xvfb.sh "$root/checks/"

# What a desktop has beside the packages: an X server to show the window on, and the
# accessibility bus a screen reader reads it through.
scripts/debian-root.sh "$suite" "$root" bash -c '
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends /checks/*.deb xvfb xauth x11-utils dbus \
    at-spi2-core python3-pyatspi >/checks/apt.log 2>&1 || { tail -n 30 /checks/apt.log; exit 1; }
echo "installed: $(dpkg-query -W -f="\${Package} \${Version}  " orvikflasher libquillon1 libquillon-dev)"
echo "orvikflash --version: $(orvikflash --version)"
status=0
orvikflash list || status=$?
[ "$status" -eq 3 ] || { echo "FAIL: orvikflash list ended with $status, not 3 (no cooler)"; exit 1; }
echo "PASS: orvikflash list ended with 3 (no cooler)"
cd /checks && ./with-xvfb.sh dbus-run-session -- python3 /checks/read-installed-status.py \
    /usr/bin/OrvikFlasher 2>&1 | sed "/^dbus-daemon/d"
'
