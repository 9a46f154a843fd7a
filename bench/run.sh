#!/bin/sh
# make bench: a Release build of dropnote, the static floor program, and the
# table of the benchmark.
set -e
BUILD=${BENCH_BUILD:-build/bench}
mkdir -p "$BUILD"
command -v strace >/dev/null || { apt-get update -q && apt-get install -y -q strace; }
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DDROPNOTE_TESTS=OFF -DDROPNOTE_BENCH=ON -DDROPNOTE_STATIC=${BENCH_STATIC:-OFF} $BENCH_FLAGS >/dev/null
cmake --build "$BUILD" -j "$(nproc)" >/dev/null
echo "machine: $(nproc) cores, $(uname -sr), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
BUILD=$(cd "$BUILD" && pwd)
"$BUILD/dropnote-bench" "$BUILD/dropnote" "$BUILD/dropnote-floor" "${TMPDIR:-/tmp}/dropnote-bench"
