#!/usr/bin/env bash
# Runs a Windows program that opens windows under Wine (wine-gui-run.sh) on a screen of DPI dots
# per inch: Wine's LogPixels in the prefix's user registry (HKCU\Control Panel\Desktop), which
# Wine's processes read as they start, the desktop process included. ORVIK_WINAPP_DPI tells the
# program the DPI it is to find. The prefix is set back to 96 afterwards, for what runs in it
# next (scripts/screenshot-windows.sh).
# Usage: wine-dpi-run.sh DPI PREFIX PROGRAM [ARGUMENTS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dpi=$1
prefix=$2
shift 2

set_dpi() {
    "$here/wine-run.sh" "$prefix" reg add 'HKCU\Control Panel\Desktop' /v LogPixels \
        /t REG_DWORD /d "$1" /f >/dev/null
}

set_dpi "$dpi"
status=0
ORVIK_WINAPP_DPI=$dpi "$here/wine-gui-run.sh" "$prefix" "$@" || status=$?
if [ "$dpi" != 96 ]; then
    set_dpi 96
fi
exit "$status"
