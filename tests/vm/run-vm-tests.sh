#!/usr/bin/env bash
# Boots the Debian kernel in QEMU on an initramfs holding busybox, the given programs and the
# libraries they need, runs the first program there against the kernel's real HID stack and
# reports its checks. Usage:
#   run-vm-tests.sh --work DIR [--timeout SECONDS] [--packages DIR] CHECKS-PROGRAM [PROGRAM...]
#   run-vm-tests.sh --work DIR [--timeout SECONDS] --host-root CHECKS-SCRIPT
# With --packages, every .deb in DIR is unpacked into the VM's root as dpkg would install it,
# systemd-udevd joins the image, and vm-package-checks.sh checks the installed rule and program
# after the other checks; the programs then load the packaged libQuillon.
# With --host-root, the VM copies nothing: it mounts this machine's root read-only over 9p
# (virtio), DIR read-write at its own path, and runs CHECKS-SCRIPT as its first process in that
# root, so that programs as large as Wine run on the VM's kernel as they are installed here.
# The kernel package is downloaded once and kept under $ORVIK_VM_CACHE (default
# ~/.cache/orvik-vm). The VM runs under software emulation; ORVIK_VM_ACCEL=kvm:tcg asks for KVM.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=""
packages=""
host_root=""
timeout_s=300
while [ $# -gt 0 ]; do
    case "$1" in
    --work) work=$2; shift 2 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    --packages) packages=$2; shift 2 ;;
    --host-root) host_root=yes; shift ;;
    --) shift; break ;;
    -*) echo "run-vm-tests: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
