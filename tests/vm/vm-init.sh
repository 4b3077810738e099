#!/bin/busybox sh
# shellcheck shell=dash
# /init of the test VM: brings up the HID stack, runs the checks and powers off. Every check
# prints "PASS: name" or "FAIL: name"; the last line is the overall result for the host.
/bin/busybox --install -s /bin
export PATH=/bin
export LD_LIBRARY_PATH=/lib/x86_64-linux-gnu:/lib
export QT_QPA_PLATFORM=offscreen HOME=/tmp XDG_RUNTIME_DIR=/tmp/runtime
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mkdir -m 700 /tmp/runtime

echo "vm: kernel $(uname -r), userspace up at $(cut -d' ' -f1 /proc/uptime) s"
result=PASS
while read -r module; do
    if insmod "/lib/modules/$module.ko"; then
        echo "PASS: load $module"
    else
        echo "FAIL: load $module"
        result=FAIL
    fi
done < /lib/modules/load-order

if [ "$result" = PASS ]; then
    cd /tmp || result=FAIL
    /bin/@CHECKS@ || result=FAIL
    # Present when the Debian packages were unpacked into the image.
    if [ -x /bin/vm-package-checks ]; then
        /bin/vm-package-checks || result=FAIL
    fi
fi

echo "vm: kernel HID messages:"
dmesg | grep -iE 'hid|uhid' | sed 's/^/vm:   /'
echo "vm: done at $(cut -d' ' -f1 /proc/uptime) s"
echo "VM-RESULT: $result"
poweroff -f
