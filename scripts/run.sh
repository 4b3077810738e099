#!/usr/bin/env bash
# Builds OrvikFlasher and starts it.
#
# Without a display ($DISPLAY empty) the program runs under Xvfb instead, on a free display that
# cmake/with-xvfb.sh takes: once its window shows the first device check, a screenshot of the
# window is saved (to $ORVIK_SCREENSHOT, or build/default/OrvikFlasher.png), its path is
# printed, and the program is ended.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."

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

# Under Xvfb the script runs itself again to take the screenshot.
if [ "${1:-}" = --headless ]; then
    headless "$2" "$3"
    exit
fi

scripts/bootstrap.sh
cmake --preset default -DORVIK_WERROR="${ORVIK_WERROR:-OFF}"
cmake --build --preset default -j "$(nproc)" --target OrvikFlasher
program=$PWD/build/default/bin/OrvikFlasher

if [ -n "${DISPLAY:-}" ]; then
    exec "$program"
fi

shot=${ORVIK_SCREENSHOT:-$PWD/build/default/OrvikFlasher.png}
mkdir -p "$(dirname "$shot")"
cmake/with-xvfb.sh "$self" --headless "$program" "$shot"
echo "Screenshot of OrvikFlasher's window: $shot"
