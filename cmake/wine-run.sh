#!/usr/bin/env bash
# Runs a 64-bit Windows program under Wine in the given prefix, creating the prefix first if it
# is missing. CTest puts it in front of every test of the x86_64 mingw build.
# Usage: wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
set -euo pipefail
prefix=$1
shift

# Debian 12 keeps wine64 out of PATH.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or a web view, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Tests started together share the prefix: the first one creates it while the others wait.
mkdir -p "$(dirname "$prefix")"
(
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
        "$wine" wineboot --init
        "$(dirname "$wine")/wineserver" --wait
    fi
) 9>"$prefix.lock"

exec "$wine" "$@"
