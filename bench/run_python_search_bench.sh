#!/usr/bin/env bash
# Last measured (2026-12-16, RelWithDebInfo, shared 8-core machine, load 2-3):
#   1,000,000 persons, 400 queries x 3 rounds: Python p50 33.35 ms p99 106.3 ms,
#   C++ p50 34.01 ms p99 118.0 ms; Python / C++ p50 0.981, p99 0.901; answers
#   differing 0 (three runs: p50 ratio 0.981-0.996, p99 0.901-0.980).
#   --quick (100,000): p50 7.24 / 7.24 ms, p99 19.1 / 19.6 ms, ratio 0.999 / 0.972.
#   --peer (100,000 persons, 100 queries): recall@1 ours 1.00, thefuzz 0.50;
#   p50 ours 6.91 ms, thefuzz 2825 ms (p99 12.7 / 7767 ms); ours / thefuzz
#   0.0024.
#
# Python DastSession.search against the same searches from C++ in one run
# (bench/python_search): the generated persons, session file and queries of
# the Java search benchmark (java_search_prepare, same cache directory), then
# one Python process loads the base through dizav, takes a session from a
# session manager configured with the saved session text, and times each
# query through it and through a C++ session on the same kernel base (the
# bench-only module python_search_twin), taking turns. Prints p50/p99 of
# both sides and the ratios Python / C++ (target 1.1 or less).
#
# With --peer instead: our Python search against thefuzz (Debian's
# python3-thefuzz with python3-levenshtein, process.extract, limit 1, default
# scorer) over the concatenated records of 100,000 generated persons, 100
# queries with typos: recall@1 and p50 of both (targets: our recall@1 at
# least thefuzz's, our p50 at most 0.01 of thefuzz's). thefuzz needs about
# ten seconds a query; ZANDREL_PEER_JOBS runs that many side by side.
#
# Usage: bench/run_python_search_bench.sh [--quick] [--peer] [build-dir] [rounds]
#   --quick: 100,000 persons instead of 1,000,000 (session comparison).
# The build directory needs libzandrel.so with dizav, java_search_prepare
# and python_search/python_search_twin (ZANDREL_BENCH=ON).
# Caches: ${TMPDIR:-/tmp}/zandrel_java_search_<persons> (shared with the Java
# benchmark) and ${TMPDIR:-/tmp}/zandrel_python_peer_100000. A complete cache
# made by another build is tried first and made anew when its base does not
# load. Python is Debian's /usr/bin/python3 (ZANDREL_PYTHON overrides); without
# it or without dizav the benchmark is skipped, without thefuzz the peer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
persons=1000000
peer=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) persons=100000; shift ;;
    --peer) peer=1; shift ;;
    *) break ;;
  esac
done
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-3}
queries=400

python=${ZANDREL_PYTHON:-}
if [ -z "$python" ]; then
  if [ -x /usr/bin/python3 ]; then python=/usr/bin/python3; else python=python3; fi
fi
if ! command -v "$python" >/dev/null 2>&1; then
  echo "no python3: Python search benchmark skipped"
  exit 0
fi
export PYTHONPATH="$build:$build/python_search:$root/bench/python_search${PYTHONPATH:+:$PYTHONPATH}"
export PYTHONDONTWRITEBYTECODE=1
if ! "$python" -c "import dizav" >/dev/null 2>&1; then
  echo "no dizav for $python in $build: Python search benchmark skipped"
  exit 0
fi
if [ ! -x "$build/java_search_prepare" ]; then
  echo "no $build/java_search_prepare: build zandrel with ZANDREL_BENCH=ON first" >&2
  exit 1
fi
if ! ls "$build"/python_search/python_search_twin*.so >/dev/null 2>&1; then
  echo "no $build/python_search/python_search_twin: build it with ZANDREL_BENCH=ON first" >&2
  exit 1
fi

# prepare <what> <dir> <persons> <queries>: a cache made anew; <what> is
# "peer" for the peer's files too, else "session".
prepare() {
  echo "building $3 persons into $2"
  rm -rf "$2"
  mkdir -p "$2"
  if [ "$1" = peer ]; then
    "$build/java_search_prepare" "$2" "$3" "$4" peer
  else
    "$build/java_search_prepare" "$2" "$3" "$4"
  fi
  echo "$3 $4 $(stat -c %Y "$build/java_search_prepare")" > "$2/key"
}

# run <what> <dir> <persons> <queries> <command...>: the command on the
# cache, the cache made anew first when incomplete or when its base does not
# load (exit status 3).
run() {
  local what=$1 dir=$2 n=$3 q=$4 status=0
  shift 4
  if [ "$(cat "$dir/stamp" 2>/dev/null)" != "$n $q" ]; then
    prepare "$what" "$dir" "$n" "$q"
  fi
  "$@" || status=$?
  if [ $status -eq 3 ]; then
    prepare "$what" "$dir" "$n" "$q"
    status=0
    "$@" || status=$?
  fi
  return $status
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
if [ $peer -eq 1 ]; then
  if ! "$python" -c "import thefuzz.process" >/dev/null 2>&1; then
    echo "no thefuzz for $python (python3-thefuzz, python3-levenshtein): peer comparison skipped"
    exit 0
  fi
  cache=${TMPDIR:-/tmp}/zandrel_python_peer_100000
  run peer "$cache" 100000 100 \
    "$python" "$root/bench/python_search/thefuzz_peer.py" "$cache" "${ZANDREL_PEER_JOBS:-1}"
else
  cache=${TMPDIR:-/tmp}/zandrel_java_search_$persons
  run session "$cache" "$persons" "$queries" \
    "$python" "$root/bench/python_search/python_search_bench.py" "$cache" "$rounds"
fi
