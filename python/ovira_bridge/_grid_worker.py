"""The worker side of the grid runner: one batch of zones of one abundance
set on a prepared program that the worker process keeps. Imports NumPy and
the bridge only, so that a worker process starts quickly."""

import collections
import ctypes
import hashlib
import os
import signal
from typing import Dict, Optional, Tuple

import numpy

from ._library import library_file_path
from ._records import RUN_STATISTICS, SOURCE_OUTPUTS, STATE_RESULTS, THERMAL_COMPONENTS
from .bridge import Bridge
from .results import ROW_FIELDS

# Result fields of RunResult, the name of their second dimension and its
# length (the output record's).
VECTOR_FIELDS = (("state_results", "state_index", STATE_RESULTS),
                 ("thermal_components", "thermal_index", THERMAL_COMPONENTS),
                 ("run_statistics", "statistic_index", RUN_STATISTICS),
                 ("source_output_counts", "source_output", SOURCE_OUTPUTS))
COUNT_FIELDS = ("population_count", "continuum_diagnostic_count")
# Prepared programs a worker keeps at most (the least recently used goes).
KEPT_PROGRAMS = 4


def file_sha256(path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def loaded_libraries(bridge: Bridge) -> Tuple[str, str]:
    """Content hashes (SHA-256) of the library file ``bridge`` loaded and of
    the solver library it is bound to ('' when the loader cannot tell)."""
    paths = (library_file_path(bridge.library), bridge.solver_library)
    return tuple(file_sha256(path) if path else "" for path in paths)


class _Kept:
    """A prepared program (or the text of its failure) and what it was
    prepared from: the database file's identity and, for a failure, the
    grid that met it."""

    def __init__(self, identity, program, grid):
        self.identity, self.program, self.grid = identity, program, grid


_WORKER_BRIDGES: Dict[Optional[str], Tuple[Bridge, Tuple[str, str]]] = {}
_WORKER_PROGRAMS: "collections.OrderedDict[Tuple, _Kept]" = collections.OrderedDict()


def _database_identity(path) -> Optional[Tuple[int, int, int, int]]:
    try:
        info = os.stat(path)
    except OSError:
        return None
    return info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns


def _worker_bridge(library_path) -> Tuple[Bridge, Tuple[str, str]]:
    if library_path not in _WORKER_BRIDGES:
        bridge = Bridge(library_path)
        _WORKER_BRIDGES[library_path] = bridge, loaded_libraries(bridge)
    return _WORKER_BRIDGES[library_path]


def _program_key(task) -> Tuple:
    """What a kept program is found by: the library, the database and the
    abundance set. Not the image a task names: a Dask grid saves its images
    afresh into a directory of its own, so that a program kept by image
    would never serve a later grid, only hold its memory."""
    return task["library"], task["atdb"], task["abundances"]


def _worker_program(task):
    """The worker's prepared program for the task's database and abundance
    set, or the text of why it cannot be prepared. Kept while the database
    file keeps its identity (device, inode, size, modification time); a
    failure is kept for the grid that met it only."""
    key = _program_key(task)
    identity = _database_identity(task["atdb"])
    kept = _WORKER_PROGRAMS.get(key)
    if kept is not None and kept.identity == identity and (not isinstance(kept.program, str) or kept.grid == task["grid"]):
        _WORKER_PROGRAMS.move_to_end(key)
        return kept.program
    _forget(key)
    bridge, _ = _worker_bridge(task["library"])
    try:
        program = _prepared(bridge, task)
    except Exception as error:  # every zone of the set then fails with this text
        program = str(error)
    _WORKER_PROGRAMS[key] = _Kept(identity, program, task["grid"])
    while len(_WORKER_PROGRAMS) > KEPT_PROGRAMS:
        _forget(next(iter(_WORKER_PROGRAMS)))
    return program


def prepare_before_fork(tasks) -> list:
    """Prepares, in the calling process, the programs of the tasks' sets
    when they are few enough to be kept (at most KEPT_PROGRAMS), so that
    forked workers share them page for page instead of lowering each its
    own; returns their keys for forget_programs."""
    sets = {}
    for task in tasks:
        sets.setdefault(_program_key(task), task)
    if len(sets) > KEPT_PROGRAMS:
        return []
    for task in sets.values():
        _worker_program(task)
    return list(sets)


def forget_programs(keys) -> None:
    """Releases the programs prepare_before_fork made."""
    for key in keys:
        _forget(key)


def _prepared(bridge: Bridge, task):
    """The program of a task: its image mapped when the task names one this
    process can see, else from the program cache when the task names one,
    else lowered here."""
    image = task.get("image")
    if image and os.path.isfile(image):
        return bridge.open_program(image)
    return bridge.prepare(task["atdb"], list(task["abundances"]), cache_dir=task.get("cache_dir"))


def _forget(key) -> None:
    kept = _WORKER_PROGRAMS.pop(key, None)
    if kept is not None and not isinstance(kept.program, str):
        kept.program.close()


PR_SET_PDEATHSIG = 1


def start_local_worker(parent_pid: int) -> None:
    """Initialiser of a local worker process: it ends when the process that
    started it dies, also by SIGKILL (a forked worker never sees its task
    pipe close, since it holds an end of it itself); it leaves Ctrl-C to
    the process that started it, which stops the workers."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, int(signal.SIGKILL), 0, 0, 0)
    if os.getppid() != parent_pid:
        os._exit(1)


def run_batch(task: dict) -> dict:
    """Runs one batch of zones of one abundance set in the worker process,
    in one call into the library (PreparedProgram.run_batch): {"arrays":
    one entry per zone of each result, "libraries": the content hashes of
    the libraries that ran it}."""
    program = _worker_program(task)
    _, libraries = _worker_bridge(task["library"])
    count = len(task["index"])
    arrays = {"index": numpy.asarray(task["index"], dtype=numpy.int64)}
    if isinstance(program, str):
        arrays["status"] = numpy.ones(count, dtype=numpy.int32)
        arrays["message"] = numpy.asarray([program] * count, dtype=str)
        for name, _, width in VECTOR_FIELDS:
            arrays[name] = numpy.full((count, width), numpy.nan)
        for name in COUNT_FIELDS:
            arrays[name] = numpy.zeros(count, dtype=numpy.int64)
        arrays["populations"] = numpy.full((count, 0), numpy.nan)
        rows = []
    else:
        result = program.run_batch(task["columns"])
        failed = result.status != 0
        arrays["status"] = result.status.astype(numpy.int32)
        arrays["message"] = numpy.asarray(result.message, dtype=str)
        for name, _, _ in VECTOR_FIELDS:
            arrays[name] = getattr(result, name).astype(numpy.float64)
            arrays[name][failed] = numpy.nan
        for name in COUNT_FIELDS:
            arrays[name] = getattr(result, name).astype(numpy.int64)
        arrays["populations"] = result.populations
        rows = program.rows
    for name in ROW_FIELDS:
        values = [getattr(row, name) for row in rows]
        arrays["row_" + name] = numpy.asarray(values, dtype=str if name in ("element", "ion", "level") else numpy.int64)
    return {"arrays": arrays, "libraries": libraries}
