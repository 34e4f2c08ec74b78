"""Model grids: many zones on one database, each abundance set lowered once
per worker, on local processes or an existing ``dask.distributed`` client.

Needs pandas and xarray (and h5netcdf for ``out=``; tqdm for the progress
bar, dask.distributed for ``client=``); ``import ovira_bridge`` does not
import them.
"""

import concurrent.futures
import hashlib
import json
import math
import multiprocessing
import os
import shutil
import subprocess
import sys
import threading
from typing import Dict, List, Optional, Sequence, Tuple

import numpy
import pandas
import xarray

from . import __version__
from ._library import load_library
from ._grid_worker import COUNT_FIELDS, VECTOR_FIELDS, die_with_parent, run_batch
from .bridge import Abundances, Bridge, abundance_vector
from .results import ELEMENT_SYMBOLS, ROW_FIELDS

# The keyword arguments of Bridge.run a zones table may carry as columns.
ZONE_COLUMNS = ("temperature_k", "density_cm3", "electron_fraction", "cfrac", "vturbi")
REQUIRED_COLUMNS = ZONE_COLUMNS[:2]
# Per-zone abundance columns: "abundance_8" sets oxygen's abundance.
ABUNDANCE_PREFIX = "abundance_"
BATCHES_PER_WORKER = 4
MAX_BATCH = 256
ZONE_DIMENSION = "zone"


class GridError(ValueError):
    """A zones table, parameters file or results file that the grid cannot use."""


# ---------------------------------------------------------------- inputs

def read_zones(zones) -> pandas.DataFrame:
    """A zones table from a DataFrame or a CSV path, checked: the columns
    temperature_k and density_cm3, optionally electron_fraction, cfrac,
    vturbi and abundance_<Z> columns; numbers only."""
    frame = pandas.read_csv(zones) if isinstance(zones, (str, os.PathLike)) else pandas.DataFrame(zones).copy()
    frame = frame.reset_index(drop=True)
    for name in REQUIRED_COLUMNS:
        if name not in frame.columns:
            raise GridError("zones table has no column %s" % name)
    for name in frame.columns:
        if name not in ZONE_COLUMNS and not _abundance_column(name):
            raise GridError("zones table column %r is not one of %s or abundance_<Z>" % (name, ", ".join(ZONE_COLUMNS)))
        if not pandas.api.types.is_numeric_dtype(frame[name]):
            raise GridError("zones table column %s holds values that are not numbers" % name)
    return frame


def _abundance_column(name) -> Optional[int]:
    if isinstance(name, str) and name.startswith(ABUNDANCE_PREFIX) and name[len(ABUNDANCE_PREFIX):].isdigit():
        z = int(name[len(ABUNDANCE_PREFIX):])
        return z if z >= 1 else None
    return None


def find_tool() -> str:
    """ovira-atdb: OVIRA_TOOL, else the one on PATH, else the source tree's build."""
    candidates = [os.environ.get("OVIRA_TOOL"), shutil.which("ovira-atdb"),
                  os.path.join(os.path.dirname(__file__), "..", "..", "build", "tools", "ovira-atdb")]
    for candidate in candidates:
        if candidate and os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    raise GridError("ovira-atdb not found (set OVIRA_TOOL) to read the parameters file")


