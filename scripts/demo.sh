#!/usr/bin/env bash
# Tries Vintrel without a modem: an emulated machine with a modem in boot mode (USB 12D1:1443
# on /dev/ttyUSB0), answered by a simulated boot ROM, and a made-up sample loader file. The
# port behaves as the option driver's does for the real modem: it keeps its own speed and
# holds each packet in its queue until the (paced) USB transfer has carried it.
#
#   scripts/demo.sh                     starts Vintrel in that machine; close it to see what the
#                                       simulated modem received
#   scripts/demo.sh --drive [PNG]       goes through the same steps without a person (Detect,
#                                       choose the sample, Load) and can save a screenshot
set -euo pipefail
cd "$(dirname "$0")/.."

drive=0
shot=
if [ "${1:-}" = "--drive" ]; then
  drive=1
  shot=${2:-}
fi

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target vintrel vintrel_boot_testbed vintrel_sim_modem vintrel_sample_loader \
  vintrel_demo_driver vintrel_usb_serial_shim

build=build/default
sample_dir=$(mktemp -d /tmp/vintrel-demo.XXXXXX)
sample=$sample_dir/usbloader.bin
"$build/demo/vintrel_sample_loader" "$sample"
echo "Sample loader file (made up, 3 blocks of filler): $sample"

modem="exec '$PWD/$build/demo/vintrel_sim_modem' --expect '$sample'"
if [ "$drive" = 1 ]; then
  program=("$PWD/$build/demo/vintrel_demo_driver" "$sample")
  [ -n "$shot" ] && program+=(--screenshot "$(realpath -m "$shot")")
else
  echo 'In the window: "1. Detect", then "..." to choose the file above, then "2. Load".'
  program=("$PWD/$build/src/qt/vintrel")
fi
exec "$build/tests/umockdev/vintrel_boot_testbed" --usb-serial option --modem "$modem" -- "${program[@]}"
