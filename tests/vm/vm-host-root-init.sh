#!/bin/busybox sh
# shellcheck shell=dash
# /init of the test VM that runs in the host's own files (run-vm-tests.sh --host-root): loads the
# HID stack and 9p, mounts the host's root read-only and the work folder read-write at its own
# path, and becomes the checks script in that root, so that the script's first process is the
# system's first too (udev's tools refuse to work in a chroot of another root). The script prints
# "PASS: name" and "FAIL: name" lines and the "VM-RESULT:" line, and powers the VM off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

echo "vm: kernel $(uname -r), userspace up at $(cut -d' ' -f1 /proc/uptime) s"
while read -r module; do
    insmod "/lib/modules/$module.ko" || echo "FAIL: load $module"
done < /lib/modules/load-order

# The large message size carries the host's programs in fewer 9p requests. The source tree and
# the work folder are mounted again at their own paths once the VM's own /tmp is in place, as
# they may lie under the host's (a clone in /tmp).
options=trans=virtio,version=9p2000.L,msize=512000
if mount -t 9p -o "$options,cache=loose,ro" host /host &&
    for fs in proc sys dev; do mount --move "/$fs" "/host/$fs"; done &&
    for dir in /tmp /run /root; do mount -t tmpfs tmpfs "/host$dir"; done &&
    mkdir -p "/host@TREE@" && mount -t 9p -o "$options,cache=loose,ro" tree "/host@TREE@" &&
    mkdir -p "/host@WORK@" && mount -t 9p -o "$options" work "/host@WORK@"; then
    exec chroot /host /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        /bin/bash "@CHECKS@" "@WORK@"
fi
echo "FAIL: mount the host's files"
echo "VM-RESULT: FAIL"
poweroff -f
