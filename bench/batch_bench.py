#!/usr/bin/python3
"""The cost of a zone through Python's batch call against the library's own
prepared run of one zone, on one database with five elements (H, He, C, O, Fe).

    bench/batch_bench.py ATDB --grid-bench PATH [--zones N] [--batch B] [--rounds K]

Each round times the C++ host's prepared runs (``grid-bench``, one zone per
call) and then ``PreparedProgram.run_batch`` on batches of B zones, so that
load from elsewhere falls on both; both figures are the median over chunks of
B consecutive zones of the chunk's time / B, in wall time and in the CPU time
of the calling thread (what a zone costs on a shared machine, without the
time it waited for a core). The medians of the rounds and of their ratios
are printed. The zones are the same in both: temperatures spread logarithmically
from 5 000 to 200 000 K, density 1e4 cm^-3.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

import numpy  # noqa: E402

import ovira_bridge  # noqa: E402

ABUNDANCES = {1: 1.0, 2: 0.1, 6: 3.7e-4, 8: 6.8e-4, 26: 2.5e-5}


def temperatures(count: int):
    return 5.0e3 * 40.0 ** (numpy.arange(count) / max(count - 1, 1))


def c_per_zone(grid_bench: str, atdb: str, zones: int, batch: int):
    """Wall and CPU seconds per zone of the library's prepared run, as
    grid-bench reports them."""
    report = subprocess.run([grid_bench, "bench=%s:five" % atdb, "--zones", str(zones), "--plain", "1",
                             "--chunk", str(batch)], check=True, capture_output=True, text=True).stdout
    found = re.search(r"prepared per chunk of \d+ zones: wall +([0-9.]+) ms, cpu +([0-9.]+) ms", report)
    return float(found.group(1)) * 1e-3, float(found.group(2)) * 1e-3


def python_per_zone(program, zones: int, batch: int):
    """Wall and CPU seconds per zone of run_batch: the medians over batches
    of time / batch size."""
    values = temperatures(zones)
    wall, cpu = [], []
    for start in range(0, zones - batch + 1, batch):
        began, began_cpu = time.perf_counter(), time.thread_time()
        result = program.run_batch(temperature_k=values[start:start + batch], density_cm3=1.0e4)
        wall.append((time.perf_counter() - began) / batch)
        cpu.append((time.thread_time() - began_cpu) / batch)
        if not result.ok.all():
            raise SystemExit("a zone failed: %s" % result.message[~result.ok][0])
    return statistics.median(wall), statistics.median(cpu)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("atdb")
    parser.add_argument("--grid-bench", required=True)
    parser.add_argument("--zones", type=int, default=2560)
    parser.add_argument("--batch", type=int, default=256)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    bridge = ovira_bridge.Bridge()
    with bridge.prepare(args.atdb, ABUNDANCES) as program:
        program.run_batch(temperature_k=temperatures(8), density_cm3=1.0e4)  # the template, made once
        rounds = []
        for _ in range(args.rounds):
            c = c_per_zone(args.grid_bench, args.atdb, args.zones, args.batch)
            python = python_per_zone(program, args.zones, args.batch)
            rounds.append((c, python))
            print("round: C run_prepared wall %.3f / cpu %.3f ms per zone, Python run_batch wall %.3f / cpu %.3f ms, "
                  "ratios wall %.3f, cpu %.3f" % (c[0] * 1e3, c[1] * 1e3, python[0] * 1e3, python[1] * 1e3,
                                                 python[0] / c[0], python[1] / c[1]), flush=True)
    for index, name in enumerate(("wall", "cpu")):
        print("%s, median of %d rounds (%d zones, batches of %d, %d rows): C %.3f ms, Python %.3f ms per zone, "
              "ratio %.3f" % (name, len(rounds), args.zones, args.batch, len(program.rows),
                              statistics.median(r[0][index] for r in rounds) * 1e3,
                              statistics.median(r[1][index] for r in rounds) * 1e3,
                              statistics.median(r[1][index] / r[0][index] for r in rounds)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
