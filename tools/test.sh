#!/usr/bin/env bash
# Runs the test suite of a build made by tools/build.sh.
# Usage: tools/test.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
ctest --test-dir "$build" --no-tests=error --output-on-failure -j "$(nproc)"
