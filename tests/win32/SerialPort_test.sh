#!/usr/bin/env bash
# Win32SerialPort_test under Wine, with COM5 a pty whose far side is a modem that answers
# nothing.
#   SerialPort_test.sh WINE_RUN TEST_EXE PTY_MODEM
set -euo pipefail
wine_run=$1 test=$2 modem=$3
prefix=${VINTREL_WINEPREFIX:?}
work=$(mktemp -d)
modem_pid=
cleanup() {
  [ -n "$modem_pid" ] && kill "$modem_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/hold"
"$modem" --link "$prefix/dosdevices/com5" --otherwise silent <"$work/hold" >"$work/modem.txt" 2>&1 &
modem_pid=$!
exec 9>"$work/hold"
for _ in $(seq 100); do grep -q '^ready' "$work/modem.txt" 2>/dev/null && break; sleep 0.05; done
"$wine_run" "$test"
