"""Model grids: many zones on one database, each abundance set lowered once
per worker, on local processes or an existing ``dask.distributed`` client.

Needs numpy, pandas and xarray (and h5netcdf for ``out=``; tqdm for the
progress bar, dask.distributed for ``client=``); ``import ovira_bridge``
does not import them. ``pip install ovira_bridge[grid,netcdf]`` brings
them; on Debian they are packages of the system's interpreter,
/usr/bin/python3.
"""

import importlib.util
import sys

# Per module the grid needs: the package's extra (python/pyproject.toml) and
# Debian's package that bring it.
SOURCES = {"numpy": ("grid", "python3-numpy"), "pandas": ("grid", "python3-pandas"),
           "xarray": ("grid", "python3-xarray"), "tqdm": ("grid", "python3-tqdm"),
           "h5netcdf": ("netcdf", "python3-h5netcdf"), "distributed": ("dask", "python3-distributed")}


def missing_modules_message(modules, purpose: str) -> str:
    """'' when every module is importable; else one sentence naming the
    missing ones and what brings them."""
    missing = [name for name in modules if importlib.util.find_spec(name) is None]
    if not missing:
        return ""
    extras = ",".join(dict.fromkeys(SOURCES[name][0] for name in missing))
    return ("%s needs %s, missing in the interpreter %s: install them with `pip install ovira_bridge[%s]`, or run "
            "Debian's /usr/bin/python3 with `apt install %s`"
            % (purpose, ", ".join(missing), sys.executable, extras, " ".join(SOURCES[name][1] for name in missing)))


_MISSING = missing_modules_message(("numpy", "pandas", "xarray"), "ovira_bridge.grid")
if _MISSING:
    raise ImportError(_MISSING)

import concurrent.futures  # noqa: E402
import hashlib  # noqa: E402
import json  # noqa: E402
import math  # noqa: E402
import multiprocessing  # noqa: E402
import os  # noqa: E402
import tempfile  # noqa: E402
import warnings  # noqa: E402
from concurrent.futures.process import BrokenProcessPool  # noqa: E402
from typing import Callable, Dict, List, Optional, Sequence, Tuple  # noqa: E402

import numpy  # noqa: E402
import pandas  # noqa: E402
import xarray  # noqa: E402

from . import __version__  # noqa: E402
from ._grid_files import (Journal, OutputLock, output_target, remove_leftover_temporary,  # noqa: E402
                          replace_with)
from ._grid_worker import (COUNT_FIELDS, VECTOR_FIELDS, file_sha256, forget_programs,  # noqa: E402
                           loaded_libraries, prepare_before_fork, run_batch, start_local_worker)
from ._library import library_file_path  # noqa: E402
from ._zones import ZoneRules, abundance_column, parameter_rules, read_zones_file, read_zones_frame  # noqa: E402
from .bridge import Abundances, Bridge, abundance_vector  # noqa: E402
from .contents import read_parameters  # noqa: E402
from .exceptions import (ContentsError, GridError, GridFileWarning, GridWorkerError,  # noqa: E402
                         OviraBridgeError)
from .results import ROW_FIELDS, grid_variables  # noqa: E402

__all__ = ["GridError", "GridFileWarning", "GridWorkerError", "run_grid", "read_zones", "zone_abundances"]

BATCHES_PER_WORKER = 4
MAX_BATCH = 256
ZONE_DIMENSION = "zone"
# Tries of a batch on a Dask cluster before its zones are marked failed.
DASK_RETRIES = 2


# ---------------------------------------------------------------- inputs

def zone_rules(bridge: Bridge) -> ZoneRules:
    """The zone columns and their rules, as the library states them."""
    return ZoneRules(grid_variables(bridge.library), parameter_rules(bridge.library))


def read_zones(zones, bridge: Optional[Bridge] = None) -> pandas.DataFrame:
    """A zones table from a DataFrame or a CSV path, checked: the columns
    temperature_k and density_cm3, optionally electron_fraction, cfrac,
    vturbi and abundance_<Z> columns; finite numbers within the rules of
    the parameters they stand for. Raises GridError naming the place."""
    rules = zone_rules(bridge or Bridge())
    if isinstance(zones, (str, os.PathLike)):
        return read_zones_file(zones, rules)
    return read_zones_frame(zones, rules)


