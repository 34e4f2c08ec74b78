"""Summed proportional set size (PSS) of worker processes that run one opened
program image, against the target 1.2 x program + workers x 64 MiB.

Usage: image_memory.py IMAGE_BENCH IMAGE [--workers 8] [--zones 20]

Each worker (``image-bench worker``) opens the image, runs its zones, says
"ready" and waits; the PSS of each is read from /proc/PID/smaps_rollup while
all of them are alive, and the image mapping's share from /proc/PID/smaps.
"""

import argparse
import os
import subprocess

MIB = 1 << 20


def rollup_kib(pid: int, key: str) -> int:
    with open("/proc/%d/smaps_rollup" % pid) as rollup:
        for line in rollup:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def mapping_pss_kib(pid: int, path: str) -> int:
    # The Pss lines of every mapping of `path` in /proc/PID/smaps.
    total, inside = 0, False
    with open("/proc/%d/smaps" % pid) as smaps:
        for line in smaps:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5:
                inside = len(fields) >= 6 and os.path.realpath(fields[5]) == path
            elif inside and fields[0] == "Pss:":
                total += int(fields[1])
    return total


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench")
    parser.add_argument("image")
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--zones", type=int, default=20)
    args = parser.parse_args()
    image = os.path.realpath(args.image)
    workers = [subprocess.Popen([args.bench, "worker", image, str(args.zones)], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True) for _ in range(args.workers)]
    try:
        for worker in workers:
            line = worker.stdout.readline().strip()
            if line != "ready":
                raise SystemExit("worker %d did not start: %r" % (worker.pid, line))
        pss = [rollup_kib(w.pid, "Pss") for w in workers]
        mapped = [mapping_pss_kib(w.pid, image) for w in workers]
        rss = [rollup_kib(w.pid, "Rss") for w in workers]
    finally:
        for worker in workers:
            worker.stdin.close()
        for worker in workers:
            worker.wait()
    program = os.path.getsize(image)
    total = sum(pss) * 1024
    target = 1.2 * program + args.workers * 64 * MIB
    print("program image %.1f MiB; %d workers, %d zones each, load %s" % (
        program / MIB, args.workers, args.zones, " ".join(open("/proc/loadavg").read().split()[:3])))
    print("summed PSS %.1f MiB (image mapping %.1f MiB, the rest %.1f MiB: %.1f MiB a worker); RSS of one %.1f MiB" % (
        total / MIB, sum(mapped) / 1024, (sum(pss) - sum(mapped)) / 1024,
        (sum(pss) - sum(mapped)) / 1024 / args.workers, rss[0] / 1024))
    print("target 1.2 x program + %d x 64 MiB = %.1f MiB: %s" % (
        args.workers, target / MIB, "met" if total <= target else "NOT met"))


if __name__ == "__main__":
    main()
