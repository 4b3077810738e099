#!/usr/bin/env bash
# Builds OrvikFlasher with its tests and runs every test. Usage: scripts/test.sh [preset]
# ORVIK_WERROR=ON makes every compiler warning an error, as CI does; a user's build only warns.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}

scripts/bootstrap.sh
cmake --preset "$preset" -DORVIK_WERROR="${ORVIK_WERROR:-OFF}"
cmake --build --preset "$preset" -j "$(nproc)"
status=0
QT_QPA_PLATFORM=offscreen ctest --preset "$preset" -j "$(nproc)" || status=$?

# The end-to-end run in the VM prints one line per check; show them whatever the outcome.
vm_log=build/$preset/tests/vm/vm-work/serial.log
if [ -f "$vm_log" ]; then
    echo "Checks in the VM:"
    grep -aE '^(PASS|FAIL|VM-RESULT):' "$vm_log" || true
fi
exit "$status"
