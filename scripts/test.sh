#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the default build, then the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, then a bounded run
# of every fuzz target. Any failure stops it with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
stage() { printf '\n==== %s (%ds so far)\n' "$1" $((SECONDS - started)); }

stage "setup"
bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen

stage "default build and tests"
cmake --workflow --preset default

stage "sanitizer build and tests"
cmake --workflow --preset asan

stage "fuzz build and bounded fuzzing"
cmake --workflow --preset fuzz

printf '\ntest.sh: all passed (default, asan, fuzz) in %dm%02ds\n' $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60))