if [ -z "$work" ] || [ $# -lt 1 ]; then
    echo "usage: run-vm-tests.sh --work DIR [--timeout SECONDS] [--packages DIR] CHECKS-PROGRAM [PROGRAM...]" >&2
    exit 2
fi
programs=("$@")
cache=${ORVIK_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvik-vm}
# The HID stack, and the 9p file system over virtio that --host-root shares this machine's
# files through.
modules=(hid uhid hid-generic 9p 9pnet_virtio virtio_pci)

fail() {
    echo "run-vm-tests: $*" >&2
    exit 1
}

need_tools() {
    local missing=()
    for tool in qemu-system-x86_64 cpio gzip apt-get apt-cache dpkg ldd; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    [ -x /bin/busybox ] || missing+=("busybox (package busybox-static)")
    if [ -n "$packages" ]; then
        command -v dpkg-deb >/dev/null || missing+=(dpkg-deb)
        command -v udevadm >/dev/null || missing+=("udevadm (package udev)")
    fi
    [ ${#missing[@]} -eq 0 ] || fail "missing: ${missing[*]}; scripts/bootstrap.sh installs them"
    if ldd /bin/busybox >/dev/null 2>&1; then
        fail "/bin/busybox is dynamically linked; install busybox-static"
    fi
}

# The package that linux-image-amd64 currently points at, e.g. linux-image-6.1.0-58-amd64.
kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
}

refresh_package_lists() {
    if [ "$(id -u)" -eq 0 ]; then
        apt-get update -qq >&2 || true
    fi
}

# The module's file (plain or compressed) and those of the modules it depends on, dependencies
# first; nothing for a module built into the kernel (Debian 13 builds virtio_pci in).
module_closure() {
    local root=$1 name=$2 file dep
    file=$(find "$root" -name "$name.ko*" -print -quit)
    [ -n "$file" ] || file=$(find "$root" -name "${name//_/-}.ko*" -print -quit)
    if [ -z "$file" ]; then
        if cat "$root"/*/modules.builtin 2>/dev/null |
            grep -qE "/($name|${name//_/-}|${name//-/_})\.ko\$"; then
            return 0
        fi
        fail "kernel module $name not in the kernel package"
    fi
    for dep in $(module_field "$file" depends | tr ',' ' '); do
        module_closure "$root" "$dep"
    done
    echo "$file"
}

module_field() {
    local file=$1 field=$2
    case "$file" in
    *.xz) xz -dc "$file" ;;
    *.zst) zstd -dc "$file" ;;
    *) cat "$file" ;;
    esac | tr '\0' '\n' | sed -n "s/^$field=//p" | head -n1
}

# Unpacks the kernel package into the cache: vmlinuz, the needed modules uncompressed (busybox
# insmod takes plain .ko files) and their load order.
fetch_kernel() {
    local package=$1 dest=$2 tmp file files name module_root
    tmp=$(mktemp -d "$cache/fetch.XXXXXX")
    echo "run-vm-tests: fetching $package" >&2
    if ! (cd "$tmp" && apt-get download "$package" >&2); then
        refresh_package_lists
        (cd "$tmp" && apt-get download "$package" >&2) || { rm -rf "$tmp"; fail "cannot download $package"; }
    fi
    dpkg -x "$tmp"/*.deb "$tmp/root"
    mkdir -p "$tmp/kernel/modules"
    cp "$tmp"/root/boot/vmlinuz-* "$tmp/kernel/vmlinuz"
    # Debian 12's kernel packages put the modules under /lib, Debian 13's under /usr/lib.
    module_root=$tmp/root/usr/lib/modules
    [ -d "$module_root" ] || module_root=$tmp/root/lib/modules
    : >"$tmp/kernel/modules/load-order"
    for module in "${modules[@]}"; do
        # A module that is missing fails the whole fetch, not only the command substitution.
        files=$(module_closure "$module_root" "$module") || { rm -rf "$tmp"; exit 1; }
        [ -n "$files" ] || echo "$module" >>"$tmp/kernel/modules/built-in"
        for file in $files; do
            name=$(basename "$file")
            name=${name%%.ko*}
            grep -qx "$name" "$tmp/kernel/modules/load-order" && continue
            case "$file" in
            *.xz) xz -dc "$file" >"$tmp/kernel/modules/$name.ko" ;;
            *.zst) zstd -dc "$file" >"$tmp/kernel/modules/$name.ko" ;;
            *) cp "$file" "$tmp/kernel/modules/$name.ko" ;;
            esac
            echo "$name" >>"$tmp/kernel/modules/load-order"
        done
    done
    rm -rf "$dest"
    mv "$tmp/kernel" "$dest"
    rm -rf "$tmp"
}

# Whether a cached kernel holds every module the VM loads, or has it built in (a cache from
# before one was added does not).
has_modules() {
    local kernel=$1 module
    for module in "${modules[@]}"; do
        cat "$kernel/modules/load-order" "$kernel/modules/built-in" 2>/dev/null |
            grep -qx "$module" || return 1
    done
}

# Prints the cached kernel directory to use, fetching the current package when needed.
cached_kernel() {
    local package
    mkdir -p "$cache"
    exec 9>"$cache/lock"
    flock 9
    package=$(kernel_package)
    if [ -z "$package" ]; then
        refresh_package_lists
        package=$(kernel_package)
    fi
    if [ -z "$package" ]; then
        package=$(find "$cache" -mindepth 1 -maxdepth 1 -name 'linux-image-*' -printf '%f\n' |
            sort -V | tail -n1)
        [ -n "$package" ] || fail "cannot find the Debian kernel package (apt-cache depends linux-image-amd64)"
        echo "run-vm-tests: package lists unavailable, using the cached $package" >&2
    fi
    if [ ! -f "$cache/$package/vmlinuz" ] || ! has_modules "$cache/$package"; then
        fetch_kernel "$package" "$cache/$package"
        find "$cache" -mindepth 1 -maxdepth 1 -name 'linux-image-*' ! -name "$package" \
            -exec rm -rf {} +
    fi
    exec 9>&-
    echo "$cache/$package"
}

# Copies a program and every shared library it loads into the initramfs tree.
add_program() {
    local root=$1 program=$2
    cp "$program" "$root/bin/"
    # Debug information only slows the emulated boot down.
    if command -v strip >/dev/null; then
        strip --strip-debug "$root/bin/$(basename "$program")"
    fi
    add_libraries "$root" "$program"
}

# Copies the shared libraries a program loads, except those an unpacked package already put
# into the image: the program is to load the packaged one.
add_libraries() {
    local root=$1 program=$2 lib
    for lib in $(ldd "$program" | awk '/=> \// { print $3 } /^\t\/[^ ]+ \(/ { print $1 }'); do
        [ -e "$root/usr/lib/x86_64-linux-gnu/$(basename "$lib")" ] && continue
        case "$lib" in
        */ld-linux*) mkdir -p "$root$(dirname "$lib")"; cp -L "$lib" "$root$lib" ;;
        *) cp -L "$lib" "$root/lib/x86_64-linux-gnu/$(basename "$lib")" ;;
        esac
    done
}

