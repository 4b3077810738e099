#!/usr/bin/env bash
# Checks that the Debian packages install under /usr, whatever prefix the build was configured
# for: every file below /usr but the udev rule in udev's own folder, the library in Debian's
# multiarch folder, no library search path in the programs, no program of the simulated bus
# (orvikflash-sim, OrvikFlasher-sim), and quillon.pc and the CMake package naming /usr, which a
# program built against the unpacked packages proves.
# Usage: deb-layout.sh PACKAGE-DIR UDEV-RULES-DIR MULTIARCH CONSUMER-TEST CONSUMER-SOURCE WORK-DIR
set -euo pipefail
packages=$1
rules=$2
multiarch=$3
consumer_test=$4
consumer_source=$5
work=$6
root=$work/root
libdir=/usr/lib/$multiarch
# shellcheck source=tests/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

rm -rf "$work"
mkdir -p "$root"
for deb in "$packages"/*.deb; do
    dpkg-deb -x "$deb" "$root"
done

all_under_usr() {
    local outside
    outside=$(cd "$root" && find . \( -type f -o -type l \) -printf '/%P\n' |
        grep -v -e '^/usr/' -e "^${rules%/}/" || true)
    [ -z "$outside" ] || { echo "outside /usr: $outside" >&2; return 1; }
    ! [ -e "$root/usr/local" ] || { echo "the packages hold /usr/local" >&2; return 1; }
}

has_files() {
    local file missing=()
    for file in "$@"; do
        [ -e "$root$file" ] || missing+=("$file")
    done
    [ ${#missing[@]} -eq 0 ] || { echo "missing: ${missing[*]}" >&2; return 1; }
}

no_search_path() {
    local file dynamic entries=""
    while IFS= read -r -d '' file; do
        dynamic=$(readelf -d "$file" 2>/dev/null || true)
        if grep -qE '\((RPATH|RUNPATH)\)' <<<"$dynamic"; then
            entries+=" ${file#"$root"}"
        fi
    done < <(find "$root" -type f -print0)
    [ -z "$entries" ] || { echo "a library search path in:$entries" >&2; return 1; }
}

# The build tree's programs over the simulated bus are named *-sim; no package holds one.
no_simulated_programs() {
    local found
    found=$(cd "$root" && find . -name '*-sim' -printf '/%P\n')
    [ -z "$found" ] || { echo "packaged: $found" >&2; return 1; }
}

pkg_config_names_usr() {
    grep -qx 'prefix=/usr' "$root$libdir/pkgconfig/quillon.pc" ||
        { cat "$root$libdir/pkgconfig/quillon.pc" >&2; return 1; }
}

check "every file lies below /usr, the udev rule in $rules" all_under_usr
check "the programs, the library and its files for other programs are where Debian puts them" \
    has_files /usr/bin/OrvikFlasher /usr/bin/orvikflash /usr/bin/orvik-virtual-cooler \
    "$libdir/libQuillon.so.1" "$libdir/libQuillon.so" "$libdir/pkgconfig/quillon.pc" \
    "$libdir/cmake/Quillon/QuillonConfig.cmake" /usr/include/quillon/Quillon.h \
    /usr/share/man/man1/orvikflash.1.gz "$rules/70-orvik-cooler.rules"
check "no packaged program or library carries a library search path" no_search_path
check "no program of the simulated bus (*-sim) is packaged" no_simulated_programs
check "quillon.pc names the prefix /usr" pkg_config_names_usr
check "a program builds against the packaged libQuillon through pkg-config and CMake" \
    "$consumer_test" "$root" /usr "$libdir" "$consumer_source" "$work/consumer"
exit "$failed"
