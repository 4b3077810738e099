#!/usr/bin/env bash
# Installs what building, running and testing OrvikFlasher need on Debian 12 or 13, skipping what
# is already present. Safe to run again.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config clang libclang-rt-dev clang-format clang-tidy
    shellcheck libgtest-dev libgmock-dev libbenchmark-dev
    libudev-dev libsystemd-dev qt6-base-dev libgl-dev fonts-liberation libcli11-dev nlohmann-json3-dev
    libzip-dev
    xvfb xauth x11-utils imagemagick dbus at-spi2-core python3-pyatspi python3-dbusmock orca
    qemu-system-x86 busybox-static cpio kmod udev xz-utils zstd
    dpkg-dev lintian desktop-file-utils appstream locales
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 googletest nsis unzip
    osslsigncode openssl
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
