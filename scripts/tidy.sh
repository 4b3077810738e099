#!/usr/bin/env bash
# clang-tidy, with the checks of .clang-tidy, over the project's own sources as the default
# preset builds them on Linux; any finding fails it. CI runs it after scripts/check.sh. It takes
# a few minutes (HACKING.md, "CI"). Usage: scripts/tidy.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

# The compile database names every source of the build. Configuring writes the headers the
# sources include from the build folder but the commit's, which a build step writes.
cmake --preset default >/dev/null
cmake --build --preset default --target OrvikBuildCommit >/dev/null

# The project's own folders only: no file the build generates (build/), and the Windows-only
# sources (winapp/, HidWindows.cpp, HostWindows.cpp) are not in a Linux build's database.
folders='app|bench|cli|dialog|flow|hash|protocol|sim|tests|tools|transport|ui'
root=$(printf '%s' "$PWD" | sed 's/[][\.*^$+?(){}|]/\\&/g')
log=$(mktemp)
trap 'rm -f "$log"' EXIT

echo "clang-tidy ($(clang-tidy --version | grep -o 'version [0-9.]*'), $(nproc) at once):"
status=0
run-clang-tidy -quiet -j "$(nproc)" -p build/default "^$root/($folders)/" >"$log" 2>&1 ||
    status=$?
# run-clang-tidy colours everything and prints each command it runs and clang's count of the
# warnings it hid (the system's headers'); the findings and any other complaint are what is kept.
sed -i 's/\x1b\[[0-9;]*m//g' "$log"
grep -vE '^(clang-tidy(-[0-9]+)? |[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$)' "$log" ||
    true
files=$(grep -cE '^clang-tidy(-[0-9]+)? ' "$log" || true)
findings=$({ grep -E '^/.*:[0-9]+:[0-9]+: (warning|error): ' "$log" || true; } | sort -u | wc -l)
if [ "$findings" -gt 0 ]; then
    echo "  $findings finding(s) in $files files"
    exit 1
fi
if [ "$status" -ne 0 ] || [ "$files" -eq 0 ]; then
    echo "  run-clang-tidy failed (exit code $status, $files files checked)"
    exit 1
fi
echo "  no finding in $files files"
