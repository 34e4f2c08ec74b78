#!/usr/bin/env bash
# Line coverage of src/ reached by what the fuzz targets start from: the
# committed corpus fuzz/corpus/<target> and the generated seeds. Builds the
# libFuzzer targets with clang-14 source-based coverage in BUILD_DIR, runs
# each target once over every input, merges the profiles and prints, per
# folder of src/, the lines covered.
#
#   scripts/fuzz-coverage.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-fuzz-cov}
targets=(parameters_reader atdb_bytes atdb_records run_entry atomic_data_resolution)
coverage_flags="-fprofile-instr-generate -fcoverage-mapping"

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOVIRA_BUILD_FUZZ=ON -DOVIRA_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS="$coverage_flags" -DCMAKE_CXX_FLAGS="$coverage_flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate -DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target fuzz_seed_maker "${targets[@]/#/fuzz_}"

seeds="$build_dir/fuzz-seeds"
rm -rf "$seeds"
LLVM_PROFILE_FILE=/dev/null "$build_dir/fuzz/fuzz_seed_maker" "$seeds"

profiles="$build_dir/coverage-profiles"
# The shared library first (fuzz_run_entry reaches the library through it),
# then every target's executable.
rm -rf "$profiles"
mkdir -p "$profiles"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
objects=("$build_dir/src/libovira_final_recompute.so")
for target in "${targets[@]}"; do
  binary="$build_dir/fuzz/fuzz_$target"
  objects+=(-object "$binary")
  # -runs=0: execute every corpus input once, no fuzzing.
  LLVM_PROFILE_FILE="$profiles/$target-%p.profraw" "$binary" -runs=0 -rss_limit_mb=2048 -timeout=60 \
    "fuzz/corpus/$target" "$seeds/$target" >"$profiles/$target.log" 2>&1 ||
    { echo "fuzz_$target failed on its corpus (log: $profiles/$target.log)"; exit 1; }
done
llvm-profdata-14 merge -sparse "$profiles"/*.profraw -o "$profiles/merged.profdata"
llvm-cov-14 export -summary-only -instr-profile "$profiles/merged.profdata" "${objects[@]}" "$PWD/src" \
  >"$profiles/summary.json"
/usr/bin/python3 - "$profiles/summary.json" "$PWD/src/" <<'PY'
import collections, json, os, sys
summary, root = json.load(open(sys.argv[1])), sys.argv[2]
folders = collections.OrderedDict()
for data in summary["data"]:
    for f in data["files"]:
        # Relative to the build directory when ccache's base_dir rewrote the paths.
        name = os.path.normpath(f["filename"])
        if not name.startswith(root):
            continue
        folder = "src/" + "/".join(name[len(root):].split("/")[:-1])
        lines = f["summary"]["lines"]
        total = folders.setdefault(folder, [0, 0])
        total[0] += lines["covered"]
        total[1] += lines["count"]
print(f"{'folder':45} {'lines':>13} {'covered':>8}")
covered = count = 0
for folder in sorted(folders):
    c, n = folders[folder]
    covered, count = covered + c, count + n
    print(f"{folder:45} {c:6}/{n:<6} {100.0 * c / max(n, 1):7.1f}%")
print(f"{'src/ total':45} {covered:6}/{count:<6} {100.0 * covered / max(count, 1):7.1f}%")
PY