def parameters_file_defaults(path) -> Tuple[Dict[int, float], Dict[str, float]]:
    """The abundances (Z -> value) and zone defaults of a parameters file,
    as the library reads it (through ``ovira-atdb params``)."""
    done = subprocess.run([find_tool(), "params", os.fspath(path)], capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise GridError(done.stderr.strip() or "ovira-atdb params failed on %s" % path)
    values = dict(line.split(" = ", 1) for line in done.stdout.splitlines() if " = " in line)
    symbols = {symbol.lower(): z for z, symbol in enumerate(ELEMENT_SYMBOLS) if z > 0}
    abundances = {symbols[key[len("abundance."):]]: float(value) for key, value in values.items()
                  if key.startswith("abundance.") and key[len("abundance."):] in symbols}
    defaults = {"electron_fraction": float(values["initial_electron_fraction"]), "cfrac": float(values["cfrac"]),
                "vturbi": float(values["vturbi"])}
    return abundances, defaults


def zone_abundances(frame: pandas.DataFrame, base: Sequence[float]) -> List[Tuple[float, ...]]:
    """Each zone's abundance vector: ``base`` with its abundance_<Z> columns."""
    columns = [(name, _abundance_column(name)) for name in frame.columns if _abundance_column(name)]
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

def make_tasks(frame, abundance_sets, defaults, atdb_path, library_path, workers, todo) -> List[dict]:
    """Zones in batches, each of one abundance set; sets in order of first
    appearance, zones in table order."""
    groups: Dict[Tuple, List[int]] = {}
    for index in todo:
        groups.setdefault(abundance_sets[index], []).append(index)
    size = max(1, min(MAX_BATCH, math.ceil(len(todo) / max(1, workers * BATCHES_PER_WORKER))))
    zone_columns = [name for name in ZONE_COLUMNS if name in frame.columns]
    tasks = []
    for abundances, indices in groups.items():
        for start in range(0, len(indices), size):
            chunk = indices[start:start + size]
            zones = []
            for index in chunk:
                zone = dict(defaults)
                zone.update({name: float(frame.at[index, name]) for name in zone_columns})
                zones.append(zone)
            tasks.append({"library": library_path, "atdb": atdb_path, "abundances": abundances, "index": chunk,
                          "zones": zones})
    return tasks


def _local_results(tasks, workers):
    # A fork starts a worker without importing anything again; it is safe
    # only while this process runs no other thread.
    context = multiprocessing.get_context("fork" if threading.active_count() == 1 else "spawn")
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers, mp_context=context, initializer=die_with_parent,
                                                initargs=(os.getpid(),)) as pool:
        futures = [pool.submit(run_batch, task) for task in tasks]
        for future in concurrent.futures.as_completed(futures):
            yield future.result()


def _dask_results(tasks, client):
    from distributed import as_completed

    futures = client.map(run_batch, tasks, pure=False)
    for future in as_completed(futures):
        yield future.result()
        future.release()


# ---------------------------------------------------------------- journal

class Journal:
    """Finished batches of a grid with ``out=``: one complete .npz file each
    in OUT.parts/, written to a temporary name and renamed, so that a killed
    run leaves only whole batches. A manifest ties the folder to its grid."""

    def __init__(self, out, fingerprint: str, resume: bool):
        self.directory = os.fspath(out) + ".parts"
        manifest = os.path.join(self.directory, "grid.json")
        if os.path.isdir(self.directory):
            kept = resume and os.path.isfile(manifest) and _read_json(manifest).get("fingerprint") == fingerprint
            if not kept:
                shutil.rmtree(self.directory)
        if not os.path.isdir(self.directory):
            os.makedirs(self.directory)
            _write_atomically(manifest, json.dumps({"fingerprint": fingerprint}).encode())

    def batches(self) -> List[dict]:
        found = []
        for name in sorted(os.listdir(self.directory)):
            if name.startswith("batch-") and name.endswith(".npz"):
                with numpy.load(os.path.join(self.directory, name), allow_pickle=False) as data:
                    found.append(_batch_from_arrays(dict(data)))
        return found

    def add(self, batch: dict) -> None:
        name = "batch-%012d.npz" % int(batch["index"][0])
        arrays = _arrays_from_batch(batch)
        temporary = os.path.join(self.directory, name + ".tmp")
        with open(temporary, "wb") as stream:
            numpy.savez(stream, **arrays)
            stream.flush()
            os.fsync(stream.fileno())
        os.replace(temporary, os.path.join(self.directory, name))

    def remove(self) -> None:
        shutil.rmtree(self.directory, ignore_errors=True)