def parameters_file_defaults(path, bridge: Bridge) -> Tuple[Dict[int, float], Dict[str, float]]:
    """The abundances (Z -> value) and zone defaults of a parameters file,
    read by the library's parameters reader."""
    try:
        values = read_parameters(path, bridge=bridge)
    except ContentsError as error:
        raise GridError(str(error)) from error
    defaults = {"electron_fraction": float(values["initial_electron_fraction"]), "cfrac": float(values["cfrac"]),
                "vturbi": float(values["vturbi"])}
    return values["physical_abundances"], defaults


def zone_abundances(frame: pandas.DataFrame, base: Sequence[float]) -> List[Tuple[float, ...]]:
    """Each zone's abundance vector: ``base`` with its abundance_<Z> columns."""
    columns = [(name, abundance_column(name)) for name in frame.columns if abundance_column(name)]
    top = max([len(base)] + [z for _, z in columns])
    result = []
    for values in frame[[name for name, _ in columns]].itertuples(index=False, name=None) if columns else (
            () for _ in range(len(frame))):
        vector = list(base) + [0.0] * (top - len(base))
        for (_, z), value in zip(columns, values):
            vector[z - 1] = float(value)
        while vector and vector[-1] == 0.0:
            vector.pop()
        result.append(tuple(vector))
    return result


# ---------------------------------------------------------------- batches

def make_tasks(frame, abundance_sets, defaults, atdb_path, library_path, grid, workers, todo,
               cache_dir=None) -> List[dict]:
    """Zones in batches, each of one abundance set; sets in order of first
    appearance, zones in table order. A batch carries its zone inputs as
    one float64 array per column (a Dask worker keeps the arguments of its
    recent tasks: they stay small)."""
    groups: Dict[Tuple, List[int]] = {}
    for index in todo:
        groups.setdefault(abundance_sets[index], []).append(index)
    size = max(1, min(MAX_BATCH, math.ceil(len(todo) / max(1, workers * BATCHES_PER_WORKER))))
    values = {name: frame[name].to_numpy(dtype=float) for name in frame.columns if not abundance_column(name)}
    tasks = []
    for abundances, indices in groups.items():
        for start in range(0, len(indices), size):
            chunk = numpy.asarray(indices[start:start + size], dtype=numpy.int64)
            columns = {name: numpy.full(len(chunk), value) for name, value in defaults.items()}
            columns.update({name: column[chunk] for name, column in values.items()})
            tasks.append({"library": library_path, "atdb": atdb_path, "abundances": abundances, "index": chunk,
                          "columns": columns, "grid": grid, "cache_dir": cache_dir})
    return tasks


def _zones_text(task) -> str:
    index = task["index"].tolist()
    if len(index) == 1:
        return "zone %d" % index[0]
    return "zones %d to %d (%d zones)" % (index[0], index[-1], len(index))


def _local_results(tasks, workers, on_batch: Callable[[dict], None], where_parts: str) -> None:
    """Runs the tasks on forked worker processes (the platform's way on
    Linux: a worker starts without importing the caller's script again, so
    a script needs no main guard). The programs are prepared here first
    when the grid has few abundance sets, and the workers share them.
    Ctrl-C (or any failure) cancels the batches not started, stops the
    workers at once and leaves what on_batch received."""
    prepared = prepare_before_fork(tasks)
    try:
        _local_pool(tasks, workers, on_batch, where_parts)
    finally:
        forget_programs(prepared)


