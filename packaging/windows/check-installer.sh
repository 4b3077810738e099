#!/usr/bin/env bash
# Checks the Windows installer under Wine, silently (/S): its version resource; an install for the
# user alone (forced with /CurrentUser: Wine's user is always an administrator) and one for all
# users, each into a folder of its own kind; an upgrade over each, which finds the earlier
# install without being told and replaces it in place; an install and an uninstall refused while
# orvikflash.exe or OrvikFlasher.exe runs from the folder; and uninstalls that leave no file, shortcut or registry
# key of the installer's or the program's behind. Given the certificate of a signed build, it
# verifies the signature of every file the installer installed, the uninstaller included.
# Usage: check-installer.sh PREFIX INSTALLER VERSION_INFO_CHECK [CERTIFICATE.pem]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# OrvikFlasher.exe opens its window while the refused install is tried: on a display.
# shellcheck source=cmake/wine-display.sh
source "$here/../../cmake/wine-display.sh"
prefix=$1
installer=$2
version_check=$3
certificate=${4:-}
run() { "$here/../../cmake/wine-run.sh" "$prefix" "$@"; }
settle() { WINEPREFIX=$prefix "$wineserver" -w; }
fail() {
    echo "installer check: $*" >&2
    exit 1
}
# The Unix path of a folder Windows names by an environment variable, under this prefix.
windows_folder() { run cmd /c echo "%$1%" | tr -d '\r'; }
unix_path() { WINEPREFIX=$prefix WINEDEBUG=-all "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }

version=$(basename "$installer" | sed -E 's/^OrvikFlasher-([0-9.]+)-win(32|64)\.exe$/\1/')
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvikFlasher'
vendor_key='Software\OrvikFlasher maintainers'
settings_key='HKCU\Software\OrvikFlasher\OrvikFlasher'
expected=(OrvikFlasher.exe orvikflash.exe Quillon.dll Uninstall.exe)

# A registry value's data as reg.exe prints it, or nothing when the value is not there.
reg_value() {
    run reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
        awk -v name="$2" '$1 == name { sub(/^ *[^ ]+ +[^ ]+ +/, ""); print }' || true
}
reg_absent() {
    if run reg query "$1" >/dev/null 2>&1; then
        fail "$1 is still there"
    fi
}

echo "  the installer's version resource:"
run "$version_check" "$installer" "$version" "ProductName=OrvikFlasher" \
    "CompanyName=OrvikFlasher maintainers" "LegalCopyright=Copyright 2026 OrvikFlasher maintainers" \
    "FileVersion=$version" "ProductVersion=$version" "OriginalFilename=$(basename "$installer")" |
    tr -d '\r' | sed 's/^/    /' || fail "the installer's version resource is not as built"

local_appdata=$(windows_folder LOCALAPPDATA)
user_dir="$local_appdata\\Programs\\OrvikFlasher"
user_menu="$(unix_path "$(windows_folder APPDATA)")/Microsoft/Windows/Start Menu/Programs/Orvik Flasher"
machine_menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Orvik Flasher"
program_files="$prefix/drive_c/Program Files/OrvikFlasher"

# Checks an install in the Windows folder $2 under registry root $1, with its shortcuts in $3.
check_installed() {
    local root=$1 folder=$2 menu=$3 unix
    unix=$(unix_path "$folder")
    for file in "${expected[@]}"; do
        [ -f "$unix/$file" ] || fail "$file is not in $folder"
    done
    [ -f "$menu/Orvik Flasher.lnk" ] || fail "no Start-menu shortcut in $menu"
    [ -f "$menu/Uninstall.lnk" ] || fail "no uninstaller shortcut in $menu"
    local key="$root\\$uninstall_key" size
    [ "$(reg_value "$key" DisplayVersion)" = "$version" ] || fail "$key: DisplayVersion is not $version"
    [ "$(reg_value "$key" Publisher)" = "OrvikFlasher maintainers" ] || fail "$key: no Publisher"
    [ "$(reg_value "$key" InstallLocation)" = "$folder" ] || fail "$key: InstallLocation is not $folder"
    [ "$(reg_value "$key" DisplayIcon)" = "$folder\\OrvikFlasher.exe,0" ] || fail "$key: DisplayIcon"
    size=$(reg_value "$key" EstimatedSize)
    if [ -z "$size" ] || [ $((size)) -le 100 ]; then
        fail "$key: EstimatedSize is '$size'"
    fi
    echo "    $folder: $(cd "$unix" && ls | tr '\n' ' ')(EstimatedSize $((size)) KiB)"
}

# Checks that the install of registry root $1 in Windows folder $2 with shortcuts in $3 is gone,
# and the program's settings with it.
check_uninstalled() {
    local root=$1 folder=$2 menu=$3
    [ ! -e "$(unix_path "$folder")" ] || fail "$folder is still there after the uninstall"
    [ ! -e "$menu" ] || fail "$menu is still there after the uninstall"
    reg_absent "$root\\$uninstall_key"
    reg_absent "$root\\$vendor_key"
    reg_absent "$settings_key"
    reg_absent 'HKCU\Software\OrvikFlasher'
    echo "    uninstalled: the folder, the shortcuts, the entry and the settings are gone"
}

# Spoils the program of an install, kept aside first, so that only a replacement makes it whole
# again.
spoil() {
    cp "$(unix_path "$1")/OrvikFlasher.exe" "$staged/OrvikFlasher.exe"
    echo stale >"$(unix_path "$1")/OrvikFlasher.exe"
}
check_replaced() {
    cmp -s "$(unix_path "$1")/OrvikFlasher.exe" "$staged/OrvikFlasher.exe" ||
        fail "the upgrade left the earlier OrvikFlasher.exe in $1"
}
staged=$(mktemp -d)
tool=""
# A program left running by a failed check is ended too.
clean_up() {
    [ -z "$tool" ] || run taskkill /F /PID "$tool" >/dev/null 2>&1 || true
    rm -rf "$staged"
}
trap clean_up EXIT

echo "  per user (/CurrentUser):"
run "$installer" /S /CurrentUser || fail "the per-user install failed"
check_installed HKCU "$user_dir" "$user_menu"
[ ! -e "$program_files" ] || fail "the per-user install wrote to $program_files"
reg_absent "HKLM\\$uninstall_key"
run reg add "$settings_key\\package" /v LastFolder /d 'C:\users' /f >/dev/null
if [ -n "$certificate" ]; then
    installed=$(unix_path "$user_dir")
    "$here/verify-signatures.sh" "$certificate" "${expected[@]/#/$installed/}" ||
        fail "an installed file is not signed as it should be"
fi

echo "  per-user upgrade, no option given: the earlier install is found and replaced in place"
spoil "$user_dir"
run "$installer" /S || fail "the per-user upgrade failed"
check_installed HKCU "$user_dir" "$user_menu"
check_replaced "$user_dir"
[ ! -e "$program_files" ] || fail "the per-user upgrade installed into $program_files"
[ -n "$(reg_value "$settings_key\\package" LastFolder)" ] || fail "the upgrade lost the program's settings"

# Each program in turn runs from the folder: the station waits for coolers with its package, the
# window for a cooler, until they are ended. Wine runs them apart from the process started here,
# so each is found, and ended, by its Windows process ID.
package="$here/../../tests/recordings/small-package.bin"
for program in "orvikflash.exe station $package" OrvikFlasher.exe; do
    name=${program%% *}
    echo "  refused while $name runs from the folder:"
    # shellcheck disable=SC2086 # the program's name and its arguments
    run "$(unix_path "$user_dir")/"$program >/dev/null 2>&1 &
    for _ in $(seq 100); do
        tool=$(run wmic process get Name,ProcessId 2>/dev/null | tr -d '\r\0' |
            awk -v name="$name" 'tolower($1) == tolower(name) { print $2; exit }')
        [ -n "$tool" ] && break
        sleep 0.2
    done
    [ -n "$tool" ] || fail "$name did not start"
    # A spoiled file that the refused install must leave as it is.
    if [ "$name" = OrvikFlasher.exe ]; then
        echo stale >"$(unix_path "$user_dir")/orvikflash.exe"
        spoilt=orvikflash.exe
    else
        spoil "$user_dir"
        spoilt=OrvikFlasher.exe
    fi
    status=0
    run "$installer" /S || status=$?
    [ "$status" -ne 0 ] || fail "the installer went on while $name ran"
    [ "$(cat "$(unix_path "$user_dir")/$spoilt")" = stale ] ||
        fail "the installer replaced $spoilt while $name ran"
    echo "    install: exit $status, nothing replaced"
    status=0
    run "$user_dir\\Uninstall.exe" /S "_?=$user_dir" || status=$?
    [ "$status" -ne 0 ] || fail "the uninstaller went on while $name ran"
    [ -f "$(unix_path "$user_dir")/$spoilt" ] || fail "the uninstaller removed files while $name ran"
    echo "    uninstall: exit $status, nothing removed"
    run taskkill /F /PID "$tool" >/dev/null 2>&1
    tool=""
    settle
    # Whole again for the next round and the uninstall's check.
    run "$installer" /S || fail "the install after $name ended failed"
done

echo "  per-user uninstall:"
# The uninstaller copies itself away and runs from there: the prefix's end is the uninstall's.
run "$user_dir\\Uninstall.exe" /S
settle
check_uninstalled HKCU "$user_dir" "$user_menu"

# Elevated, with no earlier install, the installer installs for all users; into a folder of the
# user's choice here, which the upgrade must find.
machine_dir='C:\Tools\OrvikFlasher'
echo "  per machine (elevated, /D=$machine_dir):"
run "$installer" /S "/D=$machine_dir" || fail "the per-machine install failed"
check_installed HKLM "$machine_dir" "$machine_menu"
reg_absent "HKCU\\$uninstall_key"
run reg add "$settings_key\\package" /v LastFolder /d 'C:\users' /f >/dev/null

echo "  per-machine upgrade, no option given: the earlier install is found and replaced in place"
spoil "$machine_dir"
run "$installer" /S || fail "the per-machine upgrade failed"
check_installed HKLM "$machine_dir" "$machine_menu"
check_replaced "$machine_dir"
[ ! -e "$program_files" ] || fail "the upgrade installed a second copy into $program_files"

echo "  per-machine uninstall:"
run "$machine_dir\\Uninstall.exe" /S
settle
check_uninstalled HKLM "$machine_dir" "$machine_menu"
