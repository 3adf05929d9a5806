#!/bin/sh
# SPDX-License-Identifier: MIT
# initramfs.sh ARCHIVE PROGRAM TESTS FILTER [FILE...]: writes a cpio (newc)
# archive for the guest: this directory's init; busybox for it; dash as
# /bin/sh and util-linux's mount, umount and unshare under /usr/bin for the
# tests (busybox's shell runs its own applets, and its unshare makes no
# cgroup namespace); PROGRAM as /bin/dynamic-arrays, the cgroup tests'
# executable TESTS as /bin/cgroup-tests and the gtest filter FILTER in
# /cgroup-tests.filter; each FILE at its own path, for the tests that name
# one (the FUSE file system); and the shared libraries these need with the
# dynamic loader.
set -eu
case $1 in /*) archive=$1 ;; *) archive=$(pwd)/$1 ;; esac
program=$2
tests=$3
filter=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/bin" "$root/usr/bin" "$root/dev" "$root/proc" "$root/sys" \
  "$root/tmp" "$root/run" "$root/mnt"
busybox=$(command -v busybox)
cp "$busybox" "$root/bin/busybox"
for applet in $("$busybox" --list); do
  [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done
dash=$(command -v dash)
rm -f "$root/bin/sh"
cp "$dash" "$root/bin/sh"
tools=
for tool in mount umount unshare; do
  found=$(command -v "$tool")
  cp "$found" "$root/usr/bin/$tool"
  tools="$tools $found"
done
cp "$program" "$root/bin/dynamic-arrays"
cp "$tests" "$root/bin/cgroup-tests"
printf '%s\n' "$filter" >"$root/cgroup-tests.filter"
for file in "$@"; do
  mkdir -p "$root$(dirname "$file")"
  cp "$file" "$root$file"
done
cp "$here/init" "$root/init"
chmod 755 "$root/init"
# ldd's lines: "name => /path (address)" and "/path/loader (address)".
for binary in "$busybox" "$dash" $tools "$program" "$tests" "$@"; do
  ldd "$binary" 2>/dev/null || true
done | sed -En 's/.*=> (\/[^ ]+).*/\1/p; s/^[[:space:]]*(\/[^ ]+) \(.*/\1/p' |
  sort -u | while read -r library; do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
  done
cd "$root"
find . | cpio -o -H newc --quiet >"$archive"
