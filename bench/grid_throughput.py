#!/usr/bin/python3
"""Zones per second of the Python grid runner with one and two workers, on
local processes and on a dask LocalCluster; and the peak memory of a worker.

    bench/grid_throughput.py ATDB [--zones N] [--rounds K]

Five elements (H, He, C, O, Fe). Each round runs the four configurations in
turn, so that load from elsewhere falls on all of them; medians are printed.
The time includes each worker's one lowering and the process start.
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

import pandas  # noqa: E402

from ovira_bridge import grid  # noqa: E402

ABUNDANCES = {1: 1.0, 2: 0.1, 6: 3.7e-4, 8: 6.8e-4, 26: 2.5e-5}


def worker_peak_kib(_=None):
    """The worker's own peak (VmHWM): its ru_maxrss would also count the peak
    the calling process had reached when it spawned the worker, since Linux
    keeps ru_maxrss across fork and exec."""
    with open("/proc/self/status") as stream:
        return next(int(line.split()[1]) for line in stream if line.startswith("VmHWM:"))


def timed(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("atdb")
    parser.add_argument("--zones", type=int, default=4000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    count = args.zones
    zones = pandas.DataFrame({"temperature_k": [5.0e3 + 10.0 * k for k in range(count)],
                              "density_cm3": [1.0e4] * count})
    from distributed import Client, LocalCluster

    times = {name: [] for name in ("local 1", "local 2", "dask 1", "dask 2")}
    peaks = []
    for _ in range(args.rounds):
        for workers in (1, 2):
            times["local %d" % workers].append(timed(lambda: grid.run_grid(
                zones, args.atdb, abundances=ABUNDANCES, workers=workers, progress=False)))
        for workers in (1, 2):
            with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                              dashboard_address=None) as cluster, Client(cluster) as client:
                times["dask %d" % workers].append(timed(lambda: grid.run_grid(
                    zones, args.atdb, abundances=ABUNDANCES, client=client, progress=False)))
                peaks.extend(client.run(worker_peak_kib).values())
    print("grid of %d zones, %s, load %s" % (count, os.path.basename(args.atdb), os.getloadavg()))
    for name, values in times.items():
        median = statistics.median(values)
        print("%-8s %7.2f s  %8.0f zones/s" % (name, median, count / median))
    for engine in ("local", "dask"):
        ratio = statistics.median(times[engine + " 1"]) / statistics.median(times[engine + " 2"])
        print("%s: 2 workers reach %.2f x the zones per second of 1" % (engine, ratio))
    print("dask worker peak after the grid: %d KiB (largest of %d)" % (max(peaks), len(peaks)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
