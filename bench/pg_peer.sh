# Sourced by the peer scripts: runs a benchmark beside a private PostgreSQL
# server.
#
# run_with_private_pg BENCH FILTER OWN_FILTER SOCKET_VAR
#   Finds PostgreSQL's tools (on the path, else Debian's versioned
#   directory), makes a server in a fresh temporary directory (initdb as user
#   postgres when run as root), starts it with listen_addresses='' (no TCP),
#   its socket in that directory, fsync=off, and runs BENCH with FILTER and
#   the socket directory in the environment variable SOCKET_VAR; the server
#   is stopped and removed on every way out. Installs nothing: without the
#   tools or the pg_trgm extension, or when initdb fails, it says so and runs
#   BENCH with OWN_FILTER (the benchmarks that need no server).
run_with_private_pg() {
  local bench=$1 filter=$2 own_filter=$3 socket_var=$4
  local pgbin="" d
  if command -v initdb >/dev/null && command -v pg_ctl >/dev/null; then
    pgbin=$(dirname "$(command -v initdb)")
  else
    for d in /usr/lib/postgresql/*/bin; do
      [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ] && pgbin=$d
    done
  fi
  local sharedir
  sharedir=$(command -v pg_config >/dev/null && pg_config --sharedir || true)
  if [ -z "$pgbin" ]; then
    echo "note: PostgreSQL (initdb, pg_ctl) not found, pg_trgm skipped" >&2
    exec "$bench" --benchmark_filter="$own_filter"
  fi
  if [ -n "$sharedir" ] && [ ! -e "$sharedir/extension/pg_trgm.control" ]; then
    echo "note: pg_trgm extension not installed, pg_trgm skipped" >&2
    exec "$bench" --benchmark_filter="$own_filter"
  fi

  PG_PEER_BIN=$pgbin
  PG_PEER_DIR=$(mktemp -d /tmp/zandrel_pg_XXXXXX)
  [ "$(id -u)" -eq 0 ] && chown postgres "$PG_PEER_DIR"
  PG_PEER_STARTED=0
  trap pg_peer_cleanup EXIT
  local data=$PG_PEER_DIR/data
  pg_peer_as_owner "$pgbin/initdb" -D "$data" -U postgres --auth=trust --no-sync \
    >"$PG_PEER_DIR/initdb.log" 2>&1 || {
    cat "$PG_PEER_DIR/initdb.log" >&2
    echo "note: initdb failed, pg_trgm skipped" >&2
    "$bench" --benchmark_filter="$own_filter"
    return 0
  }
  pg_peer_as_owner "$pgbin/pg_ctl" -D "$data" -w -l "$PG_PEER_DIR/server.log" \
    -o "-c listen_addresses='' -c unix_socket_directories='$PG_PEER_DIR' -c fsync=off -c synchronous_commit=off" \
    start >/dev/null
  PG_PEER_STARTED=1
  env "$socket_var=$PG_PEER_DIR" "$bench" --benchmark_filter="$filter"
}

# Runs a command as the server's owner: postgres when we are root.
pg_peer_as_owner() {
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

pg_peer_cleanup() {
  if [ "${PG_PEER_STARTED:-0}" -eq 1 ]; then
    pg_peer_as_owner "$PG_PEER_BIN/pg_ctl" -D "$PG_PEER_DIR/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  [ -n "${PG_PEER_DIR:-}" ] && rm -rf "$PG_PEER_DIR"
}
