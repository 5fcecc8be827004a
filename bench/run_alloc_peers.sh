#!/usr/bin/env bash
# Compares the pooled allocator with the system allocator and with the
# Debian-packaged allocators tcmalloc, jemalloc and mimalloc in one run.
#
# zandrel_bench's BM_Malloc measures whatever malloc the process has; run under
# LD_PRELOAD of a peer it measures that peer. BM_ZodAlloc runs in the plain
# process. Each round runs every allocator once, one after the other (each
# round beginning with the next one), so that load from elsewhere on the
# machine falls on all of them alike; the table
# gives the median of the rounds in millions of alloc+free pairs per second
# and the pooled allocator's ratio to each.
#
# Every run is a fresh process, and where a process's memory happens to lie
# moves any of these allocators by up to a tenth on this benchmark; many short
# rounds average that out better than a few long ones.
#
# Usage: bench/run_alloc_peers.sh [build-dir] [rounds] [min-time-seconds] [cpu-list]
# A cpu list (as taskset -c takes it, e.g. 4-7) keeps every run on the same
# cores, which steadies the figures on a shared machine.
# Installs nothing: a peer whose library is missing is skipped with a note.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-25}
min_time=${3:-0.1}
cpus=${4:-}
bench="$build/zandrel_bench"
libdir=/usr/lib/x86_64-linux-gnu

if [ ! -x "$bench" ]; then
  echo "no $bench: build with -DZANDREL_BENCH=ON first" >&2
  exit 1
fi
command -v jq >/dev/null || { echo "jq is needed to read the benchmark output" >&2; exit 1; }
pin=()
if [ -n "$cpus" ]; then
  command -v taskset >/dev/null || { echo "taskset is needed for a cpu list" >&2; exit 1; }
  pin=(taskset -c "$cpus")
fi

# name, library to preload ("" for none), benchmark filter
configs=("zod_alloc||^BM_ZodAlloc(/|$)" "glibc||^BM_Malloc(/|$)")
for peer in "tcmalloc:libtcmalloc_minimal.so.4" "jemalloc:libjemalloc.so.2" "mimalloc:libmimalloc.so.2"; do
  name=${peer%%:*}
  lib=$libdir/${peer#*:}
  if [ -e "$lib" ]; then
    configs+=("$name|$lib|^BM_Malloc(/|$)")
  else
    echo "note: $lib not found, $name skipped" >&2
  fi
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for ((r = 1; r <= rounds; r++)); do
  # Each round starts with another allocator, so that no allocator always
  # runs first or last (after the machine has warmed up or been loaded).
  n=${#configs[@]}
  for ((k = 0; k < n; k++)); do
    IFS='|' read -r name lib filter <<<"${configs[(k + r) % n]}"
    LD_PRELOAD=$lib "${pin[@]}" "$bench" --benchmark_filter="$filter" --benchmark_min_time="$min_time" \
      --benchmark_format=json 2>/dev/null |
      jq -r --arg n "$name" '.benchmarks[] |
        [$n, (if (.name | test("threads:")) then 4 else 1 end), (.items_per_second / 1e6)] | @tsv' \
        >>"$out/all.tsv"
  done
  echo "round $r of $rounds done" >&2
done

# Median per allocator and thread count, then the table.
sort -k1,1 -k2,2n -k3,3g "$out/all.tsv" | awk -F'\t' '
  { key = $1 "\t" $2; v[key, ++n[key]] = $3 }
  END {
    for (key in n) {
      c = n[key]
      m = (c % 2) ? v[key, (c + 1) / 2] : (v[key, c / 2] + v[key, c / 2 + 1]) / 2
      print key "\t" m
    }
  }' >"$out/median.tsv"

get() { awk -F'\t' -v n="$1" -v t="$2" '$1 == n && $2 == t { print $3 }' "$out/median.tsv"; }
z1=$(get zod_alloc 1)
z4=$(get zod_alloc 4)
printf '\nM alloc+free pairs/s, median of %d rounds (zandrel_bench BM_ZodAlloc, BM_Malloc)%s\n' \
  "$rounds" "${cpus:+, on cpus $cpus}"
printf '%-10s %10s %10s %12s %12s\n' allocator "1 thread" "4 threads" "zod/x 1T" "zod/x 4T"
for cfg in "${configs[@]}"; do
  name=${cfg%%|*}
  a=$(get "$name" 1)
  b=$(get "$name" 4)
  awk -v n="$name" -v a="$a" -v b="$b" -v z1="$z1" -v z4="$z4" 'BEGIN {
    printf "%-10s %10.1f %10.1f %12.2f %12.2f\n", n, a, b, z1 / a, z4 / b }'
done
