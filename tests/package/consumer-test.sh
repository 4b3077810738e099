#!/usr/bin/env bash
# Builds a small program against the installed libQuillon, once through its CMake package and
# once through pkg-config, runs both and checks they loaded the installed library.
# Usage: consumer-test.sh STAGE-DIR PREFIX LIBDIR CONSUMER-SOURCE WORK-DIR
set -euo pipefail
stage=$1
prefix=$2
libdir=$3
source=$4
work=$5

rm -rf "$work"
# The pkg-config file names the final paths; the sysroot moves them into the staging folder.
export PKG_CONFIG_PATH=$stage$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$stage
cmake -S "$source" -B "$work" -G Ninja -DCMAKE_PREFIX_PATH="$stage$prefix" >"$work.log" 2>&1 ||
    { cat "$work.log"; exit 1; }
cmake --build "$work" >>"$work.log" 2>&1 || { cat "$work.log"; exit 1; }

failed=0
for consumer in quillon-consumer-cmake quillon-consumer-pkgconfig; do
    output=$(env -u LD_LIBRARY_PATH "$work/$consumer") || { echo "FAILED: $consumer: $output" >&2; failed=1; continue; }
    loaded=$(env -u LD_LIBRARY_PATH ldd "$work/$consumer" | awk '$1 == "libQuillon.so.1" { print $3 }')
    if [ "$output" != "Quillon: native backend, 0 devices" ] || [ "$loaded" != "$stage$libdir/libQuillon.so.1" ]; then
        echo "FAILED: $consumer printed '$output' and loaded '$loaded'" >&2
        failed=1
    else
        echo "ok: $consumer built, ran and loaded $loaded"
    fi
done
exit "$failed"
