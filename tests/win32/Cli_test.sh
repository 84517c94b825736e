#!/usr/bin/env bash
# vintrel-cli.exe under Wine against simulated boot ROMs on ptys behind COM ports, with the
# devices written into the prefix's registry: one case per run.
#   Cli_test.sh WINE_RUN CLI_EXE PTY_MODEM SAMPLE_LOADER DEVICES_REG CASE [LOAD_OVER_COM_EXE | START_WITH_EXE]
# CASE: list, load, rejected, silent, went_silent, hangup, all, watch, returns, unread_stdout,
# unread_trace, full_disk (needs root for its tmpfs; ends with 77, skipped, where it cannot
# mount one), figure (the load's time against the window's Load command alone on the same port,
# printed; needs LoadOverCom.exe); paths_PLACE (names no ANSI code page holds where PLACE says:
# loader_name, loader_folder, temp, trace, streams, program_folder, or all of them at once;
# needs StartWith.exe).
set -euo pipefail
wine_run=$1 cli=$2 modem=$3 sample=$4 reg=$5 case=$6 load_over_com=${7:-} start_with=${7:-}
prefix=${VINTREL_WINEPREFIX:?}

work=$(mktemp -d)
pids=()
tiny_drive=
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$tiny_drive" ]; then
    rm -f "$prefix/dosdevices/$tiny_drive"
    umount -l "$work/tiny" 2>/dev/null || true
  fi
  # The devices a case added or took away are put back as the other tests expect them.
  "$wine_run" regedit /S "Z:${reg//\//\\}" >/dev/null 2>&1 7>&- 8>&- || true
  remove_device 'USB\VID_12D1&PID_1443\5&2F4E6A1&0&2' || true
  remove_device 'USB\VID_12D1&PID_1C05\5&2F4E6A1&0&1' || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.txt; do [ -f "$f" ] && { echo "--- $(basename "$f")"; cat "$f"; }; done
  exit 1
}

# The loader sits in a folder named in Cyrillic: the program's paths are not only ASCII.
mkdir "$work/прошивка"
"$sample" "$work/прошивка/usbloader.bin"
loader="$work/прошивка/usbloader.bin"
loader_win="Z:${loader//\//\\}"
blocks_whole='verdict: 3 blocks received whole, as in the loader file'

# The boot-mode modem on COM5 sits at a place on the bus; the started loader comes back there.
place='Port_#0001.Hub_#0004'
boot5='USB\VID_12D1&PID_1443\5&2F4E6A1&0&1'
boot6='USB\VID_12D1&PID_1443\5&2F4E6A1&0&2'
loader5='USB\VID_12D1&PID_1C05\5&2F4E6A1&0&1'
ports_class='{4D36E978-E325-11CE-BFC1-08002BE10318}'

reg_file() {  # reg_file NAME: a registry file from standard input, CRLF as regedit reads it
  sed 's/$/\r/' >"$work/$1.reg"
  "$wine_run" regedit /S "Z:${work//\//\\}\\$1.reg" 7>&- 8>&-
}
add_device() {  # add_device INSTANCE HARDWARE_ID PORT PLACE DESCRIPTION
  local key="HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\$1" ids
  ids=$(printf '%s\0%s\0\0' "$2" "${2%&REV_*}" | od -An -tx1 -v | tr -s ' \n' ',' | sed 's/^,//; s/,$//')
  reg_file device <<EOF
REGEDIT4

[$key]
"ClassGUID"="$ports_class"
"DeviceDesc"="$5"
"LocationInformation"="$4"
"HardwareID"=hex(7):$ids

[$key\\Device Parameters]
"PortName"="$3"
EOF
}
remove_device() { "$wine_run" reg delete "HKLM\\System\\CurrentControlSet\\Enum\\$1" /f >/dev/null 2>&1 7>&- 8>&-; }

"$wine_run" regedit /S "Z:${reg//\//\\}" 7>&- 8>&-
add_device "$boot5" 'USB\VID_12D1&PID_1443&REV_0000' COM5 "$place" 'Balong USB boot'

