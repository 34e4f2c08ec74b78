#!/usr/bin/env bash
# Generates the synthetic benchmark databases when missing and runs atdb-bench
# on them. Usage: bench/run.sh BUILD_DIR [--repeat K]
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
make_db synth-1M 1000000 fixed
make_db synth-1M-varlen 1000000 varlen
make_db synth-4M 4000000 fixed

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(free -g | awk '/Mem:/ {print $2}') GiB"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
"$build/bench/atdb-bench" "$@" \
  "synth-250k=$data/synth-250k.fits" \
  "synth-1M=$data/synth-1M.fits" \
  "synth-1M-varlen=$data/synth-1M-varlen.fits" \
  "synth-4M=$data/synth-4M.fits"
