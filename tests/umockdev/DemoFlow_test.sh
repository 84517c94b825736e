#!/usr/bin/env bash
# The demo as a test: a sample loader, the emulated boot-mode modem answered by the simulator
# over a port that behaves as the option driver's, the real window driven through Detect, the
# chooser and Load; then the simulator's report. As a real boot ROM's port does, the port
# vanishes once the window has read the answer to the last packet (the sample's 23rd), and
# the load must still end in success.
#   DemoFlow_test.sh TESTBED SIM_MODEM SAMPLE_LOADER DEMO_DRIVER
set -euo pipefail
testbed=$1 sim=$2 sample=$3 driver=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$sample" "$work/usbloader.bin"

QT_QPA_PLATFORM=offscreen "$testbed" --usb-serial option --unplug-after-answers 23 \
  --modem "'$sim' --expect '$work/usbloader.bin' --report '$work/report.txt'" \
  -- "$driver" "$work/usbloader.bin"

# The simulator has printed its report already; these are the lines that must be in it.
grep -qx 'verdict: 3 blocks received whole, as in the loader file' "$work/report.txt"
grep -qx 'protocol errors: 0' "$work/report.txt"