# Every Wine program started here, the Wine server it may start included, and every modem
# leaves descriptors 7 and 8 behind: a modem serves until nobody holds its end open.
# start_modem COM ARGS...: the simulated ROM behind COMn (5 or 6), serving until stop_modem;
# its report in comN.report.
start_modem() {
  local com=$1 name=${1,,}
  shift
  rm -f "$work/$name.hold" "$work/$name.report"
  mkfifo "$work/$name.hold"
  "$modem" --link "$prefix/dosdevices/$name" --expect "$loader" --report "$work/$name.report" "$@" \
    <"$work/$name.hold" >"$work/$name.modem.txt" 2>&1 7>&- 8>&- &
  pids+=($!)
  printf -v "modem_$name" '%s' $!
  # The modem serves while this end is open: descriptor 7 for COM5, 8 for COM6.
  case $com in COM5) exec 7>"$work/$name.hold" ;; COM6) exec 8>"$work/$name.hold" ;; esac
  for _ in $(seq 100); do grep -q '^ready' "$work/$name.modem.txt" 2>/dev/null && return 0; sleep 0.05; done
  fail "the modem behind $com did not start"
}
stop_modem() {  # stop_modem COM: it takes its link away, writes its report and ends
  local pid_var="modem_${1,,}"
  case $1 in COM5) exec 7>&- ;; COM6) exec 8>&- ;; esac
  wait "${!pid_var}" || true
}

# run_cli ARGS...: vintrel-cli.exe in the work folder; its status in $status, its streams in
# out.txt and err.txt.
run_cli() {
  status=0
  (cd "$work" && "$wine_run" "$cli" "$@" 7>&- 8>&-) >"$work/out.txt" 2>"$work/err.txt" || status=$?
}
expect_status() { [ "$status" = "$1" ] || fail "status $status, not $1"; }
has() { grep -qF -- "$2" "$work/$1" || fail "$1 lacks: $2"; }
every_line_json() {
  python3 - "$work/out.txt" <<'EOF' || fail "standard output holds a line that is not JSON"
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
assert lines, "no lines"
for line in lines:
    json.loads(line)
EOF
}
json_event() {  # json_event NAME KEY=VALUE...: out.txt holds such an event
  python3 - "$work/out.txt" "$@" <<'EOF' || fail "no event $* in standard output"
import json, sys
path, name, want = sys.argv[1], sys.argv[2], dict(a.split("=", 1) for a in sys.argv[3:])
for line in open(path, encoding="utf-8"):
    e = json.loads(line)
    if e.get("event") == name and all(str(e.get(k)) == v for k, v in want.items()):
        sys.exit(0)
sys.exit(1)
EOF
}

# load_with EXPECTED_STATUS MODEM_ARGS...: one JSON load of COM5 into a ROM that answers as told.
load_with() {
  local want=$1
  shift
  start_modem COM5 "$@"
  run_cli load --json --return-wait=0 "$loader_win"
  stop_modem COM5
  expect_status "$want"
  every_line_json
  json_event end port=COM5 exit_status="$want"
}

# ---- Names in any script, in every place a path takes ----

