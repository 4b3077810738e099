#!/bin/sh
# The replay's peak resident memory: makes --record-full recordings of packages of the sizes
# given in MiB with orvikflash-sim, replays each with orvikflash-sim --fast --replay under
# /usr/bin/time -v (Debian's package `time`) and prints the file's size and the replay's peak.
#
#   bench/replay-memory.sh [--sim build/default/bin/orvikflash-sim] [--work DIR] 32 430
#
# A package of 430 MiB makes a recording of about 1 GB; the work folder needs room for it and
# the package. The figures are in docs/recording.md.
set -eu

sim=build/default/bin/orvikflash-sim
work=${TMPDIR:-/tmp}/orvik-replay-memory
while [ $# -gt 0 ]; do
    case $1 in
    --sim) sim=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || set -- 32
[ -x /usr/bin/time ] || { echo "replay-memory: needs /usr/bin/time (apt-get install time)" >&2; exit 2; }
mkdir -p "$work"

for mib in "$@"; do
    package=$work/package-$mib.bin
    recording=$work/full-$mib.jsonl
    head -c $((mib * 1024 * 1024)) /dev/urandom >"$package"
    "$sim" --fast --free-space $((4 * 1024 * 1024 * 1024)) -- \
        --record "$recording" --record-full flash "$package" >/dev/null
    /usr/bin/time -v -o "$work/time.txt" "$sim" --fast --replay "$recording" flash "$package" \
        >/dev/null
    peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
    printf '%s MiB package: recording %s bytes, replay peak %s KiB resident\n' \
        "$mib" "$(stat -c %s "$recording")" "$peak"
    rm -f "$package" "$recording"
done
