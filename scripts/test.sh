#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the default build, then the
# layout and clang-tidy checks (scripts/lint.sh), then the default build's programs in a QEMU
# guest on Linux's own USB stack and drivers, then the Windows build with its tests under Wine,
# then the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, then a bounded run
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

# clang-tidy on src/ with the default build's compile commands, and clang-format on every C++
# file; the layout is reported, not failed, until the tree has been formatted once.
stage "lint"
bash scripts/lint.sh build/default

# Debian's kernel under QEMU: the boot ROM as a USB device, bound by option through our udev
# rule, and by cdc_acm.
stage "kernel tests in QEMU"
bash tests/kernel/stage.sh build/default

# Vintrel.exe cross-built with MinGW-w64, its tests under Wine and Xvfb in a fresh prefix; the
# simulated modem on a pty comes from the default build.
stage "windows build and tests under Wine"
cmake --workflow --preset windows

stage "sanitizer build and tests"
cmake --workflow --preset asan

stage "fuzz build and bounded fuzzing"
cmake --workflow --preset fuzz

printf '\ntest.sh: all passed (default, lint, kernel, windows, asan, fuzz) in %dm%02ds\n' $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60))
