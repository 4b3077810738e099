#!/usr/bin/env bash
# Starts OrvikFlasher.exe under Wine (when there is no display, on a free one of Xvfb's that
# cmake/with-xvfb.sh takes), saves a screenshot of its window once it shows, checks that its
# banner carries orange text, and ends it. Given a package, the program gets it as its argument,
# and its window's title must name it.
# Usage: scripts/screenshot-windows.sh PREFIX PROGRAM OUTPUT.png [PACKAGE]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=cmake/wine-display.sh
source "$here/../cmake/wine-display.sh"
prefix=$1
program=$2
output=$3
package=${4:-}
title="Orvik Flasher"
arguments=()
if [ -n "$package" ]; then
    arguments=("$package")
    title="$title - ${package##*\\}"
fi

"$here/../cmake/wine-run.sh" "$prefix" "$program" "${arguments[@]}" &
end_program() { WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true; }
trap end_program EXIT

for _ in $(seq 120); do
    xwininfo -root -tree 2>/dev/null | grep -q "\"$title\"" && break
    sleep 0.5
done
xwininfo -name "$title" >/dev/null 2>&1 || {
    echo "no window \"$title\" appeared" >&2
    exit 1
}
# The first device check and paint come right after the window shows.
sleep 2
geometry=$(xwininfo -name "$title" | awk '
    /Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
    /Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h "+" x "+" y }')
import -window root -crop "$geometry" +repage "$output"
orange=$(convert "$output" -crop 480x82+0+0 +repage -fill white -opaque "rgb(255,100,0)" \
    -fill black +opaque white -format "%[fx:round(mean*w*h)]" info:)
echo "  $output: window \"$title\" $geometry, $orange orange pixels on the banner"
[ "$orange" -gt 300 ] || { echo "the banner shows no text" >&2; exit 1; }
