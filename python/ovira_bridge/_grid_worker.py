"""The worker side of the grid runner: one batch of zones of one abundance
set on a prepared program that the worker process keeps. Imports NumPy and
the bridge only, so that a worker process starts quickly."""

import ctypes
import os
import signal
import sys
import threading
from typing import Dict, Optional, Tuple

import numpy

from .bridge import Bridge
from .results import ROW_FIELDS

# Result fields of RunResult and the name of their second dimension.
VECTOR_FIELDS = (("state_results", "state_index", 9), ("thermal_components", "thermal_index", 10),
                 ("run_statistics", "statistic_index", 6), ("source_output_counts", "source_output", 11))
COUNT_FIELDS = ("population_count", "continuum_diagnostic_count")

_WORKER_BRIDGES: Dict[Optional[str], Bridge] = {}
_WORKER_PROGRAMS: Dict[Tuple, object] = {}


def _worker_program(library_path, atdb_path, abundances):
    """The worker's prepared program for this database and abundance set,
    made on first use and kept for the worker's life."""
    key = (library_path, atdb_path, abundances)
    if key not in _WORKER_PROGRAMS:
        bridge = _WORKER_BRIDGES.get(library_path)
        if bridge is None:
            bridge = _WORKER_BRIDGES[library_path] = Bridge(library_path)
        try:
            _WORKER_PROGRAMS[key] = bridge.prepare(atdb_path, list(abundances))
        except Exception as error:  # every zone of the set then fails with this text
            _WORKER_PROGRAMS[key] = str(error)
    return _WORKER_PROGRAMS[key]


PR_SET_PDEATHSIG = 1


def die_with_parent(parent_pid: int) -> None:
    """Initialiser of a local worker process: it ends when the process that
    started it dies, also by SIGKILL (a forked worker never sees its task
    pipe close, since it holds an end of it itself)."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, int(signal.SIGKILL), 0, 0, 0)
    if os.getppid() != parent_pid:
        os._exit(1)


# Interpreter switch interval while a batch runs on a thread other than the
# main one (a Dask worker's): every call into the library gives up the
# interpreter lock, and with the default 5 ms the worker's event-loop thread
# keeps it that long before the batch gets it back.
BATCH_SWITCH_INTERVAL = 1e-4


def run_batch(task: dict) -> dict:
    """Runs one batch of zones of one abundance set; the arrays of the
    results, one entry per zone. Runs in the worker process."""
    if threading.current_thread() is threading.main_thread():
        return _run_batch(task)
    interval = sys.getswitchinterval()
    sys.setswitchinterval(min(interval, BATCH_SWITCH_INTERVAL))
    try:
        return _run_batch(task)
    finally:
        sys.setswitchinterval(interval)


def _run_batch(task: dict) -> dict:
    program = _worker_program(task["library"], task["atdb"], task["abundances"])
    zones = task["zones"]
    batch = {"index": numpy.asarray(task["index"], dtype=numpy.int64), "status": [], "message": []}
    for name, _, width in VECTOR_FIELDS:
        batch[name] = numpy.full((len(zones), width), numpy.nan)
    for name in COUNT_FIELDS:
        batch[name] = numpy.zeros(len(zones), dtype=numpy.int64)
    rows = [] if isinstance(program, str) else program.rows
    batch["populations"] = numpy.full((len(zones), len(rows)), numpy.nan)
    batch["rows"] = {name: [getattr(row, name) for row in rows] for name in ROW_FIELDS}
    for k, zone in enumerate(zones):
        if isinstance(program, str):
            batch["status"].append(1)
            batch["message"].append(program)
            continue
        result = program.run(check=False, **zone)
        batch["status"].append(result.status)
        batch["message"].append(result.message)
        if result.ok:
            for name, _, _ in VECTOR_FIELDS:
                batch[name][k] = getattr(result, name)
            for name in COUNT_FIELDS:
                batch[name][k] = getattr(result, name)
            batch["populations"][k, : len(result.populations)] = result.populations
    batch["status"] = numpy.asarray(batch["status"], dtype=numpy.int32)
    return batch
