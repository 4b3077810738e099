#!/usr/bin/env bash
# Builds OrvikFlasher and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target OrvikFlasher
exec build/default/bin/OrvikFlasher