# long_name CHARS [SUFFIX]: a name of at least CHARS characters that ends in SUFFIX, in words of
# several scripts with blanks between. Wine keeps the files on Linux, which allows a name 255 bytes.
long_name() {
  local want=$1 suffix=${2:-} name="" i=0
  local words=(Загрузчик modem Ω E3372h ü прошивка 中 bench ñ стенд v21.110)
  while ((${#name} + ${#suffix} <= want)); do
    name+="${words[i % ${#words[@]}]} "
    i=$((i + 1))
  done
  name="${name% }$suffix"
  (($(printf %s "$name" | wc -c) <= 255)) || fail "a name of the test's own is too long for Linux: $name"
  printf %s "$name"
}
win() { printf 'Z:%s' "${1//\//\\}"; }  # a Linux path by its Windows name, on Wine's drive Z:
# fits PATH: its Windows name stays below MAX_PATH (260 UTF-16 units with the closing NUL), and
# its own name within Linux's 255 bytes.
fits() {
  python3 -c 'import sys; sys.exit(len(sys.argv[1].encode("utf-16-le")) // 2 >= 260)' "$(win "$1")" ||
    fail "the test's own path is longer than MAX_PATH: $(win "$1")"
  (($(basename "$1" | wc -c) <= 256)) || fail "a name of the test's own is too long for Linux: $1"
}

# paths PLACE: the places of the case, each plain ASCII unless PLACE names it, and the loaders
# in them.
paths() {
  # The arguments reach Wine in UTF-8 whatever the machine's locale; under C.UTF-8 Wine's ANSI
  # code page is 1252, which holds no Cyrillic letter and neither "Ω" nor "中".
  export LC_ALL=C.UTF-8
  dir="$work/loaders" name=usbloader.bin temp='' trace="$work/trace.txt" out="$work/out.txt" err="$work/err.txt"
  bin="$work/bin" here=$work
  case $1 in
  loader_name) name=$(long_name 150 ' загрузчик.bin') ;;
  loader_folder) dir="$work/$(long_name 150)" ;;
  temp) temp="$work/$(long_name 150)" ;;
  trace) trace="$work/$(long_name 60 ' трассы')/$(long_name 150 ' трасса.txt')" ;;
  streams) out="$work/$(long_name 150 ' отчёт.json')" err="$work/$(long_name 150 ' ошибки.txt')" ;;
  program_folder) bin="$work/$(long_name 150 ' программа')" here=$bin ;;
  all)
    # Shorter folders where two long names meet in one path: the whole stays below MAX_PATH.
    dir="$work/$(long_name 60)" name=$(long_name 150 ' загрузчик.bin') temp="$work/$(long_name 40 ' Temp')"
    trace="$dir/$(long_name 150 ' трасса.txt')"
    out="$work/$(long_name 150 ' отчёт.json')" err="$work/$(long_name 150 ' ошибки.txt')"
    bin="$work/$(long_name 150 ' программа')" here=$bin
    ;;
  *) fail "no place $1" ;;
  esac
  mkdir -p "$dir" "$bin" "$(dirname "$trace")" "$(dirname "$out")" "$(dirname "$err")"
  [ -z "$temp" ] || mkdir -p "$temp"
  cp "$cli" "$bin/"
  exe="$bin/$(basename "$cli")"
  loader="$dir/$name"
  "$sample" "$loader"
  cut="$dir/обрезан $name"
  head -c $(($(stat -c %s "$loader") - 100)) "$loader" >"$cut"
  not_loader="$dir/не $name"
  for _ in 1 2 3 4 5 6 7 8; do echo 'MZ: not a loader, but long enough to hold a block table and more'; done >"$not_loader"
  missing="$dir/нет $name"
  for path in "$loader" "$cut" "$not_loader" "$missing" "$trace" "$out" "$err" "$exe"; do fits "$path"; done
  # The private copy: a folder of the program's own in %TEMP% (vintrel-cli.PID.COUNT.RANDOM), and
  # in it the loader's name.
  [ -z "$temp" ] || fits "$temp/vintrel-cli.4294967295.4294967295.16777215/$name"
}

# run_paths [--with OPTION... --] ARGS...: the program from its folder, started there with %TEMP%
# and its standard streams as the case puts them (and StartWith's OPTIONs); its status in $status.
run_paths() {
  local options=() env=()
  if [ "${1:-}" = --with ]; then
    shift
    while [ "$1" != -- ]; do
      options+=("$1")
      shift
    done
    shift
  fi
  [ -z "$temp" ] || env=("TEMP=$(win "$temp")" "TMP=$(win "$temp")")
  status=0
  (cd "$here" && "$wine_run" "$start_with" "${env[@]}" --stdout "$(win "$out")" --stderr "$(win "$err")" \
    "${options[@]}" -- "$(win "$exe")" "$@" 7>&- 8>&-) || status=$?
}
in_err() { grep -qF -- "$1" "$err" || fail "standard error lacks: $1 ($(cat "$err"))"; }

