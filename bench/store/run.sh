#!/usr/bin/env bash
# Measures the store's round trips: starts a throwaway MariaDB server, runs bench_store against
# it, stops the server. Usage: bench/store/run.sh [BUILD_DIR] [ROUNDS]   (default: build 2000)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-2000}
bench="$build/bench/store/bench_store"
[ -x "$bench" ] || { echo "run.sh: build $bench first (cmake --build $build)" >&2; exit 1; }
rig="$root/tests/support/mariadb/mariadb-rig"
dir="$build/bench-mariadb-rig"
trap '"$rig" stop "$dir"' EXIT
"$rig" start "$dir" >/dev/null
MARIADB_RIG_DIR="$dir" "$bench" "$rounds"
