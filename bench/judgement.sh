#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The memory judgement's cost where mountinfo is long or a cgroup namespace
# must be searched: hyperfine's median for the program refusing 10^8 numbers
# in a cgroup of 256 MiB, in a mount namespace of its own, with
#   binds N         N bind mounts of the memory hierarchy's mount point,
#   plain N         N bind mounts of an empty directory (the floor: mountinfo
#                   as long, none of it a cgroup's),
#   search S M      a cgroup namespace on the host's mount, the program's
#                   cgroup the last of S siblings, the hierarchy mounted M
#                   times.
# Needs root and a memory controller, v1 or v2; makes its cgroups below its
# own and removes them, whatever happens.
#
# Usage: judgement.sh PROGRAM [LAYOUT ARGS ...]   (default: the set below)
set -euo pipefail

program=$(realpath "$1")
shift
(($#)) || set -- binds 10000 plain 10000 search 1000 1 search 1000 101 \
  search 10000 3
for tool in hyperfine unshare; do
  command -v "$tool" >/dev/null ||
    { echo "judgement.sh: needs $tool" >&2; exit 1; }
done

# The hierarchy that holds the memory controller and the cgroup it gives us.
if own=$(awk -F: '$2 ~ /(^|,)memory(,|$)/ { print $3; exit }' /proc/self/cgroup) &&
   [[ -n $own && -d /sys/fs/cgroup/memory$own ]]; then
  top=/sys/fs/cgroup/memory limit=memory.limit_in_bytes
else
  own=$(awk -F: '$1 == 0 { print $3 }' /proc/self/cgroup)
  top=/sys/fs/cgroup limit=memory.max
fi
base=$top${own%/}/judgement-bench-$$
work=$(mktemp -d)
cleanup() {
  find "$base" -depth -type d -exec rmdir {} + 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$base"
[[ $limit == memory.max ]] && echo +memory >"$base/cgroup.subtree_control"
echo 100000000 >"$work/input"

# run NAME CGROUP SETUP [WRAPPER]: the shell commands SETUP, once, in a
# mount namespace of its own, then the program timed there in CGROUP,
# started by WRAPPER; hyperfine's shell and the program's share the cgroup.
run() {
  unshare --mount --propagation private bash -c "$3
    echo \$\$ > '$2/cgroup.procs' &&
    hyperfine --style none --ignore-failure --warmup 1 --runs 7 \
      --export-csv '$work/t.csv' \
      \"exec ${4-} '$program' < '$work/input' > /dev/null 2>&1\" \
      >/dev/null 2>'$work/err' || { cat '$work/err' >&2; exit 1; }"
  awk -F, -v name="$1" 'NR == 2 { printf "%-16s %9.1f ms\n", name, $4 * 1000 }' \
    "$work/t.csv"
}

while (($#)); do
  layout=$1
  case $layout in
    binds | plain)
      n=$2; shift 2
      group=$base/$layout-$n
      mkdir "$group" && echo $((256 << 20)) >"$group/$limit"
      source=$top; [[ $layout == plain ]] && source=$work/plain
      mkdir -p "$work/plain"
      run "$layout $n" "$group" "set -e; for i in \$(seq $n); do
        mkdir -p '$work/at/'\$i; mount --bind '$source' '$work/at/'\$i; done"
      ;;
    search)
      s=$2 m=$3; shift 3
      group=$base/search-$s-$m
      mkdir "$group"
      [[ $limit == memory.max ]] && echo +memory >"$group/cgroup.subtree_control"
      for i in $(seq "$s"); do mkdir "$group/sibling-$i"; done
      echo $((256 << 20)) >"$group/sibling-$s/$limit"
      run "search $s x$m" "$group/sibling-$s" "set -e; for i in \$(seq $((m - 1))); do
        mkdir -p '$work/at/'\$i; mount --bind '$top' '$work/at/'\$i; done" \
        "unshare --cgroup"
      ;;
    *) echo "judgement.sh: no layout '$layout'" >&2; exit 2 ;;
  esac
done
