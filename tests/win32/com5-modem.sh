# Sourced by the Wine tests that talk to COM5 (bash, set -e). Gives a work folder removed on
# exit, and the pty modem ($modem, the vintrel_pty_modem program) serving COM5 of the test
# prefix: start_modem ARGS... starts it and waits until it is ready (status 1 if it never is;
# its output is in $work/modem.txt), stop_modem lets it finish and waits for it.
work=$(mktemp -d)
modem_pid=
cleanup() {
  [ -n "$modem_pid" ] && kill "$modem_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_modem() {
  rm -f "$work/hold"
  mkfifo "$work/hold"
  "$modem" --link "${VINTREL_WINEPREFIX:?}/dosdevices/com5" "$@" <"$work/hold" >"$work/modem.txt" 2>&1 &
  modem_pid=$!
  exec 9>"$work/hold"  # the modem serves until this is closed
  for _ in $(seq 100); do grep -q '^ready' "$work/modem.txt" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}

stop_modem() {
  exec 9>&-
  wait "$modem_pid" || true
  modem_pid=
  rm -f "$work/hold"
}
