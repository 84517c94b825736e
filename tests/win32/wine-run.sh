#!/usr/bin/env bash
# Runs a Windows program under Wine in the Windows build's own prefix, made on first use.
# WINEPREFIX may be set by the caller; by default it is wineprefix/ beside the build.
set -euo pipefail
export WINEPREFIX="${WINEPREFIX:-${VINTREL_WINEPREFIX:-$PWD/wineprefix}}"
# No .NET and no HTML engine: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=}"
export WINEDEBUG="${WINEDEBUG:--all}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  # A Wine desktop of its own: windows get Wine's frame and caption without a window manager
  # (Xvfb has none), so a screenshot shows them.
  printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\r\n"Desktop"="Default"\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\r\n"Default"="1280x1024"\r\n' \
    >"$WINEPREFIX/desktop.reg"
  wine regedit /S "Z:${WINEPREFIX//\//\\}\\desktop.reg" >/dev/null 2>&1
  wineserver -w
fi
# The server's own messages stay out of the program's output.
wineserver -p10 </dev/null >/dev/null 2>&1 || true
exec wine "$@"
