#!/usr/bin/env bash
# Vintrel.exe under Wine and Xvfb, driven through Detect, the chooser and Load against the
# simulated boot ROM on COM5 (registry-injected devices, a pty linked as the port); the log is
# read back and compared, and the window's screenshot is kept.
#   Window_test.sh WINE_RUN VINTREL_EXE DRIVER_EXE PTY_MODEM SAMPLE_LOADER DEVICES_REG SCREENSHOT
set -euo pipefail
wine_run=$1 exe=$2 driver=$3 modem=$4 sample=$5 reg=$6 shot=$7
prefix=${VINTREL_WINEPREFIX:?}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
"$sample" "$work/usbloader.bin"
loader_win="Z:${work//\//\\}\\usbloader.bin"

if [ -z "${DISPLAY:-}" ]; then
  display=:$((90 + RANDOM % 400))
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  sleep 1
fi

"$wine_run" regedit /S "Z:${reg//\//\\}"
mkfifo "$work/hold"
"$modem" --link "$prefix/dosdevices/com5" --expect "$work/usbloader.bin" --report "$work/report.txt" \
  <"$work/hold" >"$work/modem.txt" 2>&1 &
pids+=($!)
modem_pid=$!
exec 9>"$work/hold"
for _ in $(seq 100); do grep -q '^ready' "$work/modem.txt" 2>/dev/null && break; sleep 0.05; done

started=$(date +%s%N)
(cd "$work" && "$wine_run" "$exe") &
pids+=($!)
app=$!
status=0
"$wine_run" "$driver" "$loader_win" "Z:${work//\//\\}\\shot.png" >"$work/driver.txt" 2>&1 || status=$?
wait "$app" || true
echo "window run: $(( ($(date +%s%N) - started) / 1000000 )) ms from start to close"
exec 9>&-
wait "$modem_pid" || true
cat "$work/driver.txt"
echo "--- modem"
cat "$work/report.txt"

fail() { echo "FAIL: $*"; exit 1; }
[ "$status" = 0 ] || fail "the driver's checks failed"
# The log as the window shows it: the detection, the loader's table, the load.
expected=(
  'Поиск устройств:' ''
  'COM7 - Nokia USB Phone'
  'COM1 - Communications Port'
  'COM5 - Balong USB boot [BOOT_3G]'
  'Параметры загрузки:'
  'Найдено 3 блока(ов) для загрузки.'
  'Пытаемся открыть устройство /dev/COM5 ...'
  'Загрузка блока 0, адрес=   30000, размер=3000'
  'Всего пакетов в блоке [2]: 6'
  'Загрузка окончена.'
)
for line in "${expected[@]}"; do
  grep -qxF "log: $line" "$work/driver.txt" || fail "log line missing: $line"
done
grep -qx 'packets: 23 (header 3, data 17, end 3, unreadable 0)' "$work/report.txt" || fail "the modem did not get exactly one load"
grep -qx 'verdict: 3 blocks received whole, as in the loader file' "$work/report.txt" || fail "the modem's verdict"
[ -s "$work/shot.png" ] || fail "no screenshot"
cp "$work/shot.png" "$shot"
echo "ok: screenshot in $shot"