paths_case() {
  paths "$1"
  echo "loader: $(win "$loader")"
  local copy_seen=false path app kept_out

  # A good loader loads; the trace is written where it was asked for; the private copy sits in
  # %TEMP% under the loader's own name while the load runs (the modem keeps silent at one packet
  # for a second) and is gone afterwards.
  start_modem COM5 --at 1=silent
  (
    run_paths load --json --return-wait=0 --trace "$(win "$trace")" "$(win "$loader")"
    echo "$status" >"$work/status"
  ) &
  app=$!
  pids+=("$app")
  if [ -n "$temp" ]; then
    for _ in $(seq 300); do
      for path in "$temp"/vintrel-cli.*/"$name"; do [ -f "$path" ] && copy_seen=true; done
      $copy_seen && break
      kill -0 "$app" 2>/dev/null || break
      sleep 0.05
    done
  fi
  wait "$app" || true
  stop_modem COM5
  status=$(cat "$work/status")
  [ "$status" = 0 ] || fail "the load ended with status $status, not 0: $(cat "$err")"
  grep -qx "$blocks_whole" "$work/com5.report" || fail "the modem did not get every block whole"
  python3 -c '
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
sys.exit(not any(e.get("event") == "end" and e.get("exit_status") == 0 for e in events))' "$out" ||
    fail "standard output, a file by its Windows name, lacks the end of a finished load"
  in_err 'Загрузка окончена.'
  [ -s "$trace" ] || fail "no trace where it was asked for"
  head -1 "$trace" | grep -q '^# vintrel-cli wire trace, begun ' || fail "the trace does not begin as a trace"
  grep -q 'block 0 header' "$trace" || fail "the trace lacks the first header packet"
  if [ -n "$temp" ]; then
    $copy_seen || fail "no private copy named $name in %TEMP% during the load"
    [ -z "$(ls -A "$temp")" ] || fail "%TEMP% keeps what the load made: $(ls -A "$temp")"
  fi
  echo "ok: loaded, the trace where asked${temp:+, the private copy in %TEMP%}"

  # A cut loader: the block that runs past the end, by the file's own name.
  run_paths load --return-wait=0 "$(win "$cut")"
  expect_status 2
  in_err "vintrel-cli: обрезан $name: block 2 ("
  in_err "runs past the end of the file ($(stat -c %s "$cut") bytes)"
  ! grep -qi 'no such file' "$err" || fail "a cut loader said to be missing"

  # A file that is no loader: the engine's own line names it.
  run_paths load --return-wait=0 "$(win "$not_loader")"
  expect_status 2
  in_err "Файл не $name не является загрузчиком usbloader."

  # A missing loader: said so, with the path as it was given.
  run_paths load --return-wait=0 "$(win "$missing")"
  expect_status 2
  in_err "vintrel-cli: $(win "$missing"): no such file (or it is a folder)"

  # Output into the loader itself is refused, and the loader stays as it was: a trace by its
  # name, and standard output appended to it (">>").
  cp "$loader" "$work/loader.kept"
  run_paths load --return-wait=0 --trace "$(win "$loader")" "$(win "$loader")"
  expect_status 2
  in_err "--trace $(win "$loader") is the loader file $name itself"
  kept_out=$out
  out=$loader
  run_paths --with --append -- load --return-wait=0 "$(win "$loader")"
  out=$kept_out
  expect_status 2
  in_err "standard output is the loader file $name itself"
  cmp -s "$loader" "$work/loader.kept" || fail "the loader was written into"
  echo "ok: a cut loader, no loader, a missing one, output into the loader refused"
}

