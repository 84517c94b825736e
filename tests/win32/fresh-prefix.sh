#!/usr/bin/env bash
# Starts the Windows tests from a fresh Wine prefix: nothing an earlier run left behind
# (devices, installations, COM links) can make a test pass.
set -euo pipefail
prefix=${VINTREL_WINEPREFIX:?}
if [ -d "$prefix" ]; then
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
fi
exec "$(dirname "$0")/wine-run.sh" cmd /c exit 0
