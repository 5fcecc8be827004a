#!/usr/bin/env bash
# Compares the instant updates of a served base with PostgreSQL's pg_trgm in
# one run.
#
# zandrel_bench's BM_ServedBase* benchmarks time diffs per second (a
# snapshot per diff and per 1,000 diffs), the time until 10,000 new records
# are found against rebuilding the base, and a reader's field search without
# and under a writer process; BM_ServedBasePgTrgm* time the same rows
# inserted into a table with a pg_trgm GIN index per field and the same
# searches under the same inserts; BM_ServedBaseRatios prints the ratios.
# For pg_trgm this script makes a private server: initdb into a fresh temporary directory (as user
# postgres when run as root), started with listen_addresses='' (no TCP), its
# socket in that directory and fsync=off, hands the socket directory to the
# benchmark in INSTANT_PG_SOCKET, and stops and removes the server on every
# way out.
#
# Usage: bench/run_instant_peers.sh [build-dir] [records]
# (records defaults to 1,000,000; the benchmark's own default is smaller).
# Installs nothing: without PostgreSQL's initdb/pg_ctl or the pg_trgm
# extension the pg_trgm benchmarks are skipped with a note.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/bench_script.sh"
bench_records_setup INSTANT_BASE_BENCH_RECORDS "$@"

. "$root/bench/pg_peer.sh"
run_with_private_pg "$bench" '^BM_ServedBase' '^BM_ServedBase(Diffs|FindNew|Rebuild|Reader|Ratios)' INSTANT_PG_SOCKET
