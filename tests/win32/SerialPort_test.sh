#!/usr/bin/env bash
# Win32SerialPort_test under Wine, with COM5 a pty whose far side is a modem that answers
# nothing, then the DeafLine cases with a far side that never reads.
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
# Serves COM5 with the given pty-modem arguments, runs the test program with the given filter.
run_against() {
  local modem_args=$1 filter=$2
  rm -f "$work/hold"
  mkfifo "$work/hold"
  # shellcheck disable=SC2086
  "$modem" --link "$prefix/dosdevices/com5" $modem_args <"$work/hold" >"$work/modem.txt" 2>&1 &
  modem_pid=$!
  exec 9>"$work/hold"
  for _ in $(seq 100); do grep -q '^ready' "$work/modem.txt" 2>/dev/null && break; sleep 0.05; done
  "$wine_run" "$test" --gtest_filter="$filter"
  exec 9>&-
  wait "$modem_pid" || true
  modem_pid=
}

run_against "--otherwise silent" "-DeafLine.*"
run_against "--deaf" "DeafLine.*"