def _local_pool(tasks, workers, on_batch, where_parts) -> None:
    context = multiprocessing.get_context("fork")
    # One slot per worker: the number of the batch it runs, or -1. A worker
    # that dies leaves its batch there, which the message names.
    started = context.Array("q", [-1] * workers, lock=False)
    slots = context.Value("i", 0)
    pool = concurrent.futures.ProcessPoolExecutor(max_workers=workers, mp_context=context,
                                                  initializer=_start_pool_worker,
                                                  initargs=(os.getpid(), started, slots))
    futures = {pool.submit(_run_pool_batch, task, number): task for number, task in enumerate(tasks)}
    pending = set(futures)
    try:
        while pending:
            done, pending = concurrent.futures.wait(pending, timeout=0.2,
                                                    return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                try:
                    result = future.result()
                except BrokenProcessPool as error:
                    lost = "; ".join(_zones_text(tasks[number]) for number in sorted(set(started)) if number >= 0)
                    raise GridWorkerError("a worker process died while running %s; %s" % (
                        lost or "a batch", where_parts)) from error
                on_batch(result)
    except BaseException:
        _stop(pool)
        raise
    pool.shutdown(wait=True)


_pool_slot = None


def _start_pool_worker(parent_pid: int, started, slots) -> None:
    global _pool_slot
    start_local_worker(parent_pid)
    with slots.get_lock():
        _pool_slot = (started, slots.value)
        slots.value += 1


def _run_pool_batch(task: dict, number: int) -> dict:
    started, slot = _pool_slot
    started[slot] = number
    try:
        return run_batch(task)
    finally:
        started[slot] = -1


def _stop(pool) -> None:
    """Cancels what has not started and ends the worker processes now."""
    processes = list((getattr(pool, "_processes", None) or {}).values())
    pool.shutdown(wait=False, cancel_futures=True)
    for process in processes:
        try:
            process.kill()
        except (OSError, ValueError):
            pass
    for process in processes:
        process.join(timeout=5)


def _failed_batch(task, reason: str) -> dict:
    count = len(task["index"])
    arrays = {"index": numpy.asarray(task["index"], dtype=numpy.int64),
              "status": numpy.ones(count, dtype=numpy.int32),
              "message": numpy.asarray(["batch failed on every try: %s" % reason] * count, dtype=str),
              "populations": numpy.full((count, 0), numpy.nan)}
    for name, _, width in VECTOR_FIELDS:
        arrays[name] = numpy.full((count, width), numpy.nan)
    for name in COUNT_FIELDS:
        arrays[name] = numpy.zeros(count, dtype=numpy.int64)
    for name in ROW_FIELDS:
        arrays["row_" + name] = numpy.zeros(0, dtype=numpy.int64)
    return {"arrays": arrays, "libraries": None}


def _dask_results(tasks, client, on_batch: Callable[[dict], None], bridge: Bridge) -> None:
    """Runs the tasks on the client's workers. Each abundance set is
    prepared once here and its image handed to the workers, which map it
    (a worker that cannot see the image file prepares the set itself, from
    the program cache when there is one). Dask runs a batch again when its
    worker dies; a batch that fails on every try gives its zones status 1
    with the reason. Results are taken by zone index, so a batch counts
    once however often it ran."""
    with tempfile.TemporaryDirectory(prefix="ovira-grid-") as images:
        _with_images(tasks, bridge, images)
        _dask_batches(tasks, client, on_batch)


def _with_images(tasks, bridge: Bridge, directory: str) -> None:
    """Saves the program of each abundance set of the tasks into
    ``directory`` and names the image in its tasks; a set that cannot be
    prepared gets none (its workers then report why)."""
    saved = {}
    for task in tasks:
        abundances = task["abundances"]
        if abundances not in saved:
            saved[abundances] = None
            try:
                with bridge.prepare(task["atdb"], list(abundances), cache_dir=task["cache_dir"]) as program:
                    path = os.path.join(directory, "program-%d.image" % len(saved))
                    program.save(path)
                    saved[abundances] = path
            except OviraBridgeError:
                pass
        task["image"] = saved[abundances]


def _dask_batches(tasks, client, on_batch: Callable[[dict], None]) -> None:
    """Keeps about two batches per worker thread submitted: a worker holds
    each result until this process has fetched it, so with every batch
    submitted at once the results that workers finish ahead of this process
    pile up in their memory over a long grid."""
    from distributed import as_completed

    waiting = iter(tasks)
    by_key = {}
    out = set()

    def submit_more(completed) -> None:
        wanted = max(2, 2 * sum(client.nthreads().values()))
        while len(out) < wanted:
            task = next(waiting, None)
            if task is None:
                return
            future = client.submit(run_batch, task, pure=False, retries=DASK_RETRIES)
            by_key[future.key] = task
            out.add(future)
            completed.add(future)

    completed = as_completed()
    try:
        submit_more(completed)
        for future in completed:
            out.discard(future)
            try:
                result = future.result()
            except Exception as error:  # the batch's last try failed (KilledWorker, ...)
                result = _failed_batch(by_key[future.key], "%s: %s" % (type(error).__name__, error))
            future.release()
            submit_more(completed)
            on_batch(result)
    except BaseException:
        client.cancel(list(out))
        raise


# ---------------------------------------------------------------- results

def _coordinate(values, long_name, units=""):
    attributes = {"long_name": long_name}
    if units:
        attributes["units"] = units
    return values, attributes


def _variable_attributes(variable: dict) -> dict:
    attributes = {"long_name": variable["long_name"]}
    if variable["units"]:
        attributes["units"] = variable["units"]
    return attributes


def assemble(frame, batches, attributes, variables: dict, meanings) -> xarray.Dataset:
    """The Dataset of every zone, in table order, from finished batches,
    with the units and long names of the library's grid variables (CF
    conventions) and, when the solver labels its result slots, those labels
    as coordinates. Population rows are the union of the sets' rows, in
    order of first appearance of their set in the table; a zone has NaN on
    rows its set lacks."""
    count = len(frame)
    batches = sorted(batches, key=lambda batch: int(batch["index"][0]))
    row_keys: Dict[Tuple, int] = {}
    row_labels: Dict[str, list] = {name: [] for name in ROW_FIELDS}
    for batch in sorted(batches, key=lambda batch: int(numpy.min(batch["index"]))):
        for values in zip(*(batch["row_" + name].tolist() for name in ROW_FIELDS)):
            if values not in row_keys:
                row_keys[values] = len(row_keys)
                for name, value in zip(ROW_FIELDS, values):
                    row_labels[name].append(value)
    status = numpy.ones(count, dtype=numpy.int32)
    message = numpy.full(count, "", dtype=object)
    vectors = {name: numpy.full((count, width), numpy.nan) for name, _, width in VECTOR_FIELDS}
    counts = {name: numpy.zeros(count, dtype=numpy.int64) for name in COUNT_FIELDS}
    populations = numpy.full((count, len(row_keys)), numpy.nan)
    for batch in batches:
        index = numpy.asarray(batch["index"])
        status[index] = batch["status"]
        message[index] = batch["message"]
        for name in vectors:
            vectors[name][index] = batch[name]
        for name in counts:
            counts[name][index] = batch[name]
        columns = [row_keys[values] for values in zip(*(batch["row_" + name].tolist() for name in ROW_FIELDS))]
        if columns:
            # A set's rows are mostly one run of the union's: a slice copies
            # whole rows, several times faster than an open mesh.
            first = columns[0]
            run = columns == list(range(first, first + len(columns)))
            where = (index, slice(first, first + len(columns))) if run else numpy.ix_(index, columns)
            populations[where] = batch["populations"]
    table = {variable["name"]: variable for variable in variables["variables"]}
    data = {}
    for name in frame.columns:
        z = abundance_column(name)
        described = dict(variables["abundance"], long_name=variables["abundance"]["long_name"] + str(z)) if z else table[name]
        data[name] = (ZONE_DIMENSION, frame[name].to_numpy(), _variable_attributes(described))
    data["status"] = (ZONE_DIMENSION, status, dict(_variable_attributes(table["status"]),
                                                   flag_values=numpy.asarray([0, 1], dtype=numpy.int32),
                                                   flag_meanings="success failure"))
    data["message"] = (ZONE_DIMENSION, message.astype(str), _variable_attributes(table["message"]))
    for name, dimension, _ in VECTOR_FIELDS:
        data[name] = ((ZONE_DIMENSION, dimension), vectors[name], _variable_attributes(table[name]))
    for name in counts:
        data[name] = (ZONE_DIMENSION, counts[name], _variable_attributes(table[name]))
    data["populations"] = ((ZONE_DIMENSION, "row"), populations, _variable_attributes(variables["populations"]))
    coords = {ZONE_DIMENSION: (ZONE_DIMENSION, numpy.arange(count), {"long_name": "index of the zone in the zones table (0-based)"})}
    for dimension in variables["index_dimensions"]:
        name, size = dimension["name"], dimension["size"]
        coords[name] = (name, numpy.arange(size), {"long_name": dimension["long_name"]})
        labels = (meanings or {}).get(dimension["field"])
        if labels:
            coords[dimension["field"] + "_label"] = (name, numpy.asarray(labels, dtype=str),
                                                     {"long_name": "what the solver puts in each " + dimension["long_name"]})
    label_names = {name: ("element_row" if name == "row" else name) for name in ROW_FIELDS}
    row_described = {coordinate["name"]: coordinate for coordinate in variables["row_coordinates"]}
    for name in ROW_FIELDS:
        coordinate = row_described[label_names[name]]
        coords[label_names[name]] = ("row", row_labels[name], _variable_attributes(coordinate))
    attributes = dict(attributes, Conventions=variables["conventions"])
    return xarray.Dataset(data, coords=coords, attrs=attributes)


def _finished_results(target, fingerprint) -> Optional[xarray.Dataset]:
    """The results file of an earlier, complete run of the same grid; None
    (with a warning when it cannot be read) otherwise."""
    if not os.path.isfile(target):
        return None
    try:
        with xarray.open_dataset(target, engine="h5netcdf") as dataset:
            if dataset.attrs.get("grid_fingerprint") != fingerprint:
                return None
            return dataset.load()
    except Exception as error:  # any damage a reader meets: the grid runs again
        warnings.warn("cannot read %s (%s: %s); the grid runs again" % (target, type(error).__name__, error),
                      GridFileWarning, stacklevel=3)
        return None


def write_results(dataset: xarray.Dataset, target) -> None:
    """HDF5-based netCDF-4 (h5netcdf), to a temporary file beside
    ``target`` renamed over it when complete."""
    replace_with(os.fspath(target), lambda path: dataset.to_netcdf(path, engine="h5netcdf", invalid_netcdf=False))


# ---------------------------------------------------------------- gridded view

@xarray.register_dataset_accessor("ovira")
class GridAccessor:
    """``results.ovira``: views of a grid's results."""

    def __init__(self, dataset: xarray.Dataset):
        self._dataset = dataset

    def gridded(self) -> xarray.Dataset:
        """The results over the grid's own axes: one dimension per zone
        input that varies (temperature_k, density_cm3, ... in table order),
        each sorted, in place of ``zone``. The zones must form a full
        product of those values, each combination once; else ValueError."""
        from . import default_bridge

        dataset = self._dataset
        variables = grid_variables(default_bridge().library)
        zone_inputs = [variable["name"] for variable in variables["variables"][: variables["zone_inputs"]]]
        inputs = [name for name in dataset.data_vars
                  if dataset[name].dims == (ZONE_DIMENSION,) and (name in zone_inputs or abundance_column(name))]
        axes = [name for name in inputs if len(numpy.unique(dataset[name].values)) > 1]
        if not axes:
            raise ValueError("no zone input varies: the grid has no axes")
        sizes = [len(numpy.unique(dataset[name].values)) for name in axes]
        combinations = pandas.MultiIndex.from_arrays([dataset[name].values for name in axes])
        expected = int(numpy.prod(sizes))
        if combinations.has_duplicates or len(combinations) != expected:
            shape = " x ".join("%s (%d values)" % (name, size) for name, size in zip(axes, sizes))
            problem = ("zone %d repeats an earlier zone" % int(numpy.argmax(combinations.duplicated()))
                       if combinations.has_duplicates else "%d zones" % len(combinations))
            raise ValueError("the zones do not form a full product of %s = %d combinations: %s"
                             % (shape, expected, problem))
        with warnings.catch_warnings():  # the casts of a fill value a full product never uses
            warnings.simplefilter("ignore", RuntimeWarning)
            gridded = dataset.set_coords(axes).set_index({ZONE_DIMENSION: axes}).unstack(ZONE_DIMENSION)
        return gridded.transpose(*axes, ...)


# ---------------------------------------------------------------- entry

def _progress_bar(progress, total):
    wanted = sys.stderr.isatty() if progress is None else bool(progress)
    if not wanted:
        return None
    message = missing_modules_message(("tqdm",), "the progress bar")
    if message:
        if progress:
            raise GridError(message + " (or pass progress=False)")
        return None
    from tqdm import tqdm

    class Bar(tqdm):
        # No monitor thread: the runner forks its workers.
        monitor_interval = 0

    return Bar(total=total, unit="zone", file=sys.stderr)


def _note_on_bar(bar, note: str) -> None:
    if bar is not None:
        bar.set_postfix_str(note)


def _library_attributes(bridge: Bridge, atdb_path: str) -> dict:
    library_sha256, solver_sha256 = loaded_libraries(bridge)
    return {
        "database": atdb_path,
        "database_sha256": file_sha256(atdb_path),
        "library": library_file_path(bridge.library) or bridge.library_path,
        "library_sha256": library_sha256,
        "library_backend": bridge.backend_name(),
        "library_abi_version": int(bridge.abi_version()),
        "package_version": __version__,
        "solver_library": bridge.solver_library or "",
        "solver_library_sha256": solver_sha256,
    }


def _fingerprint(frame, attributes, abundance_sets, defaults) -> str:
    return hashlib.sha256(json.dumps(
        [pandas.util.hash_pandas_object(frame, index=True).tolist(), list(frame.columns), attributes,
         [list(s) for s in abundance_sets], defaults], sort_keys=True).encode()).hexdigest()


def run_grid(zones, atdb_path, *, abundances: Optional[Abundances] = None, params=None, workers: Optional[int] = None,
             client=None, out=None, resume: bool = False, progress: Optional[bool] = None,
             cache_dir=None) -> xarray.Dataset:
    """Runs every zone of ``zones`` on the database ``atdb_path``.

    Args:
        zones: a pandas DataFrame or a CSV path: columns temperature_k and
            density_cm3, optionally electron_fraction, cfrac and vturbi
            (keyword arguments of Bridge.run) and abundance_<Z> columns that
            change element Z's abundance for that zone. Values are checked
            with the parameter rules before any zone runs.
        atdb_path: the database.
        abundances: the abundances of every zone (as Bridge.run takes them);
            or
        params: a parameters file giving the abundances and the defaults of
            electron_fraction, cfrac and vturbi (read by the library).
        workers: local worker processes (default: every core).
        client: a dask.distributed Client; its workers run the zones.
        out: a results file (netCDF-4/HDF5), written when the grid is
            complete; finished batches are kept in OUT.parts/ meanwhile. A
            symbolic link is kept and the file it points to written. One
            grid at a time writes an output (OUT.lock).
        resume: keep the finished batches of an earlier run of the same grid
            (same zones, database contents, abundances and library and
            solver contents); a complete results file of the same grid is
            returned as it is.
        progress: a tqdm bar on stderr; None shows it only on a terminal.
        cache_dir: a program cache directory (Bridge.prepare's): each
            abundance set is lowered once into it, or its image found there,
            and workers map the image (on a shared file system, also on
            other nodes).

    Returns:
        An xarray.Dataset over the dimension ``zone`` (table order): the
        inputs, status, message, the result fields of RunResult and
        ``populations`` (zone x row) with the element, ion and level of each
        row as coordinates, with units and long names (CF conventions).
        ``results.ovira.gridded()`` puts it on the grid's own axes. A failed
        zone keeps its status and message, its values NaN.

    Raises:
        GridError: inputs or an output the grid cannot use, refused before
            any zone runs.
        GridWorkerError: a local worker process died (the finished batches
            are kept with ``out=``; ``resume=True`` goes on).
        KeyboardInterrupt: Ctrl-C; the workers are stopped at once and the
            finished batches kept.
    """
    if (abundances is None) == (params is None):
        raise GridError("give either abundances or params")
    bridge = Bridge()
    zones_path = os.path.abspath(os.fspath(zones)) if isinstance(zones, (str, os.PathLike)) else None
    frame = read_zones(zones, bridge)
    atdb_path = os.path.abspath(os.fspath(atdb_path))
    if not os.path.isfile(atdb_path):
        raise FileNotFoundError("database %s does not exist" % atdb_path)
    defaults = {}
    if params is not None:
        base, defaults = parameters_file_defaults(params, bridge)
    else:
        base = abundances
    abundance_sets = zone_abundances(frame, abundance_vector(base))
    if out is None:
        return _run(frame, abundance_sets, defaults, atdb_path, bridge, workers, client, None, False, progress,
                    cache_dir)
    message = missing_modules_message(("h5netcdf",), "run_grid(out=...)")
    if message:
        raise GridError(message)
    inputs = {"zones table": zones_path, "database": atdb_path,
              "parameters file": os.path.abspath(os.fspath(params)) if params is not None else None}
    target = output_target(out, inputs)
    lock = OutputLock(target)
    try:
        return _run(frame, abundance_sets, defaults, atdb_path, bridge, workers, client, target, resume, progress,
                    cache_dir)
    finally:
        lock.release()


def _run(frame, abundance_sets, defaults, atdb_path, bridge, workers, client, target, resume, progress, cache_dir):
    attributes = _library_attributes(bridge, atdb_path)
    fingerprint = _fingerprint(frame, attributes, abundance_sets, defaults)
    journal = None
    if target is not None:
        attributes["grid_fingerprint"] = fingerprint
        remove_leftover_temporary(target)
        if resume and not os.path.isdir(target + ".parts"):
            finished_file = _finished_results(target, fingerprint)
            if finished_file is not None:
                return finished_file
        journal = Journal(target, fingerprint, resume)
    finished = journal.batches(len(frame)) if journal is not None else []
    done = {int(index) for batch in finished for index in batch["index"]}
    todo = [index for index in range(len(frame)) if index not in done]
    workers = workers or os.cpu_count() or 1
    if client is not None:
        workers = max(1, len(client.scheduler_info().get("workers", {})))
    cache_dir = os.path.abspath(os.fspath(cache_dir)) if cache_dir is not None else None
    tasks = make_tasks(frame, abundance_sets, defaults, atdb_path, bridge.library_path, fingerprint, workers, todo,
                       cache_dir)
    expected = (attributes["library_sha256"], attributes["solver_library_sha256"])
    bar = _progress_bar(progress, len(frame))
    if bar is not None:
        bar.update(len(done))

    def on_batch(result):
        libraries = result["libraries"]
        if libraries is not None and tuple(libraries) != expected:
            raise GridError("a worker ran another library or solver library than this process loaded (content "
                            "differs from %s, %s); restart the workers" % (attributes["library"],
                                                                         attributes["solver_library"]))
        arrays = result["arrays"]
        if journal is not None and libraries is not None:
            journal.add(arrays)
        finished.append(arrays)
        if bar is not None:
            bar.update(len(arrays["index"]))

    where_parts = ("the finished batches are kept in %s: run_grid(..., resume=True) computes the rest"
                   % journal.directory if journal is not None else "give out= to keep finished batches and resume")
    try:
        if tasks and client is not None:
            _dask_results(tasks, client, on_batch, bridge)
        elif tasks:
            _local_results(tasks, min(workers, len(tasks)), on_batch, where_parts)
        dataset = assemble(frame, finished, attributes, grid_variables(bridge.library), bridge.meanings)
        if target is not None:
            # The write takes seconds after the bar is full: the bar says so.
            _note_on_bar(bar, "writing " + os.path.basename(target))
            write_results(dataset, target)
            journal.remove()
            _note_on_bar(bar, os.path.basename(target) + " written")
    finally:
        if bar is not None:
            bar.close()
    return dataset
