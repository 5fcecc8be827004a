#!/usr/bin/env bash
# Compares the flexform free-text search with Lucene and PostgreSQL's
# pg_trgm in one run.
#
# zandrel_bench's BM_Flexform* benchmarks run the same generated persons and
# free texts through the flexform (1 and 8 parts), the fixed form over the
# known split, pg_trgm and the Lucene peer, and BM_FlexformTargets turns the
# figures into ratios against their targets. For pg_trgm this script makes
# a private server through bench/pg_peer.sh (fresh temporary directory, no
# TCP, fsync=off, stopped and removed on every way out) and hands its socket
# directory over in FLEXFORM_PG_SOCKET. For Lucene it compiles
# bench/flexform_lucene_peer/FlexformLucenePeer.java against the installed
# Lucene core jar into a temporary directory, asks the benchmark to write
# its persons and texts there (FLEXFORM_DUMP_DIR) and names the peer's
# command in FLEXFORM_LUCENE_PEER; the benchmark runs it over those files.
#
# Usage: bench/run_flexform_peers.sh [build-dir] [records]
# (records defaults to 1,000,000). Installs nothing: a peer whose tools are
# missing (PostgreSQL's initdb/pg_ctl or pg_trgm; java, javac or the Lucene
# core jar) is skipped with a note, and its ratios are left out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/bench_script.sh"
bench_records_setup FLEXFORM_BENCH_RECORDS "$@"

work=$(mktemp -d /tmp/zandrel_flexform_XXXXXX)
trap 'rm -rf "$work"' EXIT

. "$root/bench/lucene_peer.sh"
if compile_lucene_peer "$root/bench/flexform_lucene_peer/FlexformLucenePeer.java" "$work/classes"; then
  mkdir -p "$work/dump"
  export FLEXFORM_DUMP_DIR="$work/dump"
  export FLEXFORM_LUCENE_PEER="java -Xmx4g -cp $LUCENE_PEER_CP FlexformLucenePeer"
fi

# In a subshell: pg_peer.sh sets its own exit trap, which must not replace
# the one that removes the work directory.
(
  . "$root/bench/pg_peer.sh"
  run_with_private_pg "$bench" '^BM_Flexform' '^BM_Flexform(/|FixedForm|Lucene|Targets)' FLEXFORM_PG_SOCKET
)
