#!/bin/sh
# Builds the fuzz targets with clang (ASan and UBSan) and runs each for
# SECONDS seconds (default 30) from the seed corpora and the kept regression
# inputs; any broken invariant or sanitizer report fails the run.
# Longer runs: sh fuzz/run.sh 3600. With FUZZ_SEED set (CI sets it) the
# runs are repeatable: the same seed explores the same inputs in the same
# order, so CI fails only on what a run here would find as well.
set -e
SECONDS_EACH=${1:-30}
BUILD=${FUZZ_BUILD:-build/fuzz}
SEED_FLAG=""
[ -n "$FUZZ_SEED" ] && SEED_FLAG="-seed=$FUZZ_SEED"
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDROPNOTE_FUZZ=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)" >/dev/null
CORPUS="$BUILD/corpus"
# A repeatable run starts from the seeds alone; others keep what earlier runs
# added to the corpus.
[ -n "$FUZZ_SEED" ] && rm -rf "$CORPUS"
rm -f "$BUILD"/fuzz_*-crash-* "$BUILD"/fuzz_*-leak-* "$BUILD"/fuzz_*-timeout-* "$BUILD"/fuzz_*-oom-*
"$BUILD/fuzz/fuzz_seeds" "$CORPUS"
for target in fuzz_config fuzz_boards fuzz_base fuzz_body fuzz_args fuzz_journal fuzz_repair; do
  mkdir -p "$CORPUS/$target" fuzz/regressions/$target
  echo "== $target for $SECONDS_EACH s"
  "$BUILD/fuzz/$target" $SEED_FLAG -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2048 \
    -max_len=70000 -print_final_stats=1 -artifact_prefix="$BUILD/$target-" \
    "$CORPUS/$target" fuzz/regressions/$target 2>&1 | grep -E "^(stat::number_of_executed_units|stat::new_units_added|==|SUMMARY|invariant|last run)" || true
  # A broken invariant or a sanitizer report leaves an artifact: the run fails.
  if ls "$BUILD/$target-"* >/dev/null 2>&1; then
    echo "$target found a failure:"; ls "$BUILD/$target-"*; exit 1
  fi
done
