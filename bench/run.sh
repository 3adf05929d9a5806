#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Pipes N seeded random 32-bit integers through the program, through the
# textbook dialogue that flushes before every read, through cat (the I/O
# floor) and through awk (a plain sum, no dialogue, no records), and prints
# their median times side by side with the peak memory of each.
#
# Usage: run.sh PROGRAM BASELINE [N ...]   (N defaults to 10^5, 10^6, 10^7)
# BENCH_SEED sets the seed of the input (default 1).
set -euo pipefail

program=$1
baseline=$2
shift 2
sizes=("$@")
((${#sizes[@]})) || sizes=(100000 1000000 10000000)
seed=${BENCH_SEED:-1}

for tool in hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null ||
    { echo "run.sh: needs $tool (apt-get install hyperfine time)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input=$work/input

# A word quoted for the shell, whatever characters it holds: the commands
# below are shell strings, for hyperfine and for the peak-memory runs.
quoted() { printf '%q' "$1"; }

# What reads the piped input, by name, as shell commands.
names=(program baseline cat awk)
readers=("$(quoted "$program")" "$(quoted "$baseline")" cat
         "awk 'NR > 1 { s += \$1 } END { print s }'")

# The first match alone, from one process: `sed | head -n 1` under pipefail
# dies of SIGPIPE once the CPU list outgrows a pipe's buffer.
cpu=$(awk '/^model name/ { sub(/^model name[[:space:]]*: /, ""); print; exit }' \
  /proc/cpuinfo)
echo "machine: $(nproc) cores, ${cpu:-unknown CPU}; seed $seed"
printf '%10s  %-8s  %10s  %11s  %7s  %7s  %11s\n' \
  N command median_ms vs_baseline vs_cat ns/num peak_B/num

for n in "${sizes[@]}"; do
  awk -v n="$n" -v seed="$seed" 'BEGIN {
    srand(seed); print n
    for (i = 0; i < n; i++) printf "%d\n", int(rand() * 4294967296) - 2147483648
  }' >"$input"

  # Named, so that the CSV holds no path (which may hold a comma).
  commands=()
  for i in "${!names[@]}"; do
    commands+=(--command-name "${names[$i]}"
               "cat -- $(quoted "$input") | ${readers[$i]} >/dev/null")
  done
  hyperfine --style none --warmup 1 --min-runs 5 --max-runs 20 \
    --export-csv "$work/times.csv" "${commands[@]}" >/dev/null

  # Medians in seconds, in the order of `names`.
  mapfile -t medians < <(awk -F, 'NR > 1 { print $4 }' "$work/times.csv")
  for i in "${!names[@]}"; do
    bash -c "cat -- $(quoted "$input") |
      /usr/bin/time -f %M -o $(quoted "$work/peak") ${readers[$i]} >/dev/null"
    awk -v n="$n" -v name="${names[$i]}" -v t="${medians[$i]}" \
      -v base="${medians[1]}" -v floor="${medians[2]}" -v kib="$(cat "$work/peak")" \
      'BEGIN { printf "%10d  %-8s  %10.1f  %10.2fx  %6.1fx  %7.1f  %11.1f\n",
               n, name, t * 1000, base / t, t / floor, t * 1e9 / n, kib * 1024 / n }'
  done
done
