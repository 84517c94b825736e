#!/usr/bin/env bash
# The Windows build's speed figures under Wine, in one run: the core routines, a whole
# transfer through the Win32 COM port into the simulated boot ROM on a pty, a silent modem,
# and the sender's peak working set for a small and a large image.
#   Speed_bench.sh WINE_RUN BENCH_EXE PTY_MODEM [--smoke]
set -euo pipefail
wine_run=$1 bench=$2 modem=$3 smoke=${4:-}
prefix=${VINTREL_WINEPREFIX:?}
MiB=$((1024 * 1024))
if [ "$smoke" = --smoke ]; then
  core_s=0.05 transfer=$((64 * 1024)) small=$((64 * 1024)) large=$((256 * 1024))
else
  core_s=1 transfer=$((4 * MiB)) small=$MiB large=$((16 * MiB))
fi
work=$(mktemp -d)
modem_pid=
cleanup() {
  [ -n "$modem_pid" ] && kill "$modem_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# One bench run against a fresh simulator on COM5; the simulator's report must be clean.
against_modem() {
  local modem_args=$1; shift
  rm -f "$work/hold"
  mkfifo "$work/hold"
  # shellcheck disable=SC2086
  "$modem" --link "$prefix/dosdevices/com5" $modem_args <"$work/hold" >"$work/modem.txt" 2>&1 &
  modem_pid=$!
  exec 9>"$work/hold"
  for _ in $(seq 100); do grep -q '^ready' "$work/modem.txt" 2>/dev/null && break; sleep 0.05; done
  local status=0
  "$wine_run" "$bench" "$@" >"$work/out.txt" || status=$?
  exec 9>&-
  wait "$modem_pid" || true
  modem_pid=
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
