#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (ASan + UBSan) in BUILD_DIR,
# writes the seed corpora and runs every target for SECONDS seconds with a
# 2 GiB RSS limit and a 10 s per-input timeout, starting from the committed
# corpus fuzz/corpus/<target> and the seeds. The run works on a copy in
# BUILD_DIR/fuzz-corpus/<target> (the committed corpus is never modified);
# a crashing input goes to BUILD_DIR/fuzz-artifacts and fails the script.
#
#   scripts/fuzz-smoke.sh [BUILD_DIR] [SECONDS]
#
# CMAKE_FLAGS in the environment are passed on to the configure step.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-fuzz}
seconds=${2:-60}
targets=(parameters_reader atdb_bytes atdb_records run_entry batch_entry atomic_data_resolution)

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOVIRA_BUILD_FUZZ=ON -DOVIRA_BUILD_TESTS=OFF ${CMAKE_FLAGS:-} >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target fuzz_seed_maker "${targets[@]/#/fuzz_}"

seeds="$build_dir/fuzz-seeds"
rm -rf "$seeds"
"$build_dir/fuzz/fuzz_seed_maker" "$seeds"

# cfitsio asks calloc for absurd sizes while parsing some corrupt headers and
# handles the null return itself: let the allocator return null there (a
# real allocation above the RSS limit is still reported by libFuzzer).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build_dir/fuzz-artifacts" "$build_dir/fuzz-logs"
failed=0
for target in "${targets[@]}"; do
  corpus="$build_dir/fuzz-corpus/$target"
  log="$build_dir/fuzz-logs/$target.log"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  if [[ -d "fuzz/corpus/$target" ]]; then cp -r "fuzz/corpus/$target/." "$corpus/"; fi
  if "$build_dir/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$build_dir/fuzz-artifacts/$target-" \
      "$corpus" "$seeds/$target" >"$log" 2>&1; then
    runs=$(grep -a -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz_$target: ok, $runs executions in ${seconds} s"
  else
    echo "fuzz_$target: FAILED (log: $log)"
    # The finding with its stack, from the first report line on.
    awk '/escaped exception|ERROR:|runtime error:/ { found = 1 } found' "$log" | head -n 80 || true
    failed=1
  fi
done
exit "$failed"
