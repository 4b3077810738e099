#!/bin/bash
# Checks of the Windows build on the VM's kernel, through Wine's HID stack: Wine's winebus.sys
# finds the virtual coolers on /dev/uhid through libudev and hands them to orvikflash.exe as HID
# devices, with Wine's SetupAPI, hid.dll and plug-and-play notifications on top. Every check is
# judged at the virtual cooler (what arrived, byte for byte, and whether the protocol was kept),
# not by the tool's own word. Runs as the VM's first process in the host's files
# (run-vm-tests.sh --host-root); WORK/checks.env names the Windows and Linux builds' programs.
# Usage: vm-wine-checks.sh WORK
#        vm-wine-checks.sh --program WORK   (the window's checks, on an X server of their own)
set -u
here=$(cd "$(dirname "$0")" && pwd)
program_only=""
if [ "$1" = --program ]; then
    program_only=yes
    shift
fi
work=$1
# shellcheck source=/dev/null
. "$work/checks.env" # WINE_BIN, LINUX_BIN
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
result=PASS
cooler_pid=""

pass() { echo "PASS: Wine.$1"; }
fail() {
    echo "FAIL: Wine.$1: $2"
    result=FAIL
}
now() { cut -d' ' -f1 /proc/uptime; }

finish() {
    stop_cooler
    "$wineserver" -k 2>/dev/null
    if [ -n "$program_only" ]; then
        [ "$result" = PASS ]
        exit
    fi
    echo "vm: done at $(now) s"
    echo "VM-RESULT: $result"
    /bin/busybox poweroff -f
}
trap finish EXIT

