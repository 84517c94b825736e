#!/usr/bin/env bash
# Usage: CheckUdevRules.sh RULES_FILE
#
# Has udevadm's own rules parser read RULES_FILE and fails on any complaint
# about it; then, where umockdev is installed, replays events of emulated
# devices (the boot-mode modem, the same modem in normal mode, a boot-mode
# modem whose interface a driver already holds) through the rules and checks
# what they set. udevadm only reads the system's rules directories, so
# everything runs in a private mount namespace where those directories hold
# nothing but this file, and /run is a scratch tmpfs; the emulated devices
# have no device nodes, so udevadm creates no links: nothing on the machine
# changes. Exit 77 (skipped) when no mount namespace can be had.
set -euo pipefail

rules=$(readlink -f "$1")
name=$(basename "$rules")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/rules" "$work/empty"

# Runs "udevadm test" for ACTION on DEVICE with only the files in "$work/rules",
# under umockdev-run when a device description is given; output in "$work/log".
udev_test() {
  local action=$1 device=$2 description=${3:-}
  unshare --mount --propagation private bash -c '
    set -e
    work=$1 action=$2 device=$3 description=$4
    mount -t tmpfs tmpfs /run
    for dir in /etc/udev/rules.d /lib/udev/rules.d /usr/lib/udev/rules.d /usr/local/lib/udev/rules.d; do
      if [ -d "$dir" ]; then mount --bind "$work/empty" "$dir"; fi
    done
    mount --bind "$work/rules" /etc/udev/rules.d
    if [ -n "$description" ]; then
      exec umockdev-run --device "$description" -- udevadm test --action="$action" "$device"
    fi
    exec udevadm test --action="$action" "$device"
  ' udev_test "$work" "$action" "$device" "$description" >"$work/log" 2>&1
}

# A device without a device node, so that the test run creates no links.
parse() { udev_test add /sys/devices/system/cpu/cpu0; }

if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "no private mount namespace here: udev rules not checked"
  exit 77
fi

# First make sure this udevadm reports a faulty rule at all.
printf 'ACTION=="add", GOTO="no_such_label"\nSUBSYSTEM="tty", MODE="0666"\n' >"$work/rules/99-faulty.rules"
parse || { cat "$work/log"; echo "udevadm test failed"; exit 1; }
if ! grep -q '99-faulty.rules:1' "$work/log" || ! grep -q '99-faulty.rules:2' "$work/log"; then
  cat "$work/log"
  echo "this udevadm does not report faulty rules; cannot check $name"
  exit 1
fi
rm "$work/rules/99-faulty.rules"

cp "$rules" "$work/rules/$name"
parse || { cat "$work/log"; echo "udevadm test failed"; exit 1; }
if ! grep -q "Reading rules file: .*/$name" "$work/log"; then
  cat "$work/log"
  echo "udevadm did not read $name"
  exit 1
fi
if grep "$name:" "$work/log"; then
  echo "udevadm complains about $name"
  exit 1
fi
echo "$name: accepted by udevadm $(udevadm --version)"

if ! command -v umockdev-run >/dev/null; then
  echo "umockdev-run not installed: behaviour of $name not checked"
  exit 0
fi

usb=/devices/pci0000:00/0000:00:14.0/usb1
cat >"$work/devices.umockdev" <<DEVICES
P: $usb/1-1
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=12d1
A: idProduct=1443

P: $usb/1-1/1-1:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
A: bInterfaceClass=ff

P: $usb/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0
E: SUBSYSTEM=tty

P: $usb/1-1/1-1:1.1
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
A: bInterfaceClass=02

P: $usb/1-2
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=12d1
A: idProduct=1506

P: $usb/1-2/1-2:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
A: bInterfaceClass=ff

P: $usb/1-2/1-2:1.0/ttyUSB1/tty/ttyUSB1
E: SUBSYSTEM=tty

P: $usb/1-3
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=12d1
A: idProduct=1443

P: $usb/1-3/1-3:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
E: DRIVER=option
L: driver=../../../../../../bus/usb/drivers/option
DEVICES

bind_command="run: '/bin/sh -c '/sbin/modprobe -q option && echo 12d1 1443 ff > /sys/bus/usb-serial/drivers/option1/new_id''"
failures=0
# expect ACTION DEVICE (present|absent) TEXT: what udevadm test reports.
expect() {
  local action=$1 device=$2 wanted=$3 text=$4
  udev_test "$action" "$device" "$work/devices.umockdev" || { cat "$work/log"; echo "udevadm test failed"; exit 1; }
  if grep -qF -- "$text" "$work/log"; then found=present; else found=absent; fi
  if [ "$found" != "$wanted" ]; then
    echo "FAIL: $action $device: expected $text $wanted"
    failures=$((failures + 1))
  fi
}

expect add "$usb/1-1" present "ID_MM_DEVICE_IGNORE=1"
expect add "$usb/1-1/1-1:1.0" present "$bind_command"
expect bind "$usb/1-1/1-1:1.0" absent "run: "
expect add "$usb/1-1/1-1:1.1" absent "run: "
expect add "$usb/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0" present "ID_MM_DEVICE_IGNORE=1"
expect add "$usb/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0" present ":uaccess:"
expect change "$usb/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0" present "ID_MM_DEVICE_IGNORE=1"
expect change "$usb/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0" present ":uaccess:"
expect add "$usb/1-2" absent "ID_MM_DEVICE_IGNORE"
expect add "$usb/1-2/1-2:1.0" absent "run: "
expect add "$usb/1-2/1-2:1.0/ttyUSB1/tty/ttyUSB1" absent "ID_MM_DEVICE_IGNORE"
expect add "$usb/1-2/1-2:1.0/ttyUSB1/tty/ttyUSB1" absent "uaccess"
expect add "$usb/1-3/1-3:1.0" absent "run: "

if [ "$failures" -ne 0 ]; then
  echo "$failures expectation(s) about $name failed"
  exit 1
fi
echo "$name: sets what it should on emulated devices, and nothing on others"
