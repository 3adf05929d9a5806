#!/bin/sh
# SPDX-License-Identifier: MIT
# initramfs.sh ARCHIVE PROGRAM: writes a cpio (newc) archive for the guest:
# busybox, util-linux's unshare as /usr/bin/unshare (busybox's cannot make a
# cgroup namespace),
# PROGRAM as /bin/dynamic-arrays, the shared libraries these need with the
# dynamic loader, and this directory's init and in-cgroup scripts.
set -eu
case $1 in /*) archive=$1 ;; *) archive=$(pwd)/$1 ;; esac
program=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/sys" "$root/tmp" \
  "$root/mnt"
busybox=$(command -v busybox)
unshare=$(command -v unshare)
cp "$busybox" "$root/bin/busybox"
for applet in $("$busybox" --list); do
  [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done
# Where busybox's shell, which prefers its own applets, does not look.
mkdir -p "$root/usr/bin"
cp "$unshare" "$root/usr/bin/unshare"
cp "$program" "$root/bin/dynamic-arrays"
cp "$here/init" "$root/init"
cp "$here/in-cgroup" "$root/bin/in-cgroup"
chmod 755 "$root/init" "$root/bin/in-cgroup"
# ldd's lines: "name => /path (address)" and "/path/loader (address)".
for binary in "$busybox" "$unshare" "$program"; do
  ldd "$binary" 2>/dev/null || true
done | sed -En 's/.*=> (\/[^ ]+).*/\1/p; s/^[[:space:]]*(\/[^ ]+) \(.*/\1/p' |
  sort -u | while read -r library; do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
  done
cd "$root"
find . | cpio -o -H newc --quiet >"$archive"
