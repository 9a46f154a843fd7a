#!/bin/sh
# Builds the fuzz targets with clang (ASan and UBSan) and runs each for
# SECONDS seconds (default 30) from the seed corpora; any broken invariant or
# sanitizer report fails the run. Longer runs: sh fuzz/run.sh 3600.
set -e
SECONDS_EACH=${1:-30}
BUILD=${FUZZ_BUILD:-build/fuzz}
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDROPNOTE_FUZZ=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)" >/dev/null
CORPUS="$BUILD/corpus"
"$BUILD/fuzz/fuzz_seeds" "$CORPUS"
for target in fuzz_config fuzz_boards fuzz_base fuzz_body fuzz_args; do
  mkdir -p "$CORPUS/$target" fuzz/regressions/$target
  echo "== $target for $SECONDS_EACH s"
  "$BUILD/fuzz/$target" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2048 \
    -max_len=70000 -print_final_stats=1 -artifact_prefix="$BUILD/$target-" \
    "$CORPUS/$target" fuzz/regressions/$target 2>&1 | grep -E "^(stat::number_of_executed_units|stat::new_units_added|==|SUMMARY|invariant)" || true
  # A crash leaves an artifact: the run fails.
  if ls "$BUILD/$target-"* >/dev/null 2>&1; then
    echo "$target found a failure:"; ls "$BUILD/$target-"*; exit 1
  fi
done
