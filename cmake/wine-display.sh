# shellcheck shell=bash
# Sourced, with no arguments of its own, by a script whose first argument is a Wine prefix and
# that runs a program with a window there. Wine's desktop process takes the display of the program
# that starts it, so the prefix's earlier Wine processes end first; then the script runs again,
# --on-display before its arguments, on the machine's display or, without one, on a free one of
# Xvfb's (with-xvfb.sh). Sourced in that second run, it takes --on-display off the arguments.
# Sets `wine` and `wineserver`.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(dirname "$wine")/wineserver
if [ "${1:-}" = --on-display ]; then
    shift
else
    if [ -f "$1/system.reg" ]; then
        WINEPREFIX=$1 "$wineserver" -w
    fi
    if [ -n "${DISPLAY:-}" ]; then
        exec "$0" --on-display "$@"
    fi
    exec "$(dirname "${BASH_SOURCE[0]}")/with-xvfb.sh" "$0" --on-display "$@"
fi
