#!/usr/bin/env bash
# Runs a 64-bit Windows program that opens windows under Wine, as wine-run.sh does, on the
# machine's display or, without one, on a virtual display of its own (with-xvfb.sh: Xvfb on a
# number the server picks). Wine's desktop process takes the display of the program that starts
# it, so the program runs alone in the prefix (CTest: RUN_SERIAL), after the prefix's earlier Wine
# processes have ended and with its own ended before Xvfb goes.
# Usage: wine-gui-run.sh PREFIX PROGRAM [ARGUMENTS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=cmake/wine-display.sh
source "$here/wine-display.sh"

status=0
"$here/wine-run.sh" "$@" || status=$?
WINEPREFIX=$1 "$wineserver" -w
exit "$status"
