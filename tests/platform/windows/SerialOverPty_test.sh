#!/usr/bin/env bash
# The Win32 COM port end to end under Wine: COM5 of the test prefix is a link to a pty whose
# other end is the boot-ROM simulator. Each case runs one whole Load command.
#   SerialOverPty_test.sh WINE_RUN LOAD_OVER_COM_EXE PTY_MODEM SAMPLE_LOADER
set -euo pipefail
wine_run=$1 load=$2 modem=$3 sample=$4
# shellcheck source=../../win32/com5-modem.sh
source "$(dirname "$0")/../../win32/com5-modem.sh"
"$sample" "$work/usbloader.bin"
loader_win="Z:${work//\//\\}\\usbloader.bin"

fail() { echo "FAIL [$case]: $*"; echo "--- log"; cat "$work/out.txt"; echo "--- modem"; cat "$work/report.txt"; exit 1; }
expect_log() { grep -qxF "log: $1" "$work/out.txt" || fail "no log line: $1"; }
refuse_log() { if grep -qF "log: $1" "$work/out.txt"; then fail "unexpected log line: $1"; fi; }
expect_verdict() { grep -qx "verdict: $1" "$work/report.txt" || fail "modem's verdict is not: $1"; }

# One Load command against a simulator with the given script.
run_case() {
  case=$1; shift
  rm -f "$work/out.txt" "$work/report.txt"
  start_modem --expect "$work/usbloader.bin" --report "$work/report.txt" "$@" ||
    { cat "$work/modem.txt"; echo "FAIL [$case]: simulator did not start"; exit 1; }
  "$wine_run" "$load" COM5 "$loader_win" >"$work/out.txt" 2>"$work/err.txt" || { cat "$work/err.txt"; fail "LoadOverCom failed"; }
  stop_modem
  grep -qx 'port still open: no' "$work/out.txt" || fail "the port was left open"
  echo "ok [$case] $(grep '^elapsed_ms' "$work/out.txt")"
}

run_case "whole load"
expect_log 'Пытаемся открыть устройство \\.\COM5 ...'
expect_log 'Загрузка окончена.'
expect_verdict '3 blocks received whole, as in the loader file'

# Packet 2 is the second data packet of the first block.
run_case "rejected data packet" --at 2=reject
expect_log 'Модем отверг пакет данных. Образ пакета:'
grep -qE '^0000: DA 02 FD ' "$work/out.txt" || fail "no dump of the rejected data packet"
refuse_log 'Загрузка окончена.'

# A modem that stays silent takes the packet after a second: three silent packets, then acks.
run_case "silent modem" --at 0=silent --at 1=silent --at 2=silent
expect_log 'Загрузка окончена.'
expect_verdict '3 blocks received whole, as in the loader file'
ms=$(sed -n 's/^elapsed_ms: //p' "$work/out.txt")
[ "$ms" -ge 2900 ] || fail "three silent packets took only $ms ms"

# A hang-up is a lost link, never an acknowledged packet.
run_case "hang-up" --at 2=hangup
expect_log 'Связь с модемом потеряна при отправке пакета данных: порт закрыт или не принимает данные. Загрузка прервана.'
refuse_log 'Загрузка окончена.'

# The port is free again after all of that.
run_case "load after the failures"
expect_verdict '3 blocks received whole, as in the loader file'
