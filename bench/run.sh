#!/usr/bin/env bash
# Generates the synthetic benchmark databases when missing and runs atdb-bench
# on them, then times the JSON dump and the lint of the 1M databases.
# Usage: bench/run.sh BUILD_DIR [--repeat K]
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR [--repeat K]}
shift
data="$build/bench-data"
tool="$build/tools/ovira-atdb"
mkdir -p "$data"

make_db() {  # name records layout
  local file="$data/$1.fits"
  if [[ ! -s "$file" ]]; then
    "$tool" synth --out "$file.tmp" --records "$2" --seed 1 --layout "$3"
    mv "$file.tmp" "$file"
  fi
}

make_db synth-250k 250000 fixed
make_db synth-250k-varlen 250000 varlen
make_db synth-1M 1000000 fixed
make_db synth-1M-varlen 1000000 varlen
make_db synth-4M 4000000 fixed
make_db synth-4M-varlen 4000000 varlen

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(free -g | awk '/Mem:/ {print $2}') GiB"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
"$build/bench/atdb-bench" "$@" \
  "synth-250k=$data/synth-250k.fits" \
  "synth-250k-varlen=$data/synth-250k-varlen.fits" \
  "synth-1M=$data/synth-1M.fits" \
  "synth-1M-varlen=$data/synth-1M-varlen.fits" \
  "synth-4M=$data/synth-4M.fits" \
  "synth-4M-varlen=$data/synth-4M-varlen.fits"

# The JSON dump: its own time and rate (the tool's "json dump" line) and the
# peak of the whole command next to that of the lowering alone, one thread.
params="$data/all-elements.json"
/usr/bin/python3 -c 'import json; print(json.dumps({"physical_abundances": [1e-4] * 30}))' >"$params"
echo
echo "JSON dump (lower --json to /dev/null, one thread), load $(cut -d' ' -f1-3 /proc/loadavg):"
for name in synth-1M synth-1M-varlen; do
  for round in 1 2 3; do
    peak_lower=$( { OVIRA_THREADS=1 /usr/bin/time -f '%M' "$tool" lower "$data/$name.fits" --params "$params" -q \
                      >/dev/null; } 2>&1 | tail -1)
    report=$( { OVIRA_THREADS=1 /usr/bin/time -f 'peak %M KiB' "$tool" lower "$data/$name.fits" --params "$params" \
                  --json --timings >/dev/null; } 2>&1)
    echo "$name run $round: $(grep '^json dump' <<<"$report" | sed 's/  */ /g'); $(grep '^peak' <<<"$report")," \
         "lowering alone peak $peak_lower KiB"
  done
done

# Lint: one pass of every rule over the 1M databases against one lowering
# with every element active, both on one thread; wall time and peak.
echo
echo "lint against the lowering (one thread), load $(cut -d' ' -f1-3 /proc/loadavg):"
for name in synth-1M synth-1M-varlen; do
  for round in 1 2 3; do
    lowering=$( { OVIRA_THREADS=1 /usr/bin/time -f '%e s, peak %M KiB' "$tool" lower "$data/$name.fits" \
                    --params "$params" -q >/dev/null || true; } 2>&1 | tail -1)
    lint=$( { /usr/bin/time -f '%e s, peak %M KiB' "$tool" lint "$data/$name.fits" --max 100 >/dev/null || true; } \
              2>&1 | tail -1)
    echo "$name run $round: lint $lint; lowering $lowering"
  done
done

# Grids: a zone with a prepared program against the plain run and the
# solver's own part, then the Python runner's zones per second.
echo
echo "Prepared programs, load $(cut -d' ' -f1-3 /proc/loadavg):"
OVIRA_THREADS=1 "$build/bench/grid-bench" --zones 200 --plain 5 \
  "synth-250k=$data/synth-250k.fits:five" "synth-1M=$data/synth-1M.fits:all"
echo
echo "Python's batch call against the library's prepared run, load $(cut -d' ' -f1-3 /proc/loadavg):"
OVIRA_FINAL_RECOMPUTE_LIBRARY="$build/src/libovira_final_recompute.so" OVIRA_THREADS=1 \
  /usr/bin/python3 "$(dirname "$0")/batch_bench.py" "$data/synth-250k.fits" --grid-bench "$build/bench/grid-bench" \
  --zones 2560 --batch 256 --rounds 3
echo
OVIRA_FINAL_RECOMPUTE_LIBRARY="$build/src/libovira_final_recompute.so" OVIRA_THREADS=1 \
  /usr/bin/python3 "$(dirname "$0")/grid_throughput.py" "$data/synth-250k.fits" --zones 4000 --rounds 3
echo
echo "A Dask worker's peak over grids of 4 000 and 40 000 zones, load $(cut -d' ' -f1-3 /proc/loadavg):"
OVIRA_FINAL_RECOMPUTE_LIBRARY="$build/src/libovira_final_recompute.so" OVIRA_THREADS=1 \
  /usr/bin/python3 "$(dirname "$0")/worker_memory.py" "$data/synth-250k.fits" --zones 4000 40000

# Program images: opening one against preparing the program (1M records, all
# 30 elements), then the summed memory of eight workers running one image.
echo
echo "Program images, load $(cut -d' ' -f1-3 /proc/loadavg):"
OVIRA_THREADS=1 "$build/bench/image-bench" compare "$data/synth-1M.fits" "$data/synth-1M-all.program" --rounds 2
/usr/bin/python3 "$(dirname "$0")/image_memory.py" "$build/bench/image-bench" "$data/synth-1M-all.program" \
  --workers 8 --zones 20
