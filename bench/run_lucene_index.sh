#!/usr/bin/env bash
# Compares the build of the session benchmark's person base with Lucene's
# indexing of the same records in one run.
#
# zandrel_bench's BM_RecordBuild builds the base (seven fields and their
# methods) with 1, 2, 4 and 8 build workers; BM_RecordBuildLucene runs the
# peer bench/lucene_index_peer/LuceneIndexPeer.java, compiled here against
# the installed Lucene core jar into a temporary directory, over the record
# file the benchmark writes there (RECORD_BUILD_DUMP_DIR), and reports its
# indexing time, index size and JVM peak beside our build's ratio to it.
#
# Usage: bench/run_lucene_index.sh [build-dir] [records]
# (records defaults to 1,000,000). Installs nothing: without java, javac or
# the Lucene core jar the peer is skipped with a note and only our builds run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/bench_script.sh"
bench_records_setup RECORD_BUILD_BENCH_RECORDS "$@"

work=$(mktemp -d /tmp/zandrel_lucene_index_XXXXXX)
trap 'rm -rf "$work"' EXIT

. "$root/bench/lucene_peer.sh"
filter='^BM_RecordBuild/'
if compile_lucene_peer "$root/bench/lucene_index_peer/LuceneIndexPeer.java" "$work/classes"; then
  mkdir -p "$work/dump"
  export RECORD_BUILD_DUMP_DIR="$work/dump"
  export RECORD_BUILD_LUCENE_PEER="java -Xmx4g -cp $LUCENE_PEER_CP LuceneIndexPeer"
  filter='^BM_RecordBuild'
fi
"$bench" --benchmark_filter="$filter"
