#!/usr/bin/env bash
# Makes (once) and prints the directory with what the guest boots: Debian's own kernel, taken
# from the package that linux-image-amd64 depends on and unpacked, never installed; its
# modules with kmod's indexes; the uncompressed vmlinux (boots in half the time of the
# bzImage under TCG) and a busybox initramfs that mounts the host's root.
#
#   prepare.sh CACHE_DIR
set -euo pipefail
cache=${1:?usage: prepare.sh CACHE_DIR}
here=$(cd "$(dirname "$0")" && pwd)

pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
[[ -n $pkg ]] || { echo "prepare.sh: apt knows no linux-image-amd64 (run apt-get update)" >&2; exit 1; }
ver=${pkg#linux-image-}
dir=$cache/$ver
# The initramfs depends on the init script: a changed script makes a new one.
stamp=$(sha256sum "$here/guest-init.sh" | cut -c1-16)
if [[ -f $dir/ready && -f $dir/initramfs-$stamp.cpio.gz ]]; then
  echo "$dir"
  exit 0
fi

mkdir -p "$cache"
if [[ ! -f $dir/ready ]]; then
  rm -rf "$dir" "$dir.part"
  mkdir -p "$dir.part"
  (
    cd "$dir.part"
    apt-get -q download "$pkg" >&2 2> >(grep -v 'unsandboxed' >&2)
    dpkg -x ./*.deb root
    rm -f ./*.deb
    depmod -b root "$ver"
    # The bzImage carries the kernel as one xz stream; the stream ends before the image does.
    offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "root/boot/vmlinuz-$ver" | head -1 | cut -d: -f1 || true)
    [[ -n $offset ]] || { echo "prepare.sh: no xz stream in the bzImage" >&2; exit 1; }
    tail -c +$((offset + 1)) "root/boot/vmlinuz-$ver" | xz -dcq > vmlinux 2>/dev/null || true
    [[ $(head -c 4 vmlinux | od -An -c | tr -d ' ') == 177ELF ]] || { echo "prepare.sh: no vmlinux in the bzImage" >&2; exit 1; }
    rm -rf root/usr root/boot/System.map*
  )
  mv "$dir.part" "$dir"
  touch "$dir/ready"
fi

# The initramfs: busybox, the modules for virtio 9p and overlayfs in load order, and init.
rm -rf "$dir/initramfs" "$dir"/initramfs-*.cpio.gz
mkdir -p "$dir/initramfs/bin" "$dir/initramfs/modules"
cp /bin/busybox "$dir/initramfs/bin/busybox"
cp "$here/guest-init.sh" "$dir/initramfs/init"
chmod 755 "$dir/initramfs/init"
mods=$dir/root/lib/modules/$ver
: > "$dir/initramfs/modules/order"
for want in virtio_pci 9pnet_virtio 9p overlay; do
  path=$(modinfo -b "$dir/root" -k "$ver" -n "$want")
  rel=${path#"$mods"/}
  # modules.dep lists a module's dependencies, the last one first to load.
  deps=$(awk -v m="$rel:" '$1 == m {for (i = NF; i > 1; i--) print $i}' "$mods/modules.dep")
  for m in $deps $rel; do
    name=$(basename "$m")
    grep -qx "$name" "$dir/initramfs/modules/order" && continue
    cp "$mods/$m" "$dir/initramfs/modules/$name"
    echo "$name" >> "$dir/initramfs/modules/order"
  done
done
(cd "$dir/initramfs" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) > "$dir/initramfs.part"
mv "$dir/initramfs.part" "$dir/initramfs-$stamp.cpio.gz"
rm -rf "$dir/initramfs"
echo "$dir"
