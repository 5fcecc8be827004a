#!/usr/bin/env bash
# Java DastSession.search against the same searches from C++ in one run
# (bench/java_search): generated persons built and saved once into a cache
# directory with the session file and queries of bench/session_bench.cpp,
# then one Java process loads the base, configures a Java session and a C++
# session on the same kernel base, and times each query through both, taking
# turns. Prints p50/p99 of both sides and the ratios Java / C++.
#
# Usage: bench/run_java_search_bench.sh [--quick] [build-dir] [rounds]
#   --quick: 100,000 persons instead of 1,000,000.
# The build directory needs jie.jar, libzandrel.so, java_search_prepare and
# libjava_search_bench.so (ZANDREL_BENCH=ON). The cache is kept in
# ${TMPDIR:-/tmp}/zandrel_java_search_<persons>. Without a JDK (java and
# javac, from JAVA_HOME or the PATH) the benchmark is skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
persons=1000000
if [ "${1:-}" = "--quick" ]; then
  persons=100000
  shift
fi
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-3}
queries=400

java=java javac=javac
if [ -n "${JAVA_HOME:-}" ]; then
  java=$JAVA_HOME/bin/java javac=$JAVA_HOME/bin/javac
fi
if ! command -v "$java" >/dev/null 2>&1 || ! command -v "$javac" >/dev/null 2>&1; then
  echo "no Java development kit (java, javac): Java search benchmark skipped"
  exit 0
fi
for f in jie.jar libzandrel.so java_search_prepare libjava_search_bench.so; do
  if [ ! -e "$build/$f" ]; then
    echo "no $build/$f: build zandrel, jie, java_search_prepare and java_search_bench first" >&2
    exit 1
  fi
done

# A base saved by another build of the library may not load: the cache is
# remade when the preparing program changes.
cache=${TMPDIR:-/tmp}/zandrel_java_search_$persons
key="$persons $queries $(stat -c %Y "$build/java_search_prepare")"
if [ "$(cat "$cache/stamp" 2>/dev/null)" != "$persons $queries" ] ||
   [ "$(cat "$cache/key" 2>/dev/null)" != "$key" ]; then
  echo "building $persons persons into $cache"
  rm -rf "$cache"
  mkdir -p "$cache"
  "$build/java_search_prepare" "$cache" "$persons" "$queries"
  echo "$key" > "$cache/key"
fi

classes=$(mktemp -d)
trap 'rm -rf "$classes"' EXIT
"$javac" -Xlint:all -d "$classes" -cp "$build/jie.jar" "$root/bench/java_search/JavaSearchBench.java"
"$java" -Djava.library.path="$build" -cp "$build/jie.jar:$classes" JavaSearchBench "$cache" "$rounds"