# A program built on Qt needs its offscreen platform plugin, at the path Qt was built to look in.
add_qt_offscreen() {
    local root=$1 plugin
    # Not grep -q: it would stop reading at the match, and ldd, still writing, would die of
    # SIGPIPE and fail the pipe under pipefail, leaving the plugin out of the image now and then.
    ldd "${programs[0]}" | grep 'libQt6Gui' >/dev/null || return 0
    plugin=$(find /usr/lib -path '*qt6/plugins/platforms/libqoffscreen.so' -print -quit)
    [ -n "$plugin" ] || fail "the Qt offscreen platform plugin is missing (package qt6-base-dev)"
    mkdir -p "$root$(dirname "$plugin")"
    cp "$plugin" "$root$plugin"
    for lib in $(ldd "$plugin" | awk '/=> \// { print $3 }'); do
        cp -L "$lib" "$root/lib/x86_64-linux-gnu/$(basename "$lib")"
    done
}

# Unpacks the packages, adds what the installed program needs, and systemd-udevd with the rule
# that tags seat devices, a plugdev member (orvik) and a user outside plugdev (stranger).
add_packages() {
    local root=$1 deb rules seat_rules program
    for deb in "$packages"/*.deb; do
        dpkg-deb -x "$deb" "$root"
    done
    for program in OrvikFlasher orvikflash; do
        [ -x "$root/usr/bin/$program" ] || fail "no /usr/bin/$program in the packages in $packages"
        add_libraries "$root" "$root/usr/bin/$program"
    done
    add_program "$root" "$(command -v udevadm)"
    ln -s udevadm "$root/bin/systemd-udevd"
    # Beside the packaged rule, where this release's udevd reads rules (Debian 13's reads
    # /usr/lib/udev only); the system's copy from wherever this release keeps it.
    rules=$(dirname "$(find "$root/lib/udev" "$root/usr/lib/udev" -name '70-orvik-cooler.rules' \
        -print -quit 2>/dev/null)")
    seat_rules=$(ls /usr/lib/udev/rules.d/71-seat.rules /lib/udev/rules.d/71-seat.rules \
        2>/dev/null | head -n1)
    [ -n "$seat_rules" ] || fail "no 71-seat.rules on this machine (package systemd or udev)"
    mkdir -p "$root/etc"
    cp "$seat_rules" "$rules/"
    printf '%s\n' root:x:0:0:root:/root:/bin/sh orvik:x:1000:1000::/tmp/orvik:/bin/sh \
        stranger:x:1001:1001::/tmp:/bin/sh >"$root/etc/passwd"
    printf '%s\n' root:x:0: plugdev:x:46:orvik orvik:x:1000: stranger:x:1001: >"$root/etc/group"
    printf '%s\n' 'passwd: files' 'group: files' >"$root/etc/nsswitch.conf"
    cp "$here/vm-package-checks.sh" "$root/bin/vm-package-checks"
}

build_initramfs() {
    local kernel=$1 image=$2 root=$work/initramfs program
    rm -rf "$root"
    mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules,lib/x86_64-linux-gnu}
    cp /bin/busybox "$root/bin/busybox"
    cp "$kernel"/modules/* "$root/lib/modules/"
    if [ -n "$packages" ]; then
        add_packages "$root"
    fi
    for program in "${programs[@]}"; do
        add_program "$root" "$program"
    done
    add_qt_offscreen "$root"
    sed "s|@CHECKS@|$(basename "${programs[0]}")|" "$here/vm-init.sh" >"$root/init"
    chmod +x "$root/init"
    (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$image"
    rm -rf "$root"
}

# The initramfs of --host-root: busybox and the modules, and an /init that mounts the shared
# root and the work folder and becomes the checks script in that root.
build_host_root_initramfs() {
    local kernel=$1 image=$2 root=$work/initramfs
    rm -rf "$root"
    mkdir -p "$root"/{bin,dev,proc,sys,host,lib/modules}
    cp /bin/busybox "$root/bin/busybox"
    cp "$kernel"/modules/* "$root/lib/modules/"
    sed -e "s|@CHECKS@|$checks_script|g" -e "s|@WORK@|$work|g" -e "s|@TREE@|$tree|g" \
        "$here/vm-host-root-init.sh" \
        >"$root/init"
    chmod +x "$root/init"
    (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$image"
    rm -rf "$root"
}

qemu_pid=""
stop_qemu() {
    if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
        kill "$qemu_pid" 2>/dev/null || true
        wait "$qemu_pid" 2>/dev/null || true
    fi
}
trap stop_qemu EXIT
trap 'exit 130' INT TERM

# Software emulation unless ORVIK_VM_ACCEL says else (kvm:tcg): a /dev/kvm that a nested
# hypervisor offers without running guests hangs a KVM guest without a word (seen: nothing on the
# console for minutes, all the time spent in the host's kernel), while emulation boots the VM and
# runs every check in well under a minute.
boot() {
    local kernel=$1 image=$2 log=$3 accel=${ORVIK_VM_ACCEL:-tcg}
    local machine=(-m 512)
    # Every file system of this machine keeps its own inode numbers: multidevs=remap keeps two
    # files of the share from looking like one to the guest.
    if [ -n "$host_root" ]; then
        machine=(-m 2048 -smp 2
            -virtfs "local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap"
            -virtfs "local,path=$tree,mount_tag=tree,security_model=none,readonly=on,multidevs=remap"
            -virtfs "local,path=$work,mount_tag=work,security_model=none,multidevs=remap")
    fi
    timeout --kill-after=10 "$timeout_s" qemu-system-x86_64 \
        -machine "accel=$accel" -nographic -no-reboot "${machine[@]}" -nic none \
        -kernel "$kernel/vmlinuz" -initrd "$image" \
        -append "console=ttyS0 panic=-1 quiet loglevel=4" </dev/null >"$log" 2>&1 &
    qemu_pid=$!
    local status=0
    wait "$qemu_pid" || status=$?
    qemu_pid=""
    return "$status"
}

main() {
    need_tools
    for program in "${programs[@]}"; do
        [ -x "$program" ] || fail "no program at $program"
    done
    mkdir -p "$work"
    work=$(cd "$work" && pwd)
    local kernel image=$work/initramfs.cpio.gz log=$work/serial.log status=0 start end
    kernel=$(cached_kernel)
    if [ -n "$host_root" ]; then
        checks_script=$(cd "$(dirname "${programs[0]}")" && pwd)/$(basename "${programs[0]}")
        tree=$(cd "$here/../.." && pwd)
        build_host_root_initramfs "$kernel" "$image"
    else
        build_initramfs "$kernel" "$image"
    fi
    start=$(date +%s.%N)
    boot "$kernel" "$image" "$log" || status=$?
    end=$(date +%s.%N)
    tr -d '\r' <"$log" | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' >"$log.txt"
    cat "$log.txt"
    local passed failed
    passed=$(grep -c '^PASS: ' "$log.txt" || true)
    failed=$(grep -c '^FAIL: ' "$log.txt" || true)
    echo "run-vm-tests: $(basename "$kernel"), VM wall time $(awk "BEGIN { printf \"%.1f\", $end - $start }") s"
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        fail "the VM did not finish within $timeout_s s"
    fi
    if grep -qE 'Kernel panic|BUG: |Oops' "$log.txt"; then
        fail "the kernel crashed"
    fi
    grep -qx 'VM-RESULT: PASS' "$log.txt" && [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ] ||
        fail "$passed checks passed, $failed failed"
    echo "run-vm-tests: all $passed checks passed"
}

main
