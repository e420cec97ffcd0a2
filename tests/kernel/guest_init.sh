#!/bin/busybox sh
# shellcheck shell=dash
# The guest's /init: loads the USB stack's modules, mounts the host's root
# read-only over 9p at /host (with the guest's own /dev, /proc, /sys, /run and
# /tmp), mounts the further exports the kernel's command line names, and hands
# the second serial port to the command loop (guest_shell.sh) in a chroot of
# the host's root. Parameters: lmup.shell=PATH, lmup.exports=TAG:PATH,...
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
say() { echo "lmup-guest: $*" >/dev/console; }
fail() { say "$*"; echo o >/proc/sysrq-trigger; sleep 10; }
while read -r m; do
  insmod "/lib/modules/$m.ko" || say "cannot load $m"
done </lib/modules/order

shell='' exports=''
# shellcheck disable=SC2013  # the command line is words
for word in $(cat /proc/cmdline); do
  case $word in
    lmup.shell=*) shell=${word#lmup.shell=} ;;
    lmup.exports=*) exports=${word#lmup.exports=} ;;
  esac
done
options=trans=virtio,version=9p2000.L,msize=262144,cache=none
mount -t 9p -o "ro,$options" hostroot /host || fail "cannot mount the host's root"
mount -t tmpfs -o mode=1777 tmp /host/tmp
mount -t tmpfs -o mode=755 run /host/run
mount -t devtmpfs dev /host/dev
mkdir -p /host/dev/pts /host/dev/shm
mount -t devpts devpts /host/dev/pts
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
for export in $(echo "$exports" | tr ',' ' '); do
  tag=${export%%:*} path=${export#*:}
  mkdir -p "/host$path" 2>/dev/null
  mount -t 9p -o "$options" "$tag" "/host$path" || fail "cannot mount $tag at $path"
done
[ -n "$shell" ] || fail "no lmup.shell on the command line"
say "ready after $(cut -d' ' -f1 /proc/uptime) s"
# shellcheck disable=SC2094  # one serial port both ways
exec chroot /host /bin/bash "$shell" </host/dev/ttyS1 >/host/dev/ttyS1 2>/dev/console
