#!/usr/bin/python3
"""The peak resident memory of a Dask worker over grids of growing size.

    bench/worker_memory.py ATDB [--zones N ...] [--grids K]

For each zone count, a fresh LocalCluster with one worker runs K grids in a
row (five elements: H, He, C, O, Fe); after each grid it prints the
worker's own peak (VmHWM) and its current resident size.

The worker's peak is read from /proc/self/status, not from getrusage: Linux
keeps ru_maxrss across fork and exec, so a worker that a LocalCluster spawns
reports at least the peak the calling process had reached when it started
it (the results of an earlier grid, for one) instead of its own.
"""

import argparse
import os
import resource
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

import pandas  # noqa: E402

from ovira_bridge import grid  # noqa: E402

ABUNDANCES = {1: 1.0, 2: 0.1, 6: 3.7e-4, 8: 6.8e-4, 26: 2.5e-5}


def memory_kib(_=None) -> dict:
    """VmHWM and VmRSS of the calling process, and its ru_maxrss."""
    values = {}
    with open("/proc/self/status") as stream:
        for line in stream:
            name, _, rest = line.partition(":")
            if name in ("VmHWM", "VmRSS"):
                values[name] = int(rest.split()[0])
    values["ru_maxrss"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return values


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("atdb")
    parser.add_argument("--zones", type=int, nargs="+", default=[4000, 40000])
    parser.add_argument("--grids", type=int, default=1)
    args = parser.parse_args()
    from distributed import Client, LocalCluster

    for count in args.zones:
        zones = pandas.DataFrame({"temperature_k": [5.0e3 + 0.5 * k for k in range(count)],
                                  "density_cm3": [1.0e4] * count})
        with LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            (start,) = client.run(memory_kib).values()
            print("%d zones: worker at start %d KiB (ru_maxrss %d KiB: the calling process's peak %d KiB)"
                  % (count, start["VmHWM"], start["ru_maxrss"], memory_kib()["ru_maxrss"]), flush=True)
            for number in range(args.grids):
                began = time.perf_counter()
                grid.run_grid(zones, args.atdb, abundances=ABUNDANCES, client=client, progress=False)
                (worker,) = client.run(memory_kib).values()
                print("  grid %d: %.1f s, worker peak %d KiB, resident %d KiB (ru_maxrss %d KiB), load %.1f"
                      % (number + 1, time.perf_counter() - began, worker["VmHWM"], worker["VmRSS"],
                         worker["ru_maxrss"], os.getloadavg()[0]), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
