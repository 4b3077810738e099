#!/usr/bin/env bash
# Runs the README's test command, as a new user of that release would, in a fresh Debian root
# (minbase) that it makes with debootstrap, and the Windows step there too with --windows. The
# root holds a copy of this tree's files (tracked and new ones, not build/) and is removed at the
# end unless ORVIK_KEEP_ROOT=1. As root. Usage:
#   scripts/test-in-debian-root.sh [--windows] SUITE        e.g. trixie
set -euo pipefail
cd "$(dirname "$0")/.."

windows=""
if [ "${1:-}" = --windows ]; then
    windows=yes
    shift
fi
if [ $# -ne 1 ]; then
    echo "usage: scripts/test-in-debian-root.sh [--windows] SUITE" >&2
    exit 2
fi
suite=$1
root=$PWD/build/debian-$suite/root

remove_root() {
    scripts/debian-root.sh --remove "$root"
}

remove_root
[ "${ORVIK_KEEP_ROOT:-}" = 1 ] || trap remove_root EXIT
# The root first, then this tree's files in it.
scripts/debian-root.sh "$suite" "$root" true
mkdir -p "$root/src"
git ls-files -co --exclude-standard -z | grep -zv '^build/' |
    tar --null -T - -cf - | tar -xf - -C "$root/src"

command='cd /src && scripts/test.sh default'
[ -z "$windows" ] || command+=' && scripts/test-windows.sh'
scripts/debian-root.sh "$suite" "$root" bash -c "$command"
