#!/usr/bin/env bash
# The Windows build's speed figures under Wine, in one run: the core routines, a whole
# transfer through the Win32 COM port into the simulated boot ROM on a pty, a silent modem,
# and the sender's peak working set for a small and a large image.
#   Speed_bench.sh WINE_RUN BENCH_EXE PTY_MODEM [--smoke]
set -euo pipefail
wine_run=$1 bench=$2 modem=$3 smoke=${4:-}
MiB=$((1024 * 1024))
if [ "$smoke" = --smoke ]; then
  core_s=0.05 transfer=$((64 * 1024)) small=$((64 * 1024)) large=$((256 * 1024))
else
  core_s=1 transfer=$((4 * MiB)) small=$MiB large=$((16 * MiB))
fi
# shellcheck source=com5-modem.sh
source "$(dirname "$0")/com5-modem.sh"

# One bench run against a fresh simulator on COM5; the simulator's report must be clean.
against_modem() {
  local modem_args=$1; shift
  # shellcheck disable=SC2086
  start_modem $modem_args || { cat "$work/modem.txt"; echo "FAIL: the modem did not start"; exit 1; }
  local status=0
  "$wine_run" "$bench" "$@" >"$work/out.txt" || status=$?
  stop_modem
  sed 's/^/  /' "$work/out.txt"
  [ "$status" = 0 ] || { cat "$work/modem.txt"; echo "FAIL: $*"; exit 1; }
  grep -qx 'protocol errors: 0' "$work/modem.txt" || { cat "$work/modem.txt"; echo "FAIL: protocol errors"; exit 1; }
}

echo "core routines"
"$wine_run" "$bench" core "$core_s" | sed 's/^/  /'
echo "transfer of $transfer bytes in 10 blocks"
against_modem "" transfer COM5 "$transfer"
echo "silent modem, 5 packets"
against_modem "--otherwise silent" silent COM5
for size in "$small" "$large"; do
  echo "sender's peak working set, $size bytes"
  "$wine_run" "$bench" image "Z:${work//\//\\}\\boot.bin" "$size"
  against_modem "" send COM5 "Z:${work//\//\\}\\boot.bin" "$size"
done
