#!/usr/bin/env bash
# Builds the guest's initramfs: busybox, the kernel modules the USB stack and
# the host's root over 9p need (with what they depend on, in load order), and
# guest_init.sh as /init. The kernel tree is Debian's package unpacked by
# scripts/setup. Usage: make_initramfs.sh <unpacked kernel> <output.cpio.gz>
set -euo pipefail
kernel=$1 output=$2
here=$(cd "$(dirname "$0")" && pwd)
release=$(basename "$(echo "$kernel"/lib/modules/*)")
modules=$kernel/lib/modules/$release
[ -d "$modules" ] || { echo "make_initramfs: no modules in $kernel (run scripts/setup)" >&2; exit 1; }
busybox=$(command -v busybox || true)
if [ -z "$busybox" ] || ! file -L "$busybox" | grep -q 'statically linked'; then
  echo "make_initramfs: a static busybox is needed (busybox-static)" >&2
  exit 1
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,host,lib/modules}
cp "$busybox" "$root/bin/busybox"
cp "$here/guest_init.sh" "$root/init"
chmod 755 "$root/init"

# Each module after the ones it depends on, as the .modinfo section names them.
declare -A placed=()
order=()
path_of() { find "$modules" -name "$1.ko" -o -name "${1//_/-}.ko" | head -n1; }
place() {
  local name=${1//-/_} file dep
  [ -n "${placed[$name]:-}" ] && return 0
  placed[$name]=1
  file=$(path_of "$1")
  [ -n "$file" ] || file=$(path_of "${1//_/-}")
  [ -n "$file" ] || { echo "make_initramfs: no module $1 in $modules" >&2; exit 1; }
  for dep in $(tr '\0' '\n' <"$file" | sed -n 's/^depends=//p' | tr ',' ' '); do place "$dep"; done
  cp "$file" "$root/lib/modules/$name.ko"
  order+=("$name")
}
for m in virtio_pci 9pnet_virtio 9p xhci_pci ehci_pci usblp; do place "$m"; done
printf '%s\n' "${order[@]}" >"$root/lib/modules/order"

(cd "$root" && find . -print0 | LC_ALL=C sort -z | cpio --null -o -H newc --quiet -R 0:0) | gzip -1 >"$output.new"
mv "$output.new" "$output"
