#!/usr/bin/env bash
# Installs the Debian packages the build needs (when missing) and builds.
# Usage: tools/build.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true

packages=(g++ cmake ninja-build ccache pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcrypto++-dev libstemmer-dev libxml2-dev libpcre3-dev libsqlite3-dev libroaring-dev unixodbc-dev libsqliteodbc nlohmann-json3-dev python3-jmespath tcl8.6-dev tcl8.6 tcl-thread wamerican default-jdk-headless junit4 python3-dev python3-pytest python3-thefuzz python3-levenshtein)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -G Ninja "$@"
cmake --build "$build" -j "$(nproc)"
