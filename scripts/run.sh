#!/usr/bin/env bash
# Installs what is needed, builds Vintrel and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default
cmake --build --preset default --target vintrel
exec ./build/default/src/qt/vintrel "$@"
