#!/usr/bin/env bash
# Runs the freedesktop validators on the installed desktop entry and AppStream data.
# desktop-file-validate exits 0 on mere warnings, so any message it prints fails the check.
# Usage: validate-desktop-files.sh DESKTOP-FILE METAINFO-FILE
set -euo pipefail
desktop=$1
metainfo=$2

messages=$(desktop-file-validate "$desktop" 2>&1) || { echo "$messages"; exit 1; }
if [ -n "$messages" ]; then
    echo "$messages"
    exit 1
fi
echo "desktop-file-validate: $desktop passed"
appstreamcli validate --no-net "$metainfo"
