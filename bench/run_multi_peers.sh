#!/usr/bin/env bash
# Compares the multi-word recall with PostgreSQL's pg_trgm in one run.
#
# zandrel_bench's BM_MultiRecall* benchmarks time the index's recall, the
# records it decodes and the plain per-record scorer; BM_PgTrgm times pg_trgm
# (GIN gin_trgm_ops, '%', ORDER BY similarity DESC LIMIT 10) on the same
# records and queries. For that this script makes a private server: initdb
# into a fresh temporary directory (as user postgres when run as root),
# started with listen_addresses='' (no TCP), its socket in that directory and
# fsync=off, hands the socket directory to the benchmark in MULTI_PG_SOCKET,
# and stops and removes the server on every way out.
#
# Usage: bench/run_multi_peers.sh [build-dir] [records]
# (records defaults to 1,000,000; the benchmark's own default is smaller).
# Installs nothing: without PostgreSQL's initdb/pg_ctl or the pg_trgm
# extension the pg_trgm benchmark is skipped with a note.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/bench_script.sh"
bench_records_setup MULTI_RECALL_BENCH_RECORDS "$@"

. "$root/bench/pg_peer.sh"
run_with_private_pg "$bench" '^BM_MultiRecall|^BM_PgTrgm' '^BM_MultiRecall' MULTI_PG_SOCKET
