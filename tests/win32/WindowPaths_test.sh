#!/usr/bin/env bash
# Vintrel.exe under Wine and Xvfb with names that no ANSI code page holds: the program sits in
# such a folder and is started there, and its file dialog gives it loaders with such names in
# such a folder. Its caption comes from its own version data; the good loader is loaded into the
# simulated boot ROM on COM5, the one cut inside its table is named in the error box, the one
# that is no loader in the log.
#   WindowPaths_test.sh WINE_RUN VINTREL_EXE DRIVER_EXE PTY_MODEM SAMPLE_LOADER DEVICES_REG
set -euo pipefail
wine_run=$1 exe=$2 driver=$3 modem=$4 sample=$5 reg=$6
prefix=${VINTREL_WINEPREFIX:?}
# The names reach Wine in UTF-8 whatever the machine's locale; under C.UTF-8 Wine's ANSI code
# page is 1252, which holds none of them.
export LC_ALL=C.UTF-8

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.txt; do [ -f "$f" ] && { echo "--- $(basename "$f")"; cat "$f"; }; done
  exit 1
}
win() { printf 'Z:%s' "${1//\//\\}"; }

# Long, with blanks, in several scripts; within MAX_PATH as whole paths, and within the 255
# bytes of a Linux name (Wine keeps the files on Linux).
program="$work/Программа Vintrel Ω ü 中 ñ для стенда ремонта модемов E3372h, копия техника"
loaders="$work/Прошивки Ω ü 中 ñ"
name='Загрузчик modem Ω E3372h ü прошивка 中 bench ñ стенд v21.110 Загрузчик modem Ω E3372h ü прошивка 中 bench ñ стенд v21.110 E3372h стенд ü 中 загрузчик.bin'
mkdir -p "$program" "$loaders"
cp "$exe" "$program/"
good="$loaders/$name"
cut="$loaders/обрезан $name"
not_loader="$loaders/не $name"
"$sample" "$good"
head -c 60 "$good" >"$cut"  # inside the table's second record
for _ in 1 2 3 4 5 6 7 8; do echo 'MZ: not a loader, but long enough to hold a block table and more'; done >"$not_loader"
for path in "$good" "$cut" "$not_loader" "$program/$(basename "$exe")"; do
  python3 -c 'import sys; sys.exit(len(sys.argv[1].encode("utf-16-le")) // 2 >= 260)' "$(win "$path")" ||
    fail "the test's own path is longer than MAX_PATH: $(win "$path")"
done

if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display and writes its number once it takes connections.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=:$(cat "$work/display")
fi
"$wine_run" regedit /S "Z:${reg//\//\\}"

mkfifo "$work/hold"
"$modem" --link "$prefix/dosdevices/com5" --expect "$good" --report "$work/report.txt" \
  <"$work/hold" >"$work/modem.txt" 2>&1 &
modem_pid=$!
pids+=("$modem_pid")
exec 9>"$work/hold"
for _ in $(seq 100); do grep -q '^ready' "$work/modem.txt" 2>/dev/null && break; sleep 0.05; done

(cd "$program" && exec "$wine_run" "$program/$(basename "$exe")") &
app=$!
pids+=("$app")
status=0
"$wine_run" "$driver" --paths "$(win "$good")" "$(win "$cut")" "$(win "$not_loader")" >"$work/driver.txt" 2>&1 ||
  status=$?
# The window closes at the driver's end; one that does not is not waited for beyond a while.
for _ in $(seq 200); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
kill "$app" 2>/dev/null || true
wait "$app" || true
exec 9>&-
wait "$modem_pid" || true
[ "$status" = 0 ] || fail "the driver's checks failed: $(grep '^check:' "$work/driver.txt")"
grep -qx 'verdict: 3 blocks received whole, as in the loader file' "$work/report.txt" || fail "the modem's verdict"
echo "ok: the window from $(win "$program") loaded $(win "$good"), named the cut loader and the one that is none"
