#!/usr/bin/env bash
# Runs the headless steps of `scripts/run.sh --simulated` on an X server of its own (the build is
# CTest's) and checks what they leave: the three screenshots of one window, each a moment of its
# own; the end one's banner with orange text; and the program's status lines, which end at the
# upload's last text with the cooler holding the package intact.
# Usage: simulated-run.sh SOURCE-DIR ORVIKFLASHER-SIM WORK-DIR
set -euo pipefail
source=$1
program=$2
work=$3
# shellcheck source=tests/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

rm -rf "$work"
mkdir -p "$work"
# A run that stops short still leaves what the checks below look at.
(cd "$source" && cmake/with-xvfb.sh scripts/run.sh --headless-simulated "$program" "$work") ||
    { echo "FAILED: the headless run" >&2; failed=1; }
log=$work/status.log
shots=("$work/start.png" "$work/mid-upload.png" "$work/end.png")

same_window_thrice() {
    local size sizes=()
    for shot in "${shots[@]}"; do
        size=$(identify -format '%wx%h' "$shot" 2>/dev/null) || { echo "  no $shot" >&2; return 1; }
        sizes+=("$size")
    done
    echo "  sizes: ${sizes[*]}"
    [[ ${sizes[0]} =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] && [ "${sizes[0]}" = "${sizes[1]}" ] &&
        [ "${sizes[1]}" = "${sizes[2]}" ]
}

# The banner: the window's top 82 pixels, as scripts/screenshot-windows.sh reads it.
banner() { convert "$1" -crop "$(identify -format '%w' "$1")x82+0+0" +repage "$2"; }

orange_pixels() {
    convert "$1" -fill white -opaque "rgb(255,100,0)" -fill black +opaque white \
        -format "%[fx:round(mean*w*h)]" info:
}

end_banner_has_orange_text() {
    local orange
    banner "$work/end.png" "$work/end-banner.png" 2>/dev/null || return 1
    orange=$(orange_pixels "$work/end-banner.png") || return 1
    echo "  orange pixels on the end's banner: $orange"
    [ "$orange" -gt 300 ]
}

# Two screenshots' banners differ in some pixels.
banners_differ() {
    local differing
    { banner "$1" "$work/a.png" && banner "$2" "$work/b.png"; } 2>/dev/null || return 1
    differing=$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1) || [ $? -eq 1 ] || return 1
    echo "  $(basename "$1") and $(basename "$2"): $differing pixels differ"
    [ "${differing%%.*}" -gt 0 ]
}

last_status_is_finish() {
    local last
    last=$(grep '^status: ' "$log" | tail -1)
    [ "$last" = "status: Send Finish, please reset your cooler to flash." ] ||
        { echo "  last status: $last" >&2; return 1; }
}

check "the three screenshots are of one window" same_window_thrice
check "the end's banner shows orange text" end_banner_has_orange_text
check "the upload's screenshot is not the start's" banners_differ "${shots[0]}" "${shots[1]}"
check "the upload's screenshot is not the end's" banners_differ "${shots[1]}" "${shots[2]}"
check "the upload was shown on the way" grep -q '^status: Firmware Sending: ' "$log"
check "the status ended at the upload's end" last_status_is_finish
check "the cooler holds the package intact" grep -q '^cooler: received the package intact' "$log"
exit "$failed"
