#!/usr/bin/env bash
# Builds the suites under ThreadSanitizer (preset tsan) and runs those whose code runs threads of
# its own: the dialog logic, the flows, the protocol and the tool with its station (labels
# dialog, flow, protocol, cli). Any report fails its test. The Qt program, the VM, the packages
# and the Windows suites are not run here.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian 12's ThreadSanitizer (GCC 12) expects the program's mappings in fixed ranges and stops
# with "FATAL: ThreadSanitizer: unexpected memory mapping" where the kernel randomizes them with
# more than 28 bits (vm.mmap_rnd_bits; newer kernels take 32). Without address randomization
# (setarch -R) they land where it expects on every kernel: for the tests, and for the build,
# which runs each test program to list its tests.
cmake --preset tsan -DORVIK_WERROR="${ORVIK_WERROR:-OFF}"
setarch -R cmake --build --preset tsan -j "$(nproc)"
QT_QPA_PLATFORM=offscreen setarch -R \
    ctest --preset tsan -j "$(nproc)" -L '^(dialog|flow|protocol|cli)$'
