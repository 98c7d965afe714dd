#!/usr/bin/env bash
# Builds and runs bench/route_failover (needs v2ray, installed by scripts/setup). Optimised build in
# build/bench. Arguments go to the benchmark (--healthy-seconds N shortens the 10-minute healthy run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTRIX_BENCH_BUILD:-$root/build/bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRIX_TESTS=ON >/dev/null
cmake --build "$build" --target route_failover -j2
exec "$build/bench/route_failover" "$@"