# Waits up to SECONDS for a line of FILE that holds TEXT. Every wait here goes by the clock: under
# emulation one look can take longer than the pause between two.
wait_for_line() {
    local file=$1 text=$2 deadline=$((SECONDS + $3))
    while [ "$SECONDS" -lt "$deadline" ]; do
        grep -qF -- "$text" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# Starts a virtual cooler with the given options, its output in $work/cooler.log, and waits until
# it answers.
start_cooler() {
    stop_cooler
    "$LINUX_BIN/orvik-virtual-cooler" "$@" >"$work/cooler.log" 2>&1 &
    cooler_pid=$!
    wait_for_line "$work/cooler.log" started 30
}

stop_cooler() {
    if [ -n "$cooler_pid" ]; then
        kill "$cooler_pid" 2>/dev/null
        wait "$cooler_pid" 2>/dev/null
        cooler_pid=""
    fi
}

# Waits up to 60 s for a virtual cooler that stops by itself (--exit-after-upload) to end.
cooler_ends() {
    local deadline=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$deadline" ]; do
        if ! kill -0 "$cooler_pid" 2>/dev/null; then
            wait "$cooler_pid" 2>/dev/null
            cooler_pid=""
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Runs orvikflash.exe with the given arguments, bounded; its output in $work/tool.out and
# tool.err, its exit status in $tool_status.
tool() {
    timeout 300 "$wine" "$WINE_BIN/orvikflash.exe" "$@" </dev/null >"$work/tool.out" \
        2>"$work/tool.err"
    tool_status=$?
}

# Waits up to 60 s until orvikflash.exe lists a cooler of PRODUCT: a device that arrives while
# Wine runs reaches its programs through winebus's udev monitor a moment later.
listed() {
    local product=$1 deadline=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$deadline" ]; do
        tool list --json
        grep -qF "\"productId\":\"$product\"" "$work/tool.out" && return 0
        sleep 1
    done
    return 1
}

# Starts a virtual cooler with the given options and waits until orvikflash.exe lists it; check
# NAME fails when it does not.
cooler_for() {
    local name=$1
    shift
    start_cooler "$@" && listed 0x7A4D && return 0
    fail "$name" "no virtual cooler: $(cat "$work/cooler.log" "$work/tool.out")"
    return 1
}

# A package of SIZE bytes of random content at FILE.
make_package() { head -c "$2" /dev/urandom >"$1"; }

# The virtual cooler's summary line for an upload of FILE that arrived whole and kept the
# protocol.
arrived_whole() {
    local file=$1 expected
    expected="package: size=$(stat -c %s "$file") name=ITEPKG03.PKG mode=4 sha256=$(sha256sum "$file" | cut -d' ' -f1)"
    grep -qF -- "$expected" "$work/cooler.log" && grep -q 'violations=none' "$work/cooler.log"
}

# Windows' view of a path of this machine: Wine's drive Z: is its root.
windows_path() { echo "Z:${1//\//\\}"; }

start_wine() {
    local start
    start=$(now)
    /lib/systemd/systemd-udevd --daemon
    udevadm trigger --action=add
    udevadm settle --timeout=30
    # One Wine session for every check, as on a desktop: its device manager and winebus start
    # with its first program and stay.
    "$wineserver" -p
    "$wine" "$WINE_BIN/orvikflash.exe" --version </dev/null >"$work/version.out" 2>&1 ||
        fail version "orvikflash.exe --version: $(cat "$work/version.out")"
    echo "vm: Wine $("$wine" --version) started in $(awk "BEGIN { print $(now) - $start }") s"
}

check_list() {
    start_cooler --firmware-version 1.5 --free-space 123456789 || {
        fail list "no virtual cooler"
        return
    }
    if ! listed 0x7A4D; then
        fail list "orvikflash.exe list --json never named the cooler: $(cat "$work/tool.out")"
    elif ! grep -qF '"firmware":"F1.5"' "$work/tool.out" ||
        ! grep -qF '"freeBytes":123456789' "$work/tool.out"; then
        fail list "the cooler's firmware or free space is wrong: $(cat "$work/tool.out")"
    else
        tool list
        if [ "$tool_status" -eq 0 ] && grep -qF 'F1.5' "$work/tool.out"; then
            pass list
        else
            fail list "orvikflash.exe list ($tool_status): $(cat "$work/tool.out" "$work/tool.err")"
        fi
    fi
    stop_cooler
}

check_flash() {
    local package=$work/package.bin
    make_package "$package" 300001
    cooler_for flash --output "$work/received.pkg" --exit-after-upload || return
    tool flash --json "$(windows_path "$package")"
    cooler_ends
    if [ "$tool_status" -ne 0 ]; then
        fail flash "orvikflash.exe flash ended with $tool_status: $(cat "$work/tool.out" "$work/tool.err")"
    elif ! arrived_whole "$package" || ! cmp -s "$package" "$work/received.pkg"; then
        fail flash "the package did not arrive whole: $(grep -E '^(package|violation):' "$work/cooler.log")"
    else
        pass flash
    fi
}

# A second orvikflash.exe while the first sends finds the cooler busy; the first's package
# arrives whole.
check_busy() {
    local package=$work/large.bin first_status second_status
    make_package "$package" $((2 * 1024 * 1024))
    cooler_for busy --output "$work/received.pkg" --exit-after-upload || return
    timeout 300 "$wine" "$WINE_BIN/orvikflash.exe" flash "$(windows_path "$package")" \
        </dev/null >"$work/first.out" 2>&1 &
    local first=$!
    # The cooler itself cannot tell: winebus keeps its hidraw node open from its arrival on, so
    # the node is opened once for every program. The first tool says how far it has sent.
    wait_for_line "$work/first.out" "progress: 10%" 120 ||
        fail busy "the first orvikflash.exe did not start sending: $(cat "$work/first.out")"
    tool flash --json "$(windows_path "$package")"
    second_status=$tool_status
    wait "$first"
    first_status=$?
    cooler_ends
    if [ "$second_status" -ne 4 ]; then
        fail busy "the second orvikflash.exe ended with $second_status, not 4: $(cat "$work/tool.out")"
    elif [ "$first_status" -ne 0 ] || ! arrived_whole "$package"; then
        fail busy "the first's package did not arrive whole ($first_status): $(cat "$work/first.out")"
    else
        pass busy
    fi
}

# A cooler that vanishes mid-upload ends orvikflash.exe with exit 7 and the cause, within the
# bound.
check_vanish() {
    local package=$work/package.bin start elapsed
    cooler_for vanish --vanish-after 300 || return
    start=$(now)
    tool flash --json "$(windows_path "$package")"
    elapsed=$(awk "BEGIN { print $(now) - $start }")
    if [ "$tool_status" -ne 7 ]; then
        fail vanish "orvikflash.exe ended with $tool_status, not 7: $(cat "$work/tool.out")"
    elif ! grep -q '"step":"' "$work/tool.out" || ! grep -q '"description":"' "$work/tool.out"; then
        fail vanish "no cause in the JSON: $(cat "$work/tool.out")"
    elif ! grep -q '^vanished' "$work/cooler.log"; then
        fail vanish "the virtual cooler did not vanish"
    elif awk "BEGIN { exit !($elapsed > 60) }"; then
        fail vanish "took $elapsed s"
    else
        echo "vm: orvikflash.exe ended $elapsed s after its start on a cooler that vanished"
        pass vanish
    fi
    stop_cooler
}

# orvikflash.exe --record through Wine makes a recording that the Linux build replays.
check_record() {
    local package=$work/package.bin recording=$work/wine-recording.jsonl
    cooler_for record --output "$work/received.pkg" --exit-after-upload || return
    tool --record "$(windows_path "$recording")" flash "$(windows_path "$package")"
    cooler_ends
    if [ "$tool_status" -ne 0 ] || ! arrived_whole "$package"; then
        fail record "the recorded flash failed ($tool_status): $(cat "$work/tool.err")"
        return
    fi
    if timeout 120 "$LINUX_BIN/orvikflash-sim" --fast --replay "$recording" flash "$package" \
        >"$work/replay.out" 2>&1; then
        pass record
    else
        fail record "the Linux replay failed: $(tail -n 5 "$work/replay.out")"
    fi
}

# Each of the coolers' products is found; a device of another vendor is not.
check_products() {
    local product
    for product in 0x7A52 0x7A53; do
        if start_cooler --product "$product" && listed "$product"; then
            pass "products.$product"
        else
            fail "products.$product" "orvikflash.exe did not list it: $(cat "$work/tool.out")"
        fi
        stop_cooler
    done
    # The other vendor's device arrives first: once the cooler after it is listed, Wine has
    # seen both.
    "$LINUX_BIN/orvik-virtual-cooler" --vendor 0x046D --product 0x7A52 >"$work/other.log" 2>&1 &
    local other=$!
    if wait_for_line "$work/other.log" started 30 && start_cooler --product 0x7A53 &&
        listed 0x7A53; then
        if grep -qF '"productId":"0x7A52"' "$work/tool.out"; then
            fail products.other-vendor "listed as a cooler: $(cat "$work/tool.out")"
        else
            pass products.other-vendor
        fi
    else
        fail products.other-vendor "no virtual devices: $(cat "$work/other.log" "$work/tool.out")"
    fi
    kill "$other" 2>/dev/null
    wait "$other" 2>/dev/null
    stop_cooler
}

# A screenshot of the program's window, $work/OrvikFlasher-wine-NAME.png.
screenshot() {
    local window geometry
    window=$(xwininfo -root -tree | awk '/"Orvik Flasher/ { print $1; exit }')
    geometry=$(xwininfo -id "$window" | awk '
        /Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
        /Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h "+" x "+" y }')
    import -window root -crop "$geometry" +repage "$work/OrvikFlasher-wine-$1.png"
}

# The texts the window's banner showed, a line each, as the window probe
# (tests/winapp/WindowProbe.cpp) saw them; it presses "Begin" when $work/press-begin appears.
banner=$work/banner.log
follow_window() {
    rm -f "$work/press-begin"
    timeout 1000 "$wine" "$WINE_BIN/orvik_window_probe.exe" follow \
        "$(windows_path "$work/press-begin")" 900 </dev/null >"$banner" 2>/dev/null &
}

# The number of texts the banner has shown so far.
texts_shown() { wc -l <"$banner"; }

# The banner shows TEXT within SECONDS, after its first FROM texts: check NAME passes, with a
# screenshot.
shows() {
    local name=$1 text=$2 deadline=$((SECONDS + $3)) from=${4:-0}
    while [ "$SECONDS" -lt "$deadline" ]; do
        if tr -d '\r' <"$banner" | awk -v text="$text" -v from="$from" \
            'NR > from && $0 == text { found = 1 } END { exit !found }'; then
            screenshot "$name"
            pass "program.$name"
            return 0
        fi
        sleep 0.1
    done
    fail "program.$name" "the window showed $(tr -d '\r' <"$banner" | tr '\n' '|'), never \"$text\""
    return 1
}

# OrvikFlasher.exe on this X server, driven as a user would: no cooler, a cooler that arrives
# after the start (Wine's arrival notification), "Begin" pressed with the keyboard, the package
# judged at the cooler, and the cooler removed.
program_checks() {
    local package=$work/package.bin received=$work/received-by-program.pkg before
    "$wineserver" -p
    "$wine" "$WINE_BIN/OrvikFlasher.exe" "$(windows_path "$package")" </dev/null \
        >"$work/program.log" 2>&1 &
    follow_window
    shows no-cooler "Device was not found." 300 || return
    start_cooler --output "$received" || fail program.arrival "no virtual cooler"
    shows arrival "Flash firmware F1.5 to F1.6" 120 || return
    before=$(texts_shown)
    : >"$work/press-begin"
    shows flash "Send Finish, please reset your cooler to flash." 300 "$before" || return
    stop_cooler
    if ! arrived_whole "$package" || ! cmp -s "$package" "$received"; then
        fail program.package "the package did not arrive whole: $(grep -E '^(package|violation):' "$work/cooler.log")"
    else
        pass program.package
    fi
    before=$(texts_shown)
    shows removal "Device was not found." 120 "$before"
    echo "vm: the window showed: $(tr -d '\r' <"$banner" | grep -v '^Firmware Sending' | tr '\n' '|')"
}

if [ -n "$program_only" ]; then
    program_checks
    exit
fi

echo "vm: the Windows build through Wine, kernel $(uname -r), at $(now) s"
start_wine
check_list
check_flash
check_busy
check_vanish
check_record
check_products
# Wine's desktop takes the display of its session's first program: the window's checks start a
# session of their own, on an X server of their own.
"$wineserver" -k
"$wineserver" -w
"$here/../../cmake/with-xvfb.sh" /bin/bash "$0" --program "$work" || result=FAIL
