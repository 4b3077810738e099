#!/usr/bin/env bash
# The checks that keep the tree as it is written, before anything is built: every tracked C++
# file formatted by the project's .clang-format, every shell script free of shellcheck's
# warnings. CI runs it first, on Debian 12: the tree is formatted as its clang-format (14) does,
# and a newer one may place a few lines otherwise. Run it before a commit. Usage: scripts/check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

status=0
echo "clang-format ($(clang-format --version | grep -o 'version [0-9.]*')):"
if git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror; then
    echo "  every C++ file as .clang-format has it"
else
    status=1
fi
echo "shellcheck ($(shellcheck --version | awk '/^version:/ { print $2 }')):"
if git ls-files -z '*.sh' .ci/run | xargs -0 shellcheck -S warning; then
    echo "  no warning in any script"
else
    status=1
fi
exit "$status"
