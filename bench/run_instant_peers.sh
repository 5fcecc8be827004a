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
build=${1:-$root/build}
records=${2:-1000000}
bench="$build/zandrel_bench"

if [ ! -x "$bench" ]; then
  echo "no $bench: build with -DZANDREL_BENCH=ON first" >&2
  exit 1
fi
export INSTANT_BASE_BENCH_RECORDS=$records
filter='^BM_ServedBase'

# The PostgreSQL tools: on the path, else Debian's versioned directory.
pgbin=""
if command -v initdb >/dev/null && command -v pg_ctl >/dev/null; then
  pgbin=$(dirname "$(command -v initdb)")
else
  for d in /usr/lib/postgresql/*/bin; do
    [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ] && pgbin=$d
  done
fi
sharedir=$(command -v pg_config >/dev/null && pg_config --sharedir || true)
if [ -z "$pgbin" ]; then
  echo "note: PostgreSQL (initdb, pg_ctl) not found, pg_trgm skipped" >&2
  exec "$bench" --benchmark_filter="$filter"
fi
if [ -n "$sharedir" ] && [ ! -e "$sharedir/extension/pg_trgm.control" ]; then
  echo "note: pg_trgm extension not installed, pg_trgm skipped" >&2
  exec "$bench" --benchmark_filter="$filter"
fi

# Runs a command as the server's owner: postgres when we are root.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    if command -v runuser >/dev/null; then
      runuser -u postgres -- "$@"
    else
      su postgres -s /bin/sh -c "$(printf '%q ' "$@")"
    fi
  else
    "$@"
  fi
}

dir=$(mktemp -d /tmp/instant_pg_XXXXXX)
[ "$(id -u)" -eq 0 ] && chown postgres "$dir"
data=$dir/data
started=0
cleanup() {
  if [ "$started" -eq 1 ]; then
    as_owner "$pgbin/pg_ctl" -D "$data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

as_owner "$pgbin/initdb" -D "$data" -U postgres --auth=trust --no-sync >"$dir/initdb.log" 2>&1 || {
  cat "$dir/initdb.log" >&2
  echo "note: initdb failed, pg_trgm skipped" >&2
  "$bench" --benchmark_filter='^BM_ServedBase(Diffs|FindNew|Rebuild|Reader|Ratios)'
  exit 0
}
as_owner "$pgbin/pg_ctl" -D "$data" -w -l "$dir/server.log" \
  -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=off -c synchronous_commit=off" \
  start >/dev/null
started=1

INSTANT_PG_SOCKET=$dir "$bench" --benchmark_filter="$filter"