case $case in
paths_*) paths_case "${case#paths_}" ;;
list)
  run_cli list
  expect_status 0
  has out.txt 'COM5 - Balong USB boot [BOOT_3G]'
  has out.txt 'Preselected: COM5 - Balong USB boot [BOOT_3G]'
  run_cli list --json
  expect_status 0
  python3 -c 'import json, sys; d = json.load(open(sys.argv[1], encoding="utf-8")); print(d)' "$work/out.txt" \
    >/dev/null || fail "list --json is not one JSON object"
  ;;
load)
  load_with 0
  grep -qx "$blocks_whole" "$work/com5.report" || fail "the modem did not get every block whole"
  # Russian lines reach a pipe as UTF-8, byte for byte.
  has err.txt 'Загрузка окончена.'
  has err.txt 'Пытаемся открыть устройство \\.\COM5 ...'
  ;;
rejected) load_with 4 --at 3=reject ;;
silent) load_with 6 --otherwise silent ;;
went_silent) load_with 7 --otherwise silent --at 0=ack --at 1=ack --at 2=ack --at 3=ack ;;
hangup) load_with 5 --at 4=hangup ;;
all)
  add_device "$boot6" 'USB\VID_12D1&PID_1443&REV_0000' COM6 'Port_#0002.Hub_#0004' 'Balong USB boot'
  start_modem COM5
  start_modem COM6
  run_cli load --all --json --return-wait=0 "$loader_win"
  stop_modem COM5
  stop_modem COM6
  expect_status 0
  every_line_json
  json_event end port=COM5 exit_status=0
  json_event end port=COM6 exit_status=0
  grep -qx "$blocks_whole" "$work/com5.report" || fail "COM5 did not get every block whole"
  grep -qx "$blocks_whole" "$work/com6.report" || fail "COM6 did not get every block whole"
  ;;
returns)
  # The boot ROM leaves once the load is in, and the started loader comes back at its place
  # under its own id (and another instance id: a new device to Windows).
  start_modem COM5
  status=0
  (cd "$work" && "$wine_run" "$cli" load --json --return-wait=20 "$loader_win" 7>&- 8>&-) >"$work/out.txt" 2>"$work/err.txt" &
  app=$!
  pids+=("$app")
  for _ in $(seq 600); do grep -q '"event":"end"' "$work/out.txt" 2>/dev/null && break; sleep 0.05; done
  grep -q '"event":"end"' "$work/out.txt" || fail "the load did not end"
  remove_device "$boot5"
  add_device "$loader5" 'USB\VID_12D1&PID_1C05&REV_0102' COM9 "$place" 'Loader'
  wait "$app" || status=$?
  stop_modem COM5
  expect_status 0
  every_line_json
  json_event returned port=COM5 usb=12d1:1c05 "location=$place"
  has err.txt "COM5: returned as USB 12d1:1c05 at $place"
  ;;
watch)
  # No modem at the start; one appears while the watch runs, is loaded, and Ctrl+C ends the
  # watch with its summary.
  remove_device "$boot5"
  start_modem COM5
  (cd "$work" && exec "$wine_run" "$cli" load --watch --json --return-wait=0 "$loader_win" 7>&- 8>&-) \
    >"$work/out.txt" 2>"$work/err.txt" &
  app=$!
  pids+=("$app")
  for _ in $(seq 200); do grep -q '"event":"watching"' "$work/out.txt" 2>/dev/null && break; sleep 0.05; done
  grep -q '"event":"watching"' "$work/out.txt" || fail "the watch did not start"
  appeared=$(date +%s%N)
  add_device "$boot5" 'USB\VID_12D1&PID_1443&REV_0000' COM5 "$place" 'Balong USB boot'
  for _ in $(seq 600); do grep -q '"event":"end"' "$work/out.txt" 2>/dev/null && break; sleep 0.05; done
  grep -q '"event":"end"' "$work/out.txt" || fail "the modem that appeared was not loaded"
  echo "loaded $(( ($(date +%s%N) - appeared) / 1000000 )) ms after its device appeared"
  # Wine turns SIGINT into the console's Ctrl+C event.
  kill -INT "$app"
  status=0
  for _ in $(seq 200); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$app" 2>/dev/null && fail "Ctrl+C did not end the watch"
  wait "$app" || status=$?
  stop_modem COM5
  expect_status 0
  every_line_json
  json_event summary loads=1 finished=1 failed=0 exit_status=0
  grep -qx "$blocks_whole" "$work/com5.report" || fail "the modem did not get every block whole"
  ;;
