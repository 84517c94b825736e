#!/usr/bin/env bash
# The SetupAPI device source under Wine against devices written into the registry: the
# Modem class comes first, the boot-mode modem is tagged and preselected, a device without a
# port name is left out.
#   DeviceSource_test.sh WINE_RUN DETECT_EXE DEVICES_REG
set -euo pipefail
wine_run=$1 detect=$2 reg=$3
out=$(mktemp)
trap 'rm -f "$out"' EXIT

"$wine_run" regedit /S "Z:${reg//\//\\}"
"$wine_run" "$detect" >"$out"

fail() { echo "FAIL: $*"; cat "$out"; exit 1; }
[ "$(sed -n 's/^port: //p' "$out" | head -1)" = "COM7 - Nokia USB Phone" ] || fail "the Modem class is not first"
grep -qxF 'port: COM1 - Communications Port' "$out" || fail "the plain COM port is missing"
grep -qxF 'port: COM5 - Balong USB boot [BOOT_3G]' "$out" || fail "the boot-mode modem is not tagged"
[ "$(grep -c '^port: ' "$out")" = 3 ] || fail "a device without a port name was listed"
boot=$(grep '^port: ' "$out" | grep -n 'BOOT_3G' | cut -d: -f1)
grep -qx "selected: $((boot - 1))" "$out" || fail "the boot-mode modem is not selected"
grep -qF 'log: Поиск устройств:' "$out" || fail "no search line"
grep -qxF 'log:         USB\VID_12D1&PID_1443&REV_0000' "$out" || fail "hardware ids not logged"
echo "ok"
cat "$out"
