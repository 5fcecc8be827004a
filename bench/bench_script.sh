# Sourced by the benchmark scripts that take [build-dir] [records].
#
# bench_records_setup VAR [build-dir] [records]
#   Sets `bench` to the build's zandrel_bench (build-dir defaults to the
#   repository's build) and exports VAR as the record count (1,000,000 by
#   default); ends the script when the benchmark program is missing.
bench_records_setup() {
  local var=$1
  bench="${2:-$root/build}/zandrel_bench"
  if [ ! -x "$bench" ]; then
    echo "no $bench: build with -DZANDREL_BENCH=ON first" >&2
    exit 1
  fi
  export "$var=${3:-1000000}"
}