unread_stdout)
  # Standard output is a pipe that is full and that nobody reads: the load goes on, the modem
  # gets every block, and the program still ends with the load's own status.
  mkfifo "$work/stdout.fifo"
  exec {full}<>"$work/stdout.fifo"
  head -c 65536 /dev/zero >&"$full"
  start_modem COM5
  status=0
  started=$(date +%s%N)
  (cd "$work" && "$wine_run" "$cli" load --json --log-packets --return-wait=0 "$loader_win" 7>&- 8>&-) \
    >&"$full" 2>"$work/err.txt" || status=$?
  echo "ended $(( ($(date +%s%N) - started) / 1000000 )) ms after its start, with nobody reading its output"
  stop_modem COM5
  exec {full}>&-
  expect_status 0
  grep -qx "$blocks_whole" "$work/com5.report" || fail "the modem did not get every block whole"
  has err.txt 'Загрузка окончена.'
  ;;
unread_trace)
  # The trace goes into a FIFO that is full and that nobody reads: the load finishes at its own
  # pace with its own status, and the program says what the trace lost.
  mkfifo "$work/trace.fifo"
  exec {full}<>"$work/trace.fifo"
  head -c 65536 /dev/zero >&"$full"
  start_modem COM5
  started=$(date +%s%N)
  run_cli load --json --return-wait=0 --trace "Z:${work//\//\\}\\trace.fifo" "$loader_win"
  echo "ended $(( ($(date +%s%N) - started) / 1000000 )) ms after its start, with nobody reading its trace"
  stop_modem COM5
  exec {full}>&-
  expect_status 0
  every_line_json
  json_event end port=COM5 exit_status=0
  grep -qx "$blocks_whole" "$work/com5.report" || fail "the modem did not get every block whole"
  has err.txt 'trace.fifo is incomplete: '
  has err.txt 'still waiting for the reader at the end'
  ;;
full_disk)
  # A drive of 16 KiB, as a full USB stick would be: a trace and then standard output that
  # cannot be written whole are said at once and at the end, the load goes on, status 9.
  mkdir "$work/tiny"
  if ! mount -t tmpfs -o size=16k tmpfs "$work/tiny" 2>"$work/mount.txt"; then
    echo "SKIP: a tmpfs cannot be mounted here ($(cat "$work/mount.txt")); run as root"
    exit 77
  fi
  tiny_drive=t:
  ln -s "$work/tiny" "$prefix/dosdevices/$tiny_drive"
  start_modem COM5
  run_cli load --json --return-wait=0 --trace 'T:\wire.txt' "$loader_win"
  stop_modem COM5
  expect_status 9
  every_line_json
  grep -qx "$blocks_whole" "$work/com5.report" || fail "the modem did not get every block whole"
  has err.txt 'vintrel-cli: --trace T:\wire.txt: cannot write: '
  has err.txt 'vintrel-cli: --trace T:\wire.txt is incomplete: cannot write: '
  json_event output_dropped output=trace reason=write_failed
  [ "$(tail -c 1 "$work/tiny/wire.txt" | od -An -c | tr -d ' ')" = '\n' ] || fail "the trace ends inside a line"
  # In the system's words, inside the program's sentence: no full stop of their own.
  grep 'cannot write' "$work/err.txt" | head -1
  ! grep -qF '.; it ends after' "$work/err.txt" || fail "the system's words keep their full stop"
  # Standard output onto the drive, full to the last byte.
  rm -f "$work/tiny/wire.txt"
  head -c 1048576 /dev/zero >"$work/tiny/filler" 2>/dev/null || true
  start_modem COM5
  status=0
  (cd "$work" && "$wine_run" "$cli" load --json --return-wait=0 "$loader_win" 7>&- 8>&-) \
    >"$work/tiny/out.jsonl" 2>"$work/err.txt" || status=$?
  stop_modem COM5
  expect_status 9
  grep -qx "$blocks_whole" "$work/com5.report" || fail "the modem did not get every block whole"
  has err.txt 'vintrel-cli: standard output: cannot write: '
  has err.txt 'vintrel-cli: standard output is incomplete: cannot write: '
  ;;
