#!/bin/busybox sh
# shellcheck shell=dash
# Checks of the installed Debian packages inside the test VM, after the other checks: udev
# (systemd-udevd with the installed rule and the system's 71-seat.rules) gives a virtual cooler's
# hidraw node to plugdev and the seat and leaves another product's node to root, and the
# installed program, started by a member of plugdev, opens the cooler through the installed
# libQuillon; the installed orvikflash tells a plugdev member the cooler's state, a user outside
# plugdev that the cooler is not theirs to open, and anyone that it is busy while the program
# holds it. Prints a "PASS: name" or "FAIL: name" line per check; exits 1 if any failed.
status=0
vendor=1044
cooler_product=7A4D
other_product=7A99
libdir=/usr/lib/x86_64-linux-gnu

report() {
    name=$1
    shift
    if "$@"; then
        echo "PASS: $name"
    else
        echo "FAIL: $name"
        status=1
    fi
}

# Waits until file $1 has more than $2 lines starting with $3; up to $4 tenths of a second. A
# file that is not there yet has none, rather than ending the wait as if the line had come.
wait_for_line() {
    i=0
    while lines=$(grep -c "^$3" "$1" 2>/dev/null); [ "${lines:-0}" -le "$2" ]; do
        i=$((i + 1))
        [ "$i" -le "$4" ] || return 1
        sleep 0.1
    done
}

# The hidraw node whose parent is the HID device of product $1.
hidraw_node() {
    for class in /sys/class/hidraw/hidraw*; do
        case "$(readlink -f "$class/device")" in
        */0003:$vendor:$1.*) echo "/dev/${class##*/}"; return 0 ;;
        esac
    done
    return 1
}

property() {
    udevadm info --query=property --name="$1" | sed -n "s/^$2=//p"
}

node_is() {
    actual=$(stat -c '%a %G' "$1")
    [ "$actual" = "$2" ] || { echo "vm:   $1 is $actual, not $2"; return 1; }
}

# udev has handled the node's event: only then does its mode mean anything. udev writes the
# device's database entry when it has, an empty one when no rule gave the device anything.
handled() {
    entry=/run/udev/data/c$((0x$(stat -c %t "$1"))):$((0x$(stat -c %T "$1")))
    [ -e "$entry" ] || { echo "vm:   udev never handled $1 (no $entry)"; return 1; }
}

tagged() {
    tags=$(property "$1" TAGS)
    for tag in $2; do
        case "$tags" in
        *:$tag:*) ;;
        *) echo "vm:   $1 has tags '$tags', not $tag"; return 1 ;;
        esac
    done
}

# Not given to the user at the seat. systemd 257 tags every hidraw node "seat" (for assigning it
# to a seat), which grants nothing; "uaccess" is what has logind open it to the user.
untagged() {
    case "$(property "$1" TAGS)" in
    *:uaccess:*) echo "vm:   $1 is tagged for the user at the seat"; return 1 ;;
    esac
}

opens_read_write() {
    su "$1" -c "exec 3<>$2" 2>/dev/null
}

cooler_node_granted() {
    handled "$cooler" && node_is "$cooler" "660 plugdev" && tagged "$cooler" "uaccess seat"
}

other_node_kept_from_users() {
    handled "$other" && node_is "$other" "600 root" && untagged "$other"
}

only_plugdev_opens_the_cooler() {
    opens_read_write orvik "$cooler" || { echo "vm:   a plugdev member cannot open $cooler"; return 1; }
    ! opens_read_write stranger "$cooler" || { echo "vm:   a user outside plugdev opened $cooler"; return 1; }
    ! opens_read_write orvik "$other" || { echo "vm:   a plugdev member opened $other"; return 1; }
}

# Starts the installed program as orvik, off screen and without the library folder the other
# checks use, and waits until the cooler reports a new open.
program_opens_the_cooler() {
    before=$(grep -c '^opened' /tmp/cooler.log)
    su orvik -c "echo \$\$ >/tmp/orvik/pid; exec env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen \
        HOME=/tmp/orvik XDG_RUNTIME_DIR=/tmp/orvik/runtime /usr/bin/OrvikFlasher" \
        >/tmp/program.log 2>&1 &
    wait_for_line /tmp/cooler.log "$before" opened 300 ||
        { echo "vm:   the cooler was not opened; the program said:"; sed 's/^/vm:     /' /tmp/program.log; return 1; }
}

