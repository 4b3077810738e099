#!/usr/bin/env bash
# Runs the Windows build's programs on the VM's kernel through Wine's HID stack
# (vm-wine-checks.sh), with virtual coolers of the Linux build on /dev/uhid, and prints the
# checks' lines and how long the step took. Wine and both builds are not copied into the VM:
# it runs in this machine's own files, shared read-only (run-vm-tests.sh --host-root), and Wine's
# prefix is made here first, natively, where that takes seconds rather than minutes.
# Usage: run-vm-wine-checks.sh WINDOWS-BIN LINUX-BIN WORK
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 3 ] || {
    echo "usage: run-vm-wine-checks.sh WINDOWS-BIN LINUX-BIN WORK" >&2
    exit 2
}
windows_bin=$(cd "$1" && pwd)
linux_bin=$(cd "$2" && pwd)
for program in "$windows_bin/orvikflash.exe" "$windows_bin/OrvikFlasher.exe" \
    "$windows_bin/orvik_window_probe.exe" "$linux_bin/orvik-virtual-cooler" \
    "$linux_bin/orvikflash-sim"; do
    [ -x "$program" ] || {
        echo "run-vm-wine-checks: no $program" >&2
        exit 1
    }
done
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(dirname "$wine")/wineserver
start=$SECONDS
rm -rf "$3"
mkdir -p "$3"
work=$(cd "$3" && pwd)
prefix=$work/prefix
# Some 700 MB: gone with the run.
remove_prefix() {
    WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
    rm -rf "$prefix" "$prefix.lock"
}
trap remove_prefix EXIT

# Wine 8.0's winebus looks for devices on its SDL bus first; where SDL is missing, as in a
# machine without libSDL2, its udev bus never started (seen with WINEDEBUG=+hid). Without SDL
# it reads the hidraw nodes through libudev directly.
"$here/../../cmake/wine-run.sh" "$prefix" reg add \
    'HKLM\System\CurrentControlSet\Services\WineBus' /v 'Enable SDL' /t REG_DWORD /d 0 /f \
    >/dev/null
WINEPREFIX=$prefix "$wineserver" -w
# A first program with windows reads every font of the system into the prefix's cache: here, not
# under emulation, where it takes minutes.
"$here/../../cmake/with-xvfb.sh" "$here/../../cmake/wine-run.sh" "$prefix" \
    "$windows_bin/orvik_window_probe.exe" wait "" 0 >/dev/null 2>&1 || true
WINEPREFIX=$prefix "$wineserver" -w
printf 'WINE_BIN=%q\nLINUX_BIN=%q\n' "$windows_bin" "$linux_bin" >"$work/checks.env"
echo "run-vm-wine-checks: prefix made in $((SECONDS - start)) s"
status=0
"$here/run-vm-tests.sh" --work "$work" --timeout 900 --host-root "$here/vm-wine-checks.sh" ||
    status=$?
echo "run-vm-wine-checks: $((SECONDS - start)) s in all"
exit "$status"
