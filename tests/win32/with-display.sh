#!/usr/bin/env bash
# Runs a command with an X display: Wine makes a console (AllocConsole) only where it can show
# its window. Xvfb is started when there is no display.
#   with-display.sh COMMAND [ARGS...]
set -euo pipefail
if [ -n "${DISPLAY:-}" ]; then exec "$@"; fi
# The prefix wine-run.sh uses: its server must start, and end, with this display.
export WINEPREFIX="${WINEPREFIX:-${VINTREL_WINEPREFIX:-$PWD/wineprefix}}"
work=$(mktemp -d)
xvfb=
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# Xvfb picks a free display and writes its number once it takes connections.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
DISPLAY=:$(cat "$work/display")
export DISPLAY
# A server still running from an earlier program would serve this one without the display: it
# is let go first. Neither may the programs it keeps (the desktop) outlive this display.
wineserver -w 2>/dev/null || true
status=0
"$@" || status=$?
wineserver -w 2>/dev/null || true
exit "$status"
