#!/usr/bin/env bash
# Boots Debian's kernel under QEMU (TCG) with the host's root as the guest's and runs one shell
# command there; the guest's console goes to standard output, and the command's status is this
# script's. A guest that does not finish in time is killed: the stage can never hang.
#
#   run-guest.sh [--cpus N] [--keep DIR]... KERNEL_DIR TIMEOUT_S COMMAND
#
# --keep names a folder the command needs that lies under /tmp or /run, which the guest
# covers with its own tmpfs (a clone in /tmp); --cpus the guest's processors (2 by default).
set -euo pipefail
cpus=2
keep=
while (($#)); do
  case $1 in
    --cpus) cpus=${2:?}; shift 2 ;;
    --keep) keep=${keep:+$keep:}$(realpath "${2:?}"); shift 2 ;;
    *) break ;;
  esac
done
dir=${1:?}; limit=${2:?}; cmd=${3:?}
ver=$(basename "$dir")
initrd=$(ls -t "$dir"/initramfs-*.cpio.gz | head -1)
# The kernel line ends a word at a blank.
run=${cmd// /\\x20}
keep=${keep// /\\x20}
console=$(mktemp)
trap 'rm -f "$console"' EXIT
status=0
timeout -k 5 "$limit" qemu-system-x86_64 -machine pc,accel=tcg -cpu max -smp "$cpus" -m 1024 \
  -bios /usr/share/qemu/qboot.rom -nographic -no-reboot -nodefaults -serial stdio \
  -kernel "$dir/vmlinux" -initrd "$initrd" \
  -append "console=ttyS0 quiet loglevel=4 panic=-1 rdinit=/init vintrel.modules=$dir/root/lib/modules/$ver vintrel.keep=$keep vintrel.run=$run" \
  -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
  < /dev/null | tee "$console" || status=$?
if ((status == 124 || status == 137)); then
  echo "run-guest.sh: the guest did not finish within ${limit}s and was killed" >&2
  exit 124
fi
guest=$(tr -d '\r' < "$console" | sed -n 's/^VINTREL-GUEST-STATUS \([0-9]*\)$/\1/p' | tail -1)
[[ -n $guest ]] || { echo "run-guest.sh: the guest ended without a status (QEMU status $status)" >&2; exit 125; }
exit "$guest"
