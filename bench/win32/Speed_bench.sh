#!/usr/bin/env bash
# The Windows build's speed figures under Wine, in one run: the core routines, a whole
# transfer through the Win32 COM port into the simulated boot ROM on a pty, a silent modem,
# and the sender's peak working set for a small and a large image.
#   Speed_bench.sh WINE_RUN BENCH_EXE PTY_MODEM [--smoke]
set -euo pipefail
wine_run=$1 bench=$2 modem=$3 smoke=${4:-}
MiB=$((1024 * 1024))
if [ "$smoke" = --smoke ]; then
  core_s=0.05 transfer=$((64 * 1024)) small=$((64 * 1024)) large=$((256 * 1024)) rounds=1
else
  core_s=1 transfer=$((4 * MiB)) small=$MiB large=$((16 * MiB)) rounds=7
fi
# shellcheck source=../../tests/win32/com5-modem.sh
source "$(dirname "$0")/../../tests/win32/com5-modem.sh"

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

# CPU seconds the prefix's Wine server has used so far: under Wine much of a COM port's work
# is done there, outside the program's own process.
server_cpu() {
  local pid ticks=0 dir
  # The server of a prefix works in a folder named after the prefix's device and inode.
  dir=$(printf 'server-%x-%x' $(stat -c '%d %i' "${VINTREL_WINEPREFIX:?}"))
  for pid in $(pgrep wineserver || true); do
    if [ "$(basename "$(readlink "/proc/$pid/cwd" 2>/dev/null)")" = "$dir" ]; then
      ticks=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    fi
  done
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f", t / hz }'
}

# Runs like against_modem, then prints the Wine server's CPU seconds during the run. The
# server is started first and kept, so that one server serves the whole run.
with_server_cpu() {
  local before after
  WINEPREFIX=$VINTREL_WINEPREFIX wineserver -p60 </dev/null >/dev/null 2>&1 || true
  before=$(server_cpu)
  against_modem "$@"
  after=$(server_cpu)
  awk -v a="$before" -v b="$after" 'BEGIN { printf "  wineserver_cpu_s: %.3f\n", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "core routines"
"$wine_run" "$bench" core "$core_s" | sed 's/^/  /'
echo "transfer of $transfer bytes in 10 blocks"
against_modem "" transfer COM5 "$transfer"
echo "the same transfer, Vintrel's Load against the minimal sender, interleaved, $rounds rounds"
: >"$work/load.txt"
: >"$work/minimal.txt"
for _ in $(seq "$rounds"); do
  against_modem "" transfer COM5 "$transfer" >/dev/null
  awk '$1 == "wall_s:" { print $2 }' "$work/out.txt" >>"$work/load.txt"
  against_modem "" minimal COM5 "$transfer" >/dev/null
  awk '$1 == "wall_s:" { print $2 }' "$work/out.txt" >>"$work/minimal.txt"
done
load_s=$(median <"$work/load.txt") minimal_s=$(median <"$work/minimal.txt")
echo "  load_wall_s: $(tr '\n' ' ' <"$work/load.txt")(median $load_s)"
echo "  minimal_wall_s: $(tr '\n' ' ' <"$work/minimal.txt")(median $minimal_s)"
awk -v a="$load_s" -v b="$minimal_s" 'BEGIN { printf "  ratio_load_to_minimal: %.3f\n", a / b }'
echo "silent modem, 5 packets: Vintrel's Load"
with_server_cpu "--otherwise silent" silent COM5
echo "silent modem, 5 packets: the minimal sender"
with_server_cpu "--otherwise silent" minimal-silent COM5
for size in "$small" "$large"; do
  echo "sender's peak working set, $size bytes"
  "$wine_run" "$bench" image "Z:${work//\//\\}\\boot.bin" "$size"
  against_modem "" send COM5 "Z:${work//\//\\}\\boot.bin" "$size"
done