def _arrays_from_batch(batch):
    arrays = {key: numpy.asarray(value) for key, value in batch.items() if key != "rows"}
    arrays["message"] = numpy.asarray(batch["message"], dtype=str)
    for name, values in batch["rows"].items():
        arrays["row_" + name] = numpy.asarray(values, dtype=str if name in ("element", "ion", "level") else numpy.int64)
    return arrays


def _batch_from_arrays(arrays):
    batch = {key: value for key, value in arrays.items() if not key.startswith("row_")}
    batch["message"] = [str(text) for text in arrays["message"]]
    batch["rows"] = {name: arrays["row_" + name].tolist() for name in ROW_FIELDS}
    return batch


def _read_json(path):
    with open(path, encoding="utf-8") as stream:
        return json.load(stream)


def _write_atomically(path, data: bytes) -> None:
    temporary = path + ".tmp"
    with open(temporary, "wb") as stream:
        stream.write(data)
        stream.flush()
        os.fsync(stream.fileno())
    os.replace(temporary, path)


# ---------------------------------------------------------------- results

def file_sha256(path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def loaded_solver_library() -> str:
    """Path of the solver library this process has loaded ('' when none)."""
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                path = line.split(None, 5)[-1].strip()
                if "libovira_local_zone" in os.path.basename(path):
                    return path
    except OSError:
        pass
    return ""


def assemble(frame, batches, attributes) -> xarray.Dataset:
    """The Dataset of every zone, in table order, from finished batches.
    Population rows are the union of the sets' rows, in order of first
    appearance of their set in the table; a zone has NaN on rows its set
    lacks."""
    count = len(frame)
    batches = sorted(batches, key=lambda batch: int(batch["index"][0]))
    row_keys: Dict[Tuple, int] = {}
    row_labels: Dict[str, list] = {name: [] for name in ROW_FIELDS}
    for batch in sorted(batches, key=lambda batch: int(numpy.min(batch["index"]))):
        for values in zip(*(batch["rows"][name] for name in ROW_FIELDS)):
            key = tuple(values)
            if key not in row_keys:
                row_keys[key] = len(row_keys)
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
        columns = [row_keys[tuple(values)] for values in zip(*(batch["rows"][name] for name in ROW_FIELDS))]
        if columns:
            populations[numpy.ix_(index, columns)] = batch["populations"]
    variables = {name: (ZONE_DIMENSION, frame[name].to_numpy()) for name in frame.columns}
    variables.update(status=(ZONE_DIMENSION, status), message=(ZONE_DIMENSION, message.astype(str)))
    for name, dimension, _ in VECTOR_FIELDS:
        variables[name] = ((ZONE_DIMENSION, dimension), vectors[name])
    for name in counts:
        variables[name] = (ZONE_DIMENSION, counts[name])
    variables["populations"] = ((ZONE_DIMENSION, "row"), populations)
    coords = {ZONE_DIMENSION: numpy.arange(count)}
    coords.update({("element_row" if name == "row" else name): ("row", row_labels[name]) for name in ROW_FIELDS})
    return xarray.Dataset(variables, coords=coords, attrs=attributes)


def _finished_results(out, fingerprint) -> Optional[xarray.Dataset]:
    """The results file of an earlier, complete run of the same grid."""
    if not os.path.isfile(out):
        return None
    with xarray.open_dataset(out, engine="h5netcdf") as dataset:
        if dataset.attrs.get("grid_fingerprint") != fingerprint:
            return None
        return dataset.load()


def write_results(dataset: xarray.Dataset, out) -> None:
    """HDF5-based netCDF-4 (h5netcdf), to a temporary file beside ``out``
    renamed over it when complete."""
    out = os.fspath(out)
    temporary = out + ".tmp"
    dataset.to_netcdf(temporary, engine="h5netcdf", invalid_netcdf=False)
    with open(temporary, "rb") as stream:
        os.fsync(stream.fileno())
    os.replace(temporary, out)


# ---------------------------------------------------------------- entry

def _progress_bar(progress, total):
    wanted = sys.stderr.isatty() if progress is None else bool(progress)
    if not wanted:
        return None
    from tqdm import tqdm

    return tqdm(total=total, unit="zone", file=sys.stderr)


def run_grid(zones, atdb_path, *, abundances: Optional[Abundances] = None, params=None, workers: Optional[int] = None,
             client=None, out=None, resume: bool = False, progress: Optional[bool] = None) -> xarray.Dataset:
    """Runs every zone of ``zones`` on the database ``atdb_path``.

    Args:
        zones: a pandas DataFrame or a CSV path: columns temperature_k and
            density_cm3, optionally electron_fraction, cfrac and vturbi
            (keyword arguments of Bridge.run) and abundance_<Z> columns that
            change element Z's abundance for that zone.
        atdb_path: the database.
        abundances: the abundances of every zone (as Bridge.run takes them);
            or
        params: a parameters file giving the abundances and the defaults of
            electron_fraction, cfrac and vturbi.
        workers: local worker processes (default: every core).
        client: a dask.distributed Client; its workers run the zones.
        out: a results file (netCDF-4/HDF5), written when the grid is
            complete; finished batches are kept in OUT.parts/ meanwhile.
        resume: keep the finished batches of an earlier run of the same grid
            (same zones, database contents, abundances and library); a
            complete results file of the same grid is returned as it is.
        progress: a tqdm bar on stderr; None shows it only on a terminal.

    Returns:
        An xarray.Dataset over the dimension ``zone`` (table order): the
        inputs, status, message, the result fields of RunResult and
        ``populations`` (zone x row) with the element, ion and level of each
        row as coordinates. A failed zone keeps its status and message, its
        values NaN.
    """
    if (abundances is None) == (params is None):
        raise GridError("give either abundances or params")
    frame = read_zones(zones)
    atdb_path = os.path.abspath(os.fspath(atdb_path))
    if not os.path.isfile(atdb_path):
        raise FileNotFoundError("database %s does not exist" % atdb_path)
    defaults = {}
    if params is not None:
        base, defaults = parameters_file_defaults(params)
    else:
        base = abundances
    abundance_sets = zone_abundances(frame, abundance_vector(base))
    library, library_path = load_library()
    bridge = Bridge(library_path)
    attributes = {
        "database": atdb_path,
        "database_sha256": file_sha256(atdb_path),
        "library": os.path.abspath(library_path) if os.sep in library_path else library_path,
        "library_backend": bridge.backend_name(),
        "library_abi_version": int(bridge.abi_version()),
        "package_version": __version__,
        "solver_library": loaded_solver_library(),
    }
    journal = None
    if out is not None:
        fingerprint = hashlib.sha256(json.dumps(
            [pandas.util.hash_pandas_object(frame, index=True).tolist(), list(frame.columns), attributes,
             [list(s) for s in abundance_sets], defaults], sort_keys=True).encode()).hexdigest()
        attributes["grid_fingerprint"] = fingerprint
        if resume and not os.path.isdir(os.fspath(out) + ".parts"):
            finished_file = _finished_results(out, fingerprint)
            if finished_file is not None:
                return finished_file
        journal = Journal(out, fingerprint, resume)
    finished = journal.batches() if journal is not None else []
    done = {int(index) for batch in finished for index in batch["index"]}
    todo = [index for index in range(len(frame)) if index not in done]
    workers = workers or os.cpu_count() or 1
    if client is not None:
        workers = max(1, len(client.scheduler_info().get("workers", {})))
    tasks = make_tasks(frame, abundance_sets, defaults, atdb_path, library_path, workers, todo)
    bar = _progress_bar(progress, len(frame))
    if bar is not None:
        bar.update(len(done))
    try:
        if tasks:
            results = _dask_results(tasks, client) if client is not None else _local_results(tasks, min(workers, len(tasks)))
            for batch in results:
                if journal is not None:
                    journal.add(batch)
                finished.append(batch)
                if bar is not None:
                    bar.update(len(batch["index"]))
    finally:
        if bar is not None:
            bar.close()
    dataset = assemble(frame, finished, attributes)
    if out is not None:
        write_results(dataset, out)
        journal.remove()
    return dataset
