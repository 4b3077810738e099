#!/usr/bin/env bash
# Installs the Windows installer silently under Wine, checks what it put where, uninstalls it
# silently and checks that everything went again.
# Usage: check-installer.sh PREFIX INSTALLER
set -euo pipefail
prefix=$1
installer=$2
here=$(cd "$(dirname "$0")" && pwd)
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(dirname "$wine")/wineserver
run() { "$here/../../cmake/wine-run.sh" "$prefix" "$@"; }

folder="$prefix/drive_c/Program Files/OrvikFlasher"
menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Orvik Flasher"
expected=(OrvikFlasher.exe orvikflash.exe Quillon.dll Uninstall.exe)

fail() {
    echo "installer check: $*" >&2
    exit 1
}

run "$installer" /S
for file in "${expected[@]}"; do
    [ -f "$folder/$file" ] || fail "$file is not in $folder"
done
[ -f "$menu/Orvik Flasher.lnk" ] || fail "no Start-menu shortcut in $menu"
[ -f "$menu/Uninstall.lnk" ] || fail "no uninstaller shortcut in $menu"
echo "  installed: $(cd "$folder" && ls | tr '\n' ' ')"
echo "  Start menu: $(cd "$menu" && ls | tr '\n' ' ')"

# The uninstaller copies itself away and runs from there: the prefix's end is the uninstall's.
run 'C:\Program Files\OrvikFlasher\Uninstall.exe' /S
WINEPREFIX=$prefix "$wineserver" -w
[ ! -e "$folder" ] || fail "$folder is still there after the uninstall"
[ ! -e "$menu" ] || fail "$menu is still there after the uninstall"
echo "  uninstalled: the folder and the Start-menu entries are gone"