figure)
  # A 4 MiB loader, loaded three times by each in turn: vintrel-cli.exe against the window's
  # Load command alone (LoadOverCom.exe: what Vintrel.exe runs for "2. Load", without the
  # window), each a whole process under Wine. CPU: the process and its children, not the Wine
  # server.
  # In a folder named in plain ASCII: LoadOverCom.exe reads its arguments from the narrow argv.
  loader="$work/big.bin"
  loader_win="Z:${loader//\//\\}"
  python3 - "$loader" <<'EOF'
import struct, sys
sizes = [2097152, 2097152]
table = 36
data_at = table + 16 * (len(sizes) + 1)
head = bytearray(data_at)
struct.pack_into('<I', head, 0, 0x00020000)
body = bytearray()
for k, size in enumerate(sizes):
    struct.pack_into('<IIII', head, table + 16 * k, 1 + k % 2, size, 0x30000 + 0x100000 * k, data_at + len(body))
    body += bytes((i * 7 + k) & 0xFF for i in range(size))
open(sys.argv[1], 'wb').write(head + body)
EOF
  timed() {  # timed ARGS...: prints "WALL_MS CPU_MS STATUS"
    python3 -c '
import resource, subprocess, sys, time
t = time.monotonic()
with open("err.txt", "wb") as err:
    status = subprocess.call(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=err)
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print(round((time.monotonic() - t) * 1000), round((u.ru_utime + u.ru_stime) * 1000), status)' "$@"
  }
  cli_runs=() com_runs=()
  for round in 1 2 3; do
    start_modem COM5
    read -r wall cpu st < <(cd "$work" && timed "$wine_run" "$cli" load --return-wait=0 "$loader_win")
    stop_modem COM5
    [ "$st" = 0 ] || fail "vintrel-cli.exe ended with $st in round $round"
    grep -qx 'verdict: 2 blocks received whole, as in the loader file' "$work/com5.report" || fail "cli round $round"
    cli_runs+=("$wall $cpu")
    start_modem COM5
    read -r wall cpu st < <(cd "$work" && timed "$wine_run" "$load_over_com" COM5 "$loader_win")
    stop_modem COM5
    [ "$st" = 0 ] || fail "LoadOverCom.exe ended with $st in round $round"
    grep -qx 'verdict: 2 blocks received whole, as in the loader file' "$work/com5.report" || fail "LoadOverCom round $round"
    com_runs+=("$wall $cpu")
  done
  best() { printf '%s\n' "$@" | sort -n | head -1; }
  cli_best=$(best "${cli_runs[@]}")
  com_best=$(best "${com_runs[@]}")
  awk -v a="$cli_best" -v b="$com_best" 'BEGIN {
    split(a, x, " "); split(b, y, " ");
    printf "4 MiB, best of 3, whole processes under Wine: vintrel-cli.exe %d ms (CPU %d ms), the Load command alone %d ms (CPU %d ms): %.2f x the time, %.2f x the CPU\n",
      x[1], x[2], y[1], y[2], x[1] / y[1], (y[2] > 0 ? x[2] / y[2] : 0) }'
  ;;
*)
  fail "no case $case"
  ;;
esac
echo "ok: $case"
