#!/usr/bin/env bash
# Installs a build tree into a fresh staging folder through DESTDIR, as a package build does.
# Usage: install-tree.sh BUILD-DIR STAGE-DIR
set -euo pipefail
build=$1
stage=$2

rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" >/dev/null
find "$stage" -type f -printf '%P\n' | sort
