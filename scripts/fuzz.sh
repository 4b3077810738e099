#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, clang) and runs each for a while from its seeds in the
# tree: the report-descriptor parser from fuzz/corpus/report_descriptor (the descriptors of the
# parser's tests and the cooler's as the kernel gave it), the recording reader from the tests'
# recordings. What a run finds goes to build/fuzz only: the work corpus, a crashing input, the log.
# Usage: scripts/fuzz.sh [seconds per target, 30 if not given]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

cmake --preset fuzz -DORVIK_WERROR="${ORVIK_WERROR:-OFF}"
cmake --build --preset fuzz -j "$(nproc)"

out=build/fuzz/runs
rm -rf "$out"

# Runs one target for `seconds` on its own work corpus, which starts from the seeds. The bounds
# keep a run from taking the machine: 1 GiB of memory, 10 s per input (either is a finding),
# inputs up to max_len bytes.
fuzz() {
    local target=$1 max_len=$2 seeds=$3
    local work=$out/$target
    mkdir -p "$work/corpus" "$work/findings"
    build/fuzz/bin/"$target" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=1024 \
        -timeout=10 -print_final_stats=1 -artifact_prefix="$work/findings/" \
        "$work/corpus" "$seeds" >"$work/log" 2>&1
}

# Both at once, so that the stage takes one run's time on two cores. A descriptor's longest on
# hidraw is 4096 bytes (HID_MAX_DESCRIPTOR_SIZE); the tests' recordings are some 6 KiB, and the
# reader's inputs may grow past them.
targets=(fuzz_report_descriptor fuzz_recording)
fuzz fuzz_report_descriptor 4096 fuzz/corpus/report_descriptor &
pids=($!)
fuzz fuzz_recording 16384 tests/recordings &
pids+=($!)

# Each target's last status line (executions, coverage, corpus, speed, memory); for a finding the
# end of its log, which holds the fault's report and where its input was written.
status=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then
        echo "$target: $(grep -aE '^#[0-9]+[[:space:]]+DONE ' "$out/$target/log" | tail -n 1)"
    else
        status=1
        echo "$target found a fault (input in $out/$target/findings/):"
        tail -n 100 "$out/$target/log"
    fi
done
exit "$status"
