#!/usr/bin/env bash
# Usage: CheckPostinst.sh POSTINST DEVICE_DIR
#
# Runs the package's postinst on emulated machines (umockdev) with udevadm
# replaced by a recorder that asks the real udevadm which devices a trigger
# would reach (--dry-run): nothing on the machine changes. Checks that the
# rules are reloaded and that exactly the plugged-in boot-mode modem, and
# everything below it, gets an event.
set -euo pipefail

postinst=$(readlink -f "$1") devices=$(readlink -f "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
real_udevadm=$(command -v udevadm)
mkdir "$work/bin"
cat >"$work/bin/udevadm" <<RECORDER
#!/bin/sh
echo "udevadm \$*" >>"$work/calls"
if [ "\$1" = trigger ]; then
  shift
  "$real_udevadm" trigger --dry-run --verbose "\$@" >>"$work/reached"
fi
RECORDER
chmod +x "$work/bin/udevadm"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run ARGUMENT DEVICE_FILE...: postinst ARGUMENT on a machine with those devices.
run() {
  local argument=$1
  shift
  : >"$work/calls"
  : >"$work/reached"
  local options=()
  for description in "$@"; do options+=(--device "$devices/$description"); done
  PATH="$work/bin:$PATH" umockdev-run "${options[@]}" -- sh "$postinst" "$argument" ||
    fail "postinst $argument exited with $?"
}

boot=/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2

run configure BootModem.umockdev OtherPorts.umockdev
[ "$(head -n 1 "$work/calls")" = "udevadm control --reload-rules" ] || fail "rules not reloaded first: $(cat "$work/calls")"
[ "$(grep -c '^udevadm trigger' "$work/calls")" = 1 ] || fail "expected one trigger: $(cat "$work/calls")"
grep -q -- '--action=add' "$work/calls" || fail "trigger is not an add event: $(cat "$work/calls")"
for path in "$boot" "$boot/1-2:1.0" "$boot/1-2:1.0/ttyUSB0/tty/ttyUSB0"; do
  grep -qx "$path" "$work/reached" || fail "no event for $path: $(cat "$work/reached")"
done
if grep -v "^$boot" "$work/reached" | grep -q .; then
  fail "events for other devices: $(grep -v "^$boot" "$work/reached")"
fi

# A modem whose port has not come up yet gets the event too: it is what binds the driver.
run configure PortlessBootModem.umockdev OtherPorts.umockdev
[ "$(grep -c '^udevadm trigger' "$work/calls")" = 1 ] || fail "portless modem: $(cat "$work/calls")"

# Without a modem only the rules are reloaded.
run configure OtherPorts.umockdev
[ "$(cat "$work/calls")" = "udevadm control --reload-rules" ] || fail "no modem: $(cat "$work/calls")"

# Other maintainer-script calls touch nothing.
run abort-upgrade BootModem.umockdev
[ ! -s "$work/calls" ] || fail "abort-upgrade: $(cat "$work/calls")"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) of postinst failed"
  exit 1
fi
echo "postinst reloads the rules and replays the plugged-in boot-mode modem only"
