#!/usr/bin/env bash
# Builds the Debian packages from a configured and built tree and checks them with lintian,
# which must report no error and no warning. Prints each package's control fields and files.
# Usage: scripts/package.sh [BUILD-DIR [OUTPUT-DIR]]   (default build/default, BUILD-DIR/packages)
set -euo pipefail
build=$(realpath "${1:-build/default}")
out=$(realpath -m "${2:-$build/packages}")

rm -rf "$out"
mkdir -p "$out"
if ! cpack --config "$build/CPackConfig.cmake" -B "$out/cpack" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    exit 1
fi
mv "$out"/cpack/*.deb "$out/"
rm -rf "$out/cpack"

for deb in "$out"/*.deb; do
    echo "== $(basename "$deb")"
    dpkg-deb --field "$deb" Package Version Architecture Depends Recommends Section
    dpkg-deb --contents "$deb"
done
echo "== lintian"
lintian --fail-on error,warning --display-info "$out"/*.deb
echo "lintian: no errors and no warnings"
