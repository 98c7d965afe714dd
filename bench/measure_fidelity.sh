#!/usr/bin/env bash
# Builds and runs bench/measure_fidelity inside the DNS lab's network namespace, after installing
# dig (bind9-dnsutils) and dnsping (dnsdiag) when they are missing. Optimised build in build/bench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTRIX_BENCH_BUILD:-$root/build/bench}

missing=()
command -v dig >/dev/null || missing+=(bind9-dnsutils)
command -v dnsping >/dev/null || missing+=(dnsdiag)
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRIX_TESTS=ON >/dev/null
cmake --build "$build" --target measure_fidelity -j2

# As root, run at a real-time priority so that other load on the machine does not decide the figures.
run=()
if [ "$(id -u)" -eq 0 ] && command -v chrt >/dev/null; then
    run=(chrt -f 20)
fi
exec "${run[@]}" "$root/tests/fixtures/netns_run" "$build/bench/measure_fidelity"
