#!/usr/bin/env bash
# Compares the one-thread session search of this build with that of another
# commit, on the same generated persons: the two benchmark programs run in
# turn, round after round, so that a change of the machine's load between
# them shows as spread between rounds, not as a ratio.
#
# OTHER is a commit (its zandrel_bench is built in a temporary worktree,
# through ccache when installed) or the path of a zandrel_bench already
# built. Each round runs both programs once over the lowest qualities 150,
# 160 and 170 (the other first in odd rounds, this build first in even
# ones) and prints their medians and the ratio this / other; the last lines
# give each quality's median ratio over the rounds. BENCH_CPUS (say "2-9")
# pins both programs to the same cores.
#
# Usage: bench/run_session_versus.sh OTHER [build-dir] [rounds]
# (rounds defaults to 3). Needs git and, for a commit, cmake and ninja.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ]; then
  echo "usage: $0 OTHER [build-dir] [rounds]" >&2
  exit 2
fi
other=$1
. "$root/bench/bench_script.sh"
bench_records_setup SESSION_BENCH_RECORDS "${2:-}"
rounds=${3:-3}

work=$(mktemp -d /tmp/zandrel_versus_XXXXXX)
cleanup() {
  if [ -d "$work/src" ]; then git -C "$root" worktree remove --force "$work/src" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ -x "$other" ] && [ ! -d "$other" ]; then
  other_bench=$other
else
  git -C "$root" worktree add --detach "$work/src" "$other" >/dev/null
  launcher=()
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  if ! cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANDREL_BENCH=ON \
    "${launcher[@]}" >"$work/build.log" 2>&1 ||
    ! cmake --build "$work/build" --target zandrel_bench -j "$(nproc)" >>"$work/build.log" 2>&1; then
    tail -n 20 "$work/build.log" >&2
    echo "$other: its benchmark program did not build" >&2
    exit 1
  fi
  other_bench=$work/build/zandrel_bench
fi

pin=()
if [ -n "${BENCH_CPUS:-}" ]; then pin=(taskset -c "$BENCH_CPUS"); fi
# Older programs name the one-part search without its parts argument.
filter='^BM_SessionSearch/1[5-7]0/(1/)?iterations'

# "quality median" lines of one program's run.
medians() {
  "${pin[@]}" "$1" --benchmark_filter="$filter" 2>/dev/null |
    sed -n 's|^BM_SessionSearch/\([0-9]*\)/.* median_ms=\([0-9.]*\).*|\1 \2|p' >"$2" || true
  if [ ! -s "$2" ]; then
    echo "$1 reported no session search medians" >&2
    exit 1
  fi
}

: >"$work/ratios"
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2 == 1)); then
    medians "$other_bench" "$work/other"
    medians "$bench" "$work/this"
  else
    medians "$bench" "$work/this"
    medians "$other_bench" "$work/other"
  fi
  join "$work/this" "$work/other" | awk -v r="$r" -v out="$work/ratios" '{
    ratio = sprintf("%.3f", $2 / $3)
    printf "round %d quality %s: this %s ms, other %s ms, ratio %s\n", r, $1, $2, $3, ratio
    print $1, ratio >>out
  }'
done
sort -k1,1n -k2,2n "$work/ratios" | awk '
  { v[$1] = v[$1] " " $2; n[$1]++ }
  END {
    for (q in n) {
      m = split(substr(v[q], 2), a, " ")
      med = m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
      printf "quality %s: median ratio %.3f over %d rounds\n", q, med, m
    }
  }' | sort
