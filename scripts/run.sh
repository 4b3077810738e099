#!/usr/bin/env bash
# Builds OrvikFlasher and starts it.
#
# Usage: scripts/run.sh [--simulated]
#
# Without a display ($DISPLAY empty) the program runs under Xvfb instead, on a free display that
# cmake/with-xvfb.sh takes: once its window shows the first device check, a screenshot of the
# window is saved (to $ORVIK_SCREENSHOT, or build/default/OrvikFlasher.png), its path is
# printed, and the program is ended.
#
# --simulated runs the real window over a simulated cooler instead (OrvikFlasher-sim, a program of
# the build tree only), with a package of its own sent at the protocol's pace. Without a display
# the script presses Return on the X server (scripts/press-key.py), which "Begin" takes as the
# dialog's default button, saves screenshots of the start, the upload half way and its end (to
# $ORVIK_SCREENSHOT_DIR, or build/default/simulated/) and prints their paths; the program's
# status lines are kept in status.log beside them.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."

# Seconds for the window to appear, and for the upload (some seconds) to end.
WindowSeconds=20
UploadSeconds=120

# Runs inside Xvfb: start the program, wait for its window, grab it, end the program.
headless() {
    local program=$1 shot=$2 pid window="" info
    "$program" &
    pid=$!
    # The dialog runs its first device check before it maps its window, so a viewable window
    # already shows that check's status; the short pause lets the first paint finish.
    for _ in $(seq 1 200); do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "OrvikFlasher ended before its window appeared" >&2
            return 1
        fi
        info=$(xwininfo -name "Orvik Flasher" 2>/dev/null) || info=""
        if [[ $info == *IsViewable* ]]; then
            window=$(awk '/Window id:/ { print $4 }' <<<"$info")
            break
        fi
        sleep 0.1
    done
    if [ -z "$window" ]; then
        echo "OrvikFlasher's window did not appear within 20 s" >&2
        kill "$pid"
        return 1
    fi
    sleep 1
    import -window "$window" "$shot"
    kill "$pid"
    wait "$pid" || true
}

# Waits until the simulated program, `pid`, has printed a status line that `matches` (a shell
# function given the text) to `log`; fails when it ends first or `seconds` pass.
wait_for_status() {
    local pid=$1 log=$2 seconds=$3 matches=$4 line
    local deadline=$((SECONDS + seconds))
    while [ "$SECONDS" -lt "$deadline" ]; do
        while IFS= read -r line; do
            [[ $line == "status: "* ]] && "$matches" "${line#status: }" && return 0
        done <"$log"
        kill -0 "$pid" 2>/dev/null || {
            echo "OrvikFlasher-sim ended early; its output:" >&2
            sed 's/^/  /' "$log" >&2
            return 1
        }
        sleep 0.1
    done
    echo "OrvikFlasher-sim's status did not get there within $seconds s; its output:" >&2
    sed 's/^/  /' "$log" >&2
    return 1
}

cooler_found() { [[ $1 == "Flash firmware "* ]]; }
# "Firmware Sending: 52.17%.": half way or further.
half_sent() {
    [[ $1 =~ ^Firmware\ Sending:\ ([0-9]+)\. ]] && [ "${BASH_REMATCH[1]}" -ge 50 ] &&
        [ "${BASH_REMATCH[1]}" -lt 100 ]
}
finished() { [ "$1" = "Send Finish, please reset your cooler to flash." ]; }

# Runs inside Xvfb: the simulated program's upload, "Begin" pressed, three screenshots.
headless_simulated() {
    local program=$1 folder=$2 pid window="" info
    local log=$folder/status.log
    # On the X server, whatever platform the caller's environment names.
    QT_QPA_PLATFORM=xcb "$program" >"$log" 2>&1 &
    pid=$!
    for _ in $(seq 1 $((WindowSeconds * 10))); do
        info=$(xwininfo -name "Orvik Flasher" 2>/dev/null) || info=""
        if [[ $info == *IsViewable* ]]; then
            window=$(awk '/Window id:/ { print $4 }' <<<"$info")
            break
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$window" ]; then
        echo "OrvikFlasher-sim's window did not appear within $WindowSeconds s" >&2
        kill "$pid" 2>/dev/null || true
        return 1
    fi
    # Each screenshot once its status is on the screen: the short pause lets the paint finish.
    wait_for_status "$pid" "$log" "$WindowSeconds" cooler_found || return 1
    sleep 0.5
    import -window "$window" "$folder/start.png"
    scripts/press-key.py "$window" Return
    wait_for_status "$pid" "$log" "$UploadSeconds" half_sent || return 1
    import -window "$window" "$folder/mid-upload.png"
    wait_for_status "$pid" "$log" "$UploadSeconds" finished || return 1
    sleep 0.5
    import -window "$window" "$folder/end.png"
    # Closed as a user would: Escape is the dialog's Cancel, which closes it once the job is done.
    scripts/press-key.py "$window" Escape
    for _ in $(seq 1 $((WindowSeconds * 10))); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "OrvikFlasher-sim did not close on Escape" >&2
        kill "$pid"
        return 1
    fi
    wait "$pid"
}

# Under Xvfb the script runs itself again to take the screenshots.
case "${1:-}" in
--headless)
    headless "$2" "$3"
    exit
    ;;
--headless-simulated)
    headless_simulated "$2" "$3"
    exit
    ;;
--simulated | "") ;;
*)
    echo "usage: scripts/run.sh [--simulated]" >&2
    exit 2
    ;;
esac

scripts/bootstrap.sh
cmake --preset default -DORVIK_WERROR="${ORVIK_WERROR:-OFF}"
if [ "${1:-}" = --simulated ]; then
    cmake --build --preset default -j "$(nproc)" --target OrvikFlasher-sim
    program=$PWD/build/default/bin/OrvikFlasher-sim
    if [ -n "${DISPLAY:-}" ]; then
        exec "$program"
    fi
    folder=${ORVIK_SCREENSHOT_DIR:-$PWD/build/default/simulated}
    mkdir -p "$folder"
    folder=$(realpath "$folder")
    rm -f "$folder"/{start,mid-upload,end}.png "$folder/status.log"
    cmake/with-xvfb.sh "$self" --headless-simulated "$program" "$folder"
    echo "Screenshots of OrvikFlasher's window over the simulated cooler:"
    echo "  start:      $folder/start.png"
    echo "  mid-upload: $folder/mid-upload.png"
    echo "  end:        $folder/end.png"
    exit
fi

cmake --build --preset default -j "$(nproc)" --target OrvikFlasher
program=$PWD/build/default/bin/OrvikFlasher

if [ -n "${DISPLAY:-}" ]; then
    exec "$program"
fi

shot=${ORVIK_SCREENSHOT:-$PWD/build/default/OrvikFlasher.png}
mkdir -p "$(dirname "$shot")"
cmake/with-xvfb.sh "$self" --headless "$program" "$shot"
echo "Screenshot of OrvikFlasher's window: $shot"
