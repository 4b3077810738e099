#!/usr/bin/env bash
# Runs a 64-bit Windows program that opens windows under Wine, as wine-run.sh does, on the
# machine's display or, without one, on a virtual one of Xvfb's.
# Usage: wine-gui-run.sh PREFIX PROGRAM [ARGUMENTS...]
set -euo pipefail
here=$(dirname "$0")
if [ -n "${DISPLAY:-}" ]; then
    exec "$here/wine-run.sh" "$@"
fi
exec xvfb-run -a -s "-screen 0 1024x768x24" "$here/wine-run.sh" "$@"
