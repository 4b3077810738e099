#!/usr/bin/env bash
# Checks the installed program against the installed libQuillon: the shared library's versioned
# names, the search path the program carries, that it loads libQuillon from the install tree's
# library folder, and that the simulated HID bus of the tests is not linked into it.
# Usage: check-installed-binaries.sh STAGE-DIR BINDIR LIBDIR   (BINDIR and LIBDIR absolute)
set -euo pipefail
stage=$1
bindir=$2
libdir=$3
program=$stage$bindir/OrvikFlasher
lib=$stage$libdir
failed=0

check() {
    local name=$1
    shift
    if "$@"; then
        echo "ok: $name"
    else
        echo "FAILED: $name" >&2
        failed=1
    fi
}

dynamic_entry() {
    readelf -d "$1" | sed -n "s/.*($2).*\[\(.*\)\]/\1/p"
}

# The folders the dynamic loader searches without being told, as it reports them itself.
loader_searches() {
    local loader
    loader=$(readelf -l "$program" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
    "$loader" --help | grep -q "^  ${1%/} (system search path)"
}

search_path_fits() {
    local runpath
    runpath=$(dynamic_entry "$program" RUNPATH)$(dynamic_entry "$program" RPATH)
    if loader_searches "$libdir"; then
        [ -z "$runpath" ] || { echo "a system library folder, yet the program carries $runpath" >&2; return 1; }
    else
        [ -n "$runpath" ] || { echo "$libdir is not searched by the loader, and no search path is set" >&2; return 1; }
    fi
}

loads_installed_library() {
    local resolved environment=()
    loader_searches "$libdir" && environment=(LD_LIBRARY_PATH="$lib")
    resolved=$(env -u LD_LIBRARY_PATH "${environment[@]}" ldd "$program" |
        awk '$1 == "libQuillon.so.1" { print $3 }')
    [ "$resolved" = "$lib/libQuillon.so.1" ] || { echo "libQuillon.so.1 resolves to '$resolved'" >&2; return 1; }
}

library_names_chain() {
    [ "$(dynamic_entry "$lib/libQuillon.so.1" SONAME)" = libQuillon.so.1 ] &&
        [ -L "$lib/libQuillon.so.1" ] && [ -L "$lib/libQuillon.so" ] &&
        [ "$(readlink -f "$lib/libQuillon.so")" = "$(readlink -f "$lib/libQuillon.so.1")" ] &&
        [ ! -L "$(readlink -f "$lib/libQuillon.so.1")" ]
}

# The staged program is not stripped, so its symbol table shows what was linked in; a known
# symbol of the program proves the table is there before its silence about the bus counts.
no_simulated_bus() {
    local symbols
    symbols=$(nm -C "$program")
    grep -q 'COrvikFlasherDlg::' <<<"$symbols" || { echo "the program has no symbol table to check" >&2; return 1; }
    local found
    found=$(grep -E 'OrvikSim::' <<<"$symbols" || true)
    [ -z "$found" ] || { head -5 <<<"$found" >&2; return 1; }
}

check "libQuillon.so and libQuillon.so.1 lead to one library whose SONAME is libQuillon.so.1" library_names_chain
check "the program needs libQuillon.so.1" grep -qx libQuillon.so.1 <(dynamic_entry "$program" NEEDED)
check "the program's library search path suits $libdir" search_path_fits
check "the program loads libQuillon from $libdir" loads_installed_library
check "the simulated HID bus is not linked into the program" no_simulated_bus
exit "$failed"
