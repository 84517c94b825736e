#!/usr/bin/env bash
# Win32SerialPort_test under Wine, with COM5 a pty whose far side is a modem that answers
# nothing, then the DeafLine cases with a far side that never reads.
#   SerialPort_test.sh WINE_RUN TEST_EXE PTY_MODEM
set -euo pipefail
wine_run=$1 test=$2 modem=$3
# shellcheck source=../../win32/com5-modem.sh
source "$(dirname "$0")/../../win32/com5-modem.sh"
# Serves COM5 with the given pty-modem arguments, runs the test program with the given filter.
run_against() {
  local modem_args=$1 filter=$2
  # shellcheck disable=SC2086
  start_modem $modem_args || { cat "$work/modem.txt"; echo "FAIL: the modem did not start"; exit 1; }
  "$wine_run" "$test" --gtest_filter="$filter"
  stop_modem
}

run_against "--otherwise silent" "-DeafLine.*"
run_against "--deaf" "DeafLine.*"
