#!/usr/bin/env bash
# Runs a command as root inside a fresh Debian root of the given release, made with debootstrap
# (variant minbase) from Debian's registry when DIR does not hold one yet. /proc, /sys, /dev,
# /tmp and /run are mounted for the command and, on every way out (end, failure, signal), every
# process left in the root is ended and every mount is undone. A second command for the same
# root waits for the first to end. Usage:
#   scripts/debian-root.sh SUITE DIR COMMAND [ARG...]
# e.g. scripts/debian-root.sh trixie build/debian13/root bash -c 'cd /src && scripts/test.sh'
# The command sees HOME=/root, CI and ORVIK_* from this environment, and nothing else of it.
#   scripts/debian-root.sh --remove DIR
# removes a root, never through a mount that is still there.
set -euo pipefail

if [ "${1:-}" = --remove ] && [ $# -eq 2 ]; then
    root=$(realpath -m "$2")
    [ -d "$root" ] || exit 0
    if findmnt -rn -o TARGET | grep -qE "^$root/"; then
        echo "debian-root: $root still has mounts; left in place" >&2
        exit 1
    fi
    rm -rf --one-file-system "$root" "$root.lock"
    exit 0
fi
if [ $# -lt 3 ]; then
    echo "usage: scripts/debian-root.sh SUITE DIR COMMAND [ARG...] | --remove DIR" >&2
    exit 2
fi
suite=$1
root=$(realpath -m "$2")
shift 2
[ "$(id -u)" -eq 0 ] || { echo "debian-root: must run as root (chroot, mount)" >&2; exit 2; }
case "$root" in
/ | "") echo "debian-root: refusing root folder '$root'" >&2; exit 2 ;;
esac

make_root() {
    local tool
    if ! command -v debootstrap >/dev/null; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
    fi
    mkdir -p "$(dirname "$root")"
    tool=$(mktemp -d "$(dirname "$root")/.debootstrap.XXXXXX")
    echo "debian-root: making a $suite root in $root"
    debootstrap --variant=minbase "$suite" "$tool" http://deb.debian.org/debian >"$tool.log" 2>&1 ||
        { tail -n 20 "$tool.log" >&2; rm -rf --one-file-system "$tool" "$tool.log"; exit 1; }
    rm -f "$tool.log"
    # The release's updates, as a user's system has them.
    echo "deb http://deb.debian.org/debian $suite-updates main" >>"$tool/etc/apt/sources.list"
    mv "$tool" "$root"
}

# Processes whose root is the Debian root: a server a test left behind (Xvfb, D-Bus, Wine).
end_processes() {
    local pass pid found
    for pass in TERM TERM KILL; do
        found=""
        for pid in /proc/[0-9]*; do
            [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] || continue
            kill -s "$pass" "${pid#/proc/}" 2>/dev/null && found=yes
        done
        [ -n "$found" ] || return 0
        sleep 1
    done
}

unmount_all() {
    local target
    end_processes
    for target in run tmp dev sys proc; do
        while mountpoint -q "$root/$target"; do
            umount -R "$root/$target" 2>/dev/null || umount -R -l "$root/$target"
        done
    done
}

# One command at a time in a root: a second one would find the first one's mounts, and its end
# would undo them under the first.
mkdir -p "$(dirname "$root")"
exec 8>"$root.lock"
flock 8
[ -f "$root/etc/os-release" ] || make_root
trap unmount_all EXIT
trap 'exit 130' INT TERM
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
mount -t tmpfs -o mode=755 tmpfs "$root/run"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

environment=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    LANG=C.UTF-8 TERM="${TERM:-dumb}")
[ -z "${CI:-}" ] || environment+=(CI="$CI")
while IFS='=' read -r name value; do
    environment+=("$name=$value")
done < <(env | grep '^ORVIK_' || true)
status=0
chroot "$root" /usr/bin/env -i "${environment[@]}" "$@" || status=$?
exit "$status"