# Starts the installed program off screen as a user outside plugdev and waits until its log on
# standard error says which node may not be opened and how to fix that; then ends it.
program_tells_a_stranger_of_the_permission() {
    su stranger -c "echo \$\$ >/tmp/stranger/pid; exec env -u LD_LIBRARY_PATH \
        QT_QPA_PLATFORM=offscreen HOME=/tmp/stranger XDG_RUNTIME_DIR=/tmp/stranger/runtime \
        /usr/bin/OrvikFlasher" >/tmp/stranger.log 2>&1 &
    told=0
    wait_for_line /tmp/stranger.log 0 \
        "orvik.device: .*$cooler could not be opened: Permission denied.*70-orvik-cooler.rules" 300 ||
        told=1
    [ -f /tmp/stranger/pid ] && kill "$(cat /tmp/stranger/pid)" 2>/dev/null
    [ "$told" -eq 0 ] ||
        { echo "vm:   the program said:"; sed 's/^/vm:     /' /tmp/stranger.log; return 1; }
}

program_uses_installed_library() {
    loaded=$(grep -o '/[^ ]*libQuillon[^ ]*' "/proc/$(cat /tmp/orvik/pid)/maps" | head -n 1)
    case "$loaded" in
    $libdir/libQuillon.so.1*) ;;
    *) echo "vm:   the program loaded '$loaded'"; return 1 ;;
    esac
}

# Runs the installed orvikflash as user $1 with the rest as its arguments, without the library
# folder the other checks use; its output lands in /tmp/orvikflash.log. Its exit status.
orvikflash_as() {
    user=$1
    shift
    su "$user" -c "exec env -u LD_LIBRARY_PATH /usr/bin/orvikflash $*" >/tmp/orvikflash.log 2>&1
}

# orvikflash as user $1 ends with status $2 and says $3.
orvikflash_says() {
    tool_status=0
    orvikflash_as "$1" list || tool_status=$?
    [ "$tool_status" -eq "$2" ] && grep -q "$3" /tmp/orvikflash.log ||
        { echo "vm:   orvikflash list as $1 ended with $tool_status:"; sed 's/^/vm:     /' /tmp/orvikflash.log; return 1; }
}

tool_lists_the_cooler_for_plugdev() {
    orvikflash_says orvik 0 "cooler 0x$cooler_product: firmware F1.5"
}

tool_tells_a_stranger_of_the_permission() {
    orvikflash_says stranger 4 "cooler 0x$cooler_product: no permission to open $cooler; install the udev rule"
}

tool_finds_the_cooler_busy_while_the_program_holds_it() {
    orvikflash_says orvik 4 "cooler 0x$cooler_product: $cooler is in use by another program"
}

start_udev() {
    mkdir -p /run /etc
    mount -t tmpfs tmpfs /run
    systemd-udevd --daemon 2>/tmp/udevd.log
    i=0
    until udevadm control --ping 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -le 100 ] || { echo "vm:   systemd-udevd did not start:"; sed 's/^/vm:     /' /tmp/udevd.log; return 1; }
        sleep 0.1
    done
}

start_devices() {
    orvik-virtual-cooler --firmware-version 1.5 >/tmp/cooler.log 2>&1 &
    devices=$!
    orvik-virtual-cooler --product 0x$other_product >/tmp/other.log 2>&1 &
    devices="$devices $!"
    wait_for_line /tmp/cooler.log 0 started 100 && wait_for_line /tmp/other.log 0 started 100 &&
        udevadm settle --timeout=30 &&
        cooler=$(hidraw_node $cooler_product) && other=$(hidraw_node $other_product)
}

devices=""
mkdir -p /tmp/orvik/runtime /tmp/stranger/runtime
chown -R orvik:orvik /tmp/orvik
chown -R stranger /tmp/stranger
chmod 700 /tmp/orvik/runtime /tmp/stranger/runtime
if start_udev && start_devices; then
    report Udev.CoolerNodeGoesToPlugdevAndTheSeat cooler_node_granted
    report Udev.OtherProductNodeStaysRootOnly other_node_kept_from_users
    report Udev.OnlyPlugdevMembersOpenTheCoolerNode only_plugdev_opens_the_cooler
    report Package.InstalledToolListsTheCoolerForAPlugdevMember tool_lists_the_cooler_for_plugdev
    report Package.InstalledToolTellsAStrangerOfThePermission tool_tells_a_stranger_of_the_permission
    report Package.InstalledProgramTellsAStrangerOfThePermission program_tells_a_stranger_of_the_permission
    report Package.InstalledProgramOpensTheCoolerAsAPlugdevMember program_opens_the_cooler
    report Package.InstalledProgramLoadsTheInstalledLibQuillon program_uses_installed_library
    report Package.InstalledToolFindsTheCoolerBusyWhileTheProgramHoldsIt tool_finds_the_cooler_busy_while_the_program_holds_it
else
    echo "FAIL: Udev.StartsWithTheInstalledRule"
    status=1
fi
[ -f /tmp/orvik/pid ] && kill "$(cat /tmp/orvik/pid)" 2>/dev/null
kill $devices 2>/dev/null
udevadm control --exit 2>/dev/null
exit $status
