#!/bin/sh
# make bench: the benchmark twice, each pairing linked the same way: the
# default build (C library shared) against the floor linked dynamically, and
# the static build (DROPNOTE_STATIC) against the floor linked statically.
set -e
command -v strace >/dev/null || { apt-get update -q && apt-get install -y -q strace; }
echo "machine: $(nproc) cores, $(uname -sr), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
for linking in dynamic static; do
  BUILD=${BENCH_BUILD:-build/bench}-$linking
  STATIC=OFF FLOOR=dropnote-floor-dynamic
  [ "$linking" = static ] && STATIC=ON FLOOR=dropnote-floor
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DDROPNOTE_TESTS=OFF -DDROPNOTE_BENCH=ON \
    -DDROPNOTE_STATIC=$STATIC $BENCH_FLAGS >/dev/null
  cmake --build "$BUILD" -j "$(nproc)" >/dev/null
  BUILD=$(cd "$BUILD" && pwd)
  echo "== $linking: dropnote and the floor both linked $linking"
  "$BUILD/dropnote-bench" "$BUILD/dropnote" "$BUILD/$FLOOR" "${TMPDIR:-/tmp}/dropnote-bench"
done
