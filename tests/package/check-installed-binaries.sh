#!/usr/bin/env bash
# Checks the installed programs (OrvikFlasher and orvikflash) against the installed libQuillon:
# the shared library's versioned names, the search path each program carries, that it loads
# libQuillon from the install tree's library folder, that the simulated HID bus of the tests
# is not linked into it nor its programs (orvikflash-sim, OrvikFlasher-sim) installed, and that
# sd-bus is the programs' need and not the library's.
# Usage: check-installed-binaries.sh STAGE-DIR BINDIR LIBDIR   (BINDIR and LIBDIR absolute)
set -euo pipefail
stage=$1
bindir=$2
libdir=$3
lib=$stage$libdir
# shellcheck source=tests/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

dynamic_entry() {
    readelf -d "$1" | sed -n "s/.*($2).*\[\(.*\)\]/\1/p"
}

# Whether the dynamic loader of program $1 searches folder $2 without being told, as it reports
# its search path itself.
loader_searches() {
    local loader
    loader=$(readelf -l "$1" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
    "$loader" --help | grep -q "^  ${2%/} (system search path)"
}

search_path_fits() {
    local program=$1 runpath
    runpath=$(dynamic_entry "$program" RUNPATH)$(dynamic_entry "$program" RPATH)
    if loader_searches "$program" "$libdir"; then
        [ -z "$runpath" ] || { echo "a system library folder, yet the program carries $runpath" >&2; return 1; }
    else
        [ -n "$runpath" ] || { echo "$libdir is not searched by the loader, and no search path is set" >&2; return 1; }
    fi
}

loads_installed_library() {
    local program=$1 resolved environment=()
    loader_searches "$program" "$libdir" && environment=(LD_LIBRARY_PATH="$lib")
    resolved=$(env -u LD_LIBRARY_PATH "${environment[@]}" ldd "$program" |
        awk '$1 == "libQuillon.so.1" { print $3 }')
    # Found through a search path relative to the program, the path holds "bin/..".
    [ -n "$resolved" ] && [ "$(realpath -s -m "$resolved")" = "$lib/libQuillon.so.1" ] ||
        { echo "libQuillon.so.1 resolves to '$resolved'" >&2; return 1; }
}

library_names_chain() {
    [ "$(dynamic_entry "$lib/libQuillon.so.1" SONAME)" = libQuillon.so.1 ] &&
        [ -L "$lib/libQuillon.so.1" ] && [ -L "$lib/libQuillon.so" ] &&
        [ "$(readlink -f "$lib/libQuillon.so")" = "$(readlink -f "$lib/libQuillon.so.1")" ] &&
        [ ! -L "$(readlink -f "$lib/libQuillon.so.1")" ]
}

# The staged programs are not stripped, so their symbol tables show what was linked in; a known
# symbol of the program ($2) proves the table is there before its silence about the bus counts.
no_simulated_bus() {
    local program=$1 known=$2 symbols
    symbols=$(nm -C "$program")
    grep -q "$known" <<<"$symbols" || { echo "$program has no symbol table to check" >&2; return 1; }
    local found
    found=$(grep -E 'OrvikSim::' <<<"$symbols" || true)
    [ -z "$found" ] || { head -5 <<<"$found" >&2; return 1; }
}

# The build tree's programs over the simulated bus are named *-sim; none of them is installed.
no_simulated_programs() {
    local found
    found=$(cd "$stage" && find . -name '*-sim' -printf '/%P\n')
    [ -z "$found" ] || { echo "installed: $found" >&2; return 1; }
}

check "no program of the simulated bus (*-sim) is installed" no_simulated_programs
check "libQuillon.so and libQuillon.so.1 lead to one library whose SONAME is libQuillon.so.1" library_names_chain
# sd-bus serves the programs' upload lock only: the library must not make its users need it.
check "libQuillon.so.1 does not need libsystemd" \
    bash -c '! grep -q "^libsystemd" "$0"' <(dynamic_entry "$lib/libQuillon.so.1" NEEDED)
for entry in OrvikFlasher:'COrvikFlasherDlg::' orvikflash:'OrvikFlash::RunOrvikFlash'; do
    name=${entry%%:*}
    program=$stage$bindir/$name
    check "$name needs libQuillon.so.1" grep -qx libQuillon.so.1 <(dynamic_entry "$program" NEEDED)
    check "$name needs libsystemd.so.0 (its upload's logind lock)" \
        grep -qx libsystemd.so.0 <(dynamic_entry "$program" NEEDED)
    check "$name's library search path suits $libdir" search_path_fits "$program"
    check "$name loads libQuillon from $libdir" loads_installed_library "$program"
    check "the simulated HID bus is not linked into $name" no_simulated_bus "$program" "${entry#*:}"
done
exit "$failed"
