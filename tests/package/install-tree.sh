#!/usr/bin/env bash
# Installs a build tree into a fresh staging folder through DESTDIR, as a package build does,
# under the build's own prefix or under PREFIX.
# Usage: install-tree.sh BUILD-DIR STAGE-DIR [PREFIX]
set -euo pipefail
build=$1
stage=$2
prefix=${3:-}

rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" ${prefix:+--prefix "$prefix"} >/dev/null
find "$stage" -type f -printf '%P\n' | sort
