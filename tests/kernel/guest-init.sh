#!/bin/busybox sh
# The guest's first process: the host's root, read only over 9p with a tmpfs on top, becomes
# the root of a chroot in which the command from the kernel line runs. Its status goes to the
# console as the last line, then the guest powers off.
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev /host /rw /root
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /modules/order); do insmod "/modules/$m" || echo "guest: insmod $m failed"; done

arg() { tr ' ' '\n' < /proc/cmdline | sed -n "s/^vintrel\.$1=//p"; }
fail() { echo "guest: $*"; echo "VINTREL-GUEST-STATUS 125"; poweroff -f; }

mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose host /host || fail "no 9p root"
mount -t tmpfs -o size=256m rw /rw
mkdir -p /rw/upper /rw/work
mount -t overlay -o lowerdir=/host,upperdir=/rw/upper,workdir=/rw/work root /root || fail "no overlay"
mount -t proc proc /root/proc
mount -t sysfs sys /root/sys
mount -t devtmpfs dev /root/dev
mkdir -p /root/dev/pts /root/dev/shm
mount -t devpts devpts /root/dev/pts
# devtmpfs has no /dev/fd: bash's process substitution needs it.
ln -s /proc/self/fd /root/dev/fd
# The guest's own /tmp and /run are empty tmpfs (the host's X sockets and locks must not show
# through). Folders the command needs under them (a clone in /tmp) are set aside first and put
# back on top: they stay the overlay's, seen and written as anywhere else.
keep=$(arg keep | sed 's/\\x20/ /g')
i=0
IFS=:
for p in $keep; do
  case $p in /tmp/*|/run/*) ;; *) continue ;; esac
  mkdir -p "/rw/keep$i"
  mount -o bind "/root$p" "/rw/keep$i" || fail "cannot keep $p"
  i=$((i + 1))
done
mount -t tmpfs tmp /root/tmp
mount -t tmpfs run /root/run
i=0
for p in $keep; do
  case $p in /tmp/*|/run/*) ;; *) continue ;; esac
  mkdir -p "/root$p"
  mount -o move "/rw/keep$i" "/root$p" || fail "cannot put back $p"
  i=$((i + 1))
done
unset IFS
modules=$(arg modules)
ver=$(uname -r)
mkdir -p "/root/lib/modules/$ver"
mount --bind "/host$modules" "/root/lib/modules/$ver" || fail "no modules at $modules"

cmd=$(arg run | sed 's/\\x20/ /g')
chroot /root /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LANG=C.UTF-8 /bin/sh -c "$cmd"
echo "VINTREL-GUEST-STATUS $?"
poweroff -f
