"""The host side of one final recompute: records, buffers and the call."""

import contextlib
import ctypes
import errno
import os
import threading
import warnings
from dataclasses import dataclass
from typing import Any, Dict, List, Mapping, Optional, Sequence, Union

from ._allocator import steady_allocator
from ._elements import MAX_ATOMIC_NUMBER, atomic_number
from ._library import load_library, solver_library_path
from ._records import (
    LEVELTEMP_MINIMUM,
    MESSAGE_SIZE,
    RUN_STATISTICS,
    STATE_RESULTS,
    THERMAL_COMPONENTS,
    BatchResults,
    ProgramSizes,
    RowLabel,
    SOURCE_OUTPUTS,
    FinalRecomputeInput,
    FinalRecomputeOutput,
    ZoneTable,
)
from .exceptions import (OviraBridgeError, PrepareError, ProgramCacheWarning,  # noqa: F401 (re-exported)
                         ProgramImageError, RunError, TruncatedOutputWarning)
from .results import BatchResult, PopulationRow, RunResult, as_array, head_of, solver_meanings

# Buffer sizes of `ovira-atdb run` (its radiation field is the library's:
# default_radiation_grid).
GLOBAL_WORKSPACE_SIZE = 1 << 16
LEVELTEMP_CAPACITY = 8192
POPULATION_CAPACITY = 1 << 16
SOURCE_OUTPUT_CAPACITY = 4096
ERROR_CAPACITY = 1024

# The zone inputs a batch takes as columns.
BATCH_COLUMNS = ("temperature_k", "density_cm3", "electron_fraction", "cfrac", "vturbi")

# Largest entry count of any one host buffer (1 GiB of doubles): far beyond
# every database, and a bound on what a mistyped size can allocate.
MAX_BUFFER_ENTRIES = 1 << 27
Abundances = Union[Mapping[Union[int, str], float], Sequence[float]]


@dataclass
class Capacities:
    """Entries of each host buffer of one run."""

    populations: int
    source_output: int
    global_workspace: int
    continuum_diagnostics: int = 0


# The start of the text of a preparation that did without its program cache
# (OVIRA_PROGRAM_CACHE_UNUSED of ovira/program_image.h).
CACHE_UNUSED_TEXT = "prepared; program cache not used: "
_cache_warned = False
_cache_warned_lock = threading.Lock()


def warn_unused_cache(text: str) -> None:
    """A ProgramCacheWarning with the reason of the first preparation of
    the process whose cache could not be used."""
    global _cache_warned
    if not text.startswith(CACHE_UNUSED_TEXT):
        return
    with _cache_warned_lock:
        if _cache_warned:
            return
        _cache_warned = True
    warnings.warn("program cache not used: " + text[len(CACHE_UNUSED_TEXT):], ProgramCacheWarning, stacklevel=4)


def library_path_bytes(path: os.PathLike, what: str) -> bytes:
    """The path as the library takes it; ValueError for a NUL, which would
    cut it short."""
    encoded = os.fsencode(os.fspath(path))
    if b"\0" in encoded:
        raise ValueError("%s %r contains a NUL character" % (what, os.fspath(path)))
    return encoded


def warn_truncated(record_out) -> List[str]:
    """The source outputs whose count reached their capacity, each with a
    TruncatedOutputWarning."""
    full = []
    for k in range(SOURCE_OUTPUTS):
        entry = record_out.source_outputs[k]
        if entry.capacity > 0 and entry.count >= entry.capacity:
            full.append("source_outputs[%d]" % k)
            warnings.warn("source_outputs[%d] filled all %d entries of its buffer; the solver may have had more "
                          "(raise source_output_capacity)" % (k, entry.capacity), TruncatedOutputWarning, stacklevel=4)
    return full


def _grid_library(library):
    """``library``, or the default Bridge's library when None."""
    if library is None:
        from . import default_bridge

        library = default_bridge().library
    return library


def default_radiation_grid(points: Optional[int] = None, low_ev: Optional[float] = None,
                           high_ev: Optional[float] = None, library=None):
    """Photon energies in eV, logarithmically spaced from ``low_ev`` to
    ``high_ev``, as the library builds the grid of ``ovira-atdb run``; an
    argument left None takes that grid's value (200 points, 0.1 eV to
    20 keV). ``library`` is a loaded library (the default Bridge's when
    None)."""
    library = _grid_library(library)
    defaults = (ctypes.c_uint64(), ctypes.c_double(), ctypes.c_double())
    library.ovira_final_recompute_radiation_defaults_v1(*(ctypes.byref(value) for value in defaults))
    points = checked_size("points", defaults[0].value if points is None else points)
    low_ev = defaults[1].value if low_ev is None else low_ev
    high_ev = defaults[2].value if high_ev is None else high_ev
    energies = _zeros(points)
    if library.ovira_final_recompute_radiation_energies_v1(points, float(low_ev), float(high_ev), energies):
        raise ValueError("a radiation grid needs at least 2 points and finite energies 0 < low_ev < high_ev: "
                         "%r points from %r to %r eV" % (points, low_ev, high_ev))
    return list(energies)


def default_radiation_flux(energies: Sequence[float], library=None):
    """The power law 1e10 / E of ``ovira-atdb run`` on ``energies`` (0 where
    an energy is not positive), as the library computes it."""
    library = _grid_library(library)
    values = (ctypes.c_double * len(energies))(*energies)
    flux = _zeros(len(energies))
    library.ovira_final_recompute_radiation_flux_v1(values, len(energies), flux)
    return list(flux)


def abundance_vector(abundances: Abundances):
    """Abundances by number relative to hydrogen, as the input record wants
    them: entry Z - 1 for element Z. Takes a sequence in that order or a
    mapping from Z or from the chemical symbol ("Fe") to abundance.

    Raises ValueError for an element outside H to Zn (no database holds
    one), an element given twice, or a value that is not a number."""
    if isinstance(abundances, Mapping):
        by_z = {}
        for key, value in abundances.items():
            z = atomic_number(key)
            if z in by_z:
                raise ValueError("element %r given twice" % (key,))
            by_z[z] = float(value)
        values = [0.0] * max(by_z, default=0)
        for z, value in by_z.items():
            values[z - 1] = value
        return values
    values = [float(value) for value in abundances]
    for z, value in enumerate(values[MAX_ATOMIC_NUMBER:], start=MAX_ATOMIC_NUMBER + 1):
        if value > 0:
            raise ValueError("atomic number %d outside 1 to %d" % (z, MAX_ATOMIC_NUMBER))
    return values[:MAX_ATOMIC_NUMBER]


def checked_size(name: str, value, minimum: int = 0) -> int:
    """``value`` as a buffer size: an int from ``minimum`` to
    MAX_BUFFER_ENTRIES, else ValueError naming ``name``."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise ValueError("%s must be an integer, not %r" % (name, value))
    if not minimum <= value <= MAX_BUFFER_ENTRIES:
        raise ValueError("%s must be from %d to %d, not %d" % (name, minimum, MAX_BUFFER_ENTRIES, value))
    return value


def checked_sizes(capacities: Mapping[str, Optional[int]], error_capacity: Optional[int]) -> None:
    """checked_size for each capacity given (None: sized elsewhere) and for
    the error buffer's capacity when one is asked for."""
    for name, size in capacities.items():
        if size is not None:
            checked_size(name, size)
    if error_capacity is not None:
        checked_size("error_capacity", error_capacity)


def _given_or(value: Optional[int], default: int) -> int:
    return default if value is None else value


@dataclass(frozen=True)
class RunOptions:
    """One zone's run as :meth:`Bridge.run` and :meth:`PreparedProgram.run`
    take it, without the database and the abundances: the zone's state, its
    radiation field, the host buffer sizes and whether a failure raises.
    Both methods take these keyword arguments with these defaults;
    :meth:`Bridge.run` documents each.

    Raises ValueError, naming the argument, for a buffer size outside 0 to
    MAX_BUFFER_ENTRIES.
    """

    temperature_k: float
    density_cm3: float
    electron_fraction: float = 1.0
    cfrac: float = 0.0
    vturbi: float = 1.0
    radiation_energies: Optional[Sequence[float]] = None
    radiation_flux: Optional[Sequence[float]] = None
    population_capacity: Optional[int] = None
    source_output_capacity: Optional[int] = None
    global_workspace_size: Optional[int] = None
    error_capacity: Optional[int] = ERROR_CAPACITY
    check: bool = True

    def __post_init__(self) -> None:
        checked_sizes(self.buffer_sizes(), self.error_capacity)

    def buffer_sizes(self) -> Dict[str, Optional[int]]:
        """The sizes asked for, by argument name; None: sized from the
        program."""
        return dict(population_capacity=self.population_capacity,
                    source_output_capacity=self.source_output_capacity,
                    global_workspace_size=self.global_workspace_size)


# The optional zone inputs of a batch, when not given as columns.
BATCH_DEFAULTS = {name: getattr(RunOptions, name) for name in BATCH_COLUMNS[2:]}


def database_path_bytes(atdb_path: os.PathLike) -> bytes:
    """The path as the library reads it. A path with a NUL byte raises
    ValueError, as open() does; a path that names nothing raises
    FileNotFoundError naming it."""
    encoded = os.fsencode(atdb_path)
    if b"\0" in encoded:
        raise ValueError("embedded null byte in atdb_path %r" % (atdb_path,))
    if not os.path.lexists(encoded):
        raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), os.fsdecode(encoded))
    return encoded


def _doubles(values: Sequence[float]):
    return (ctypes.c_double * len(values))(*values)


def _zeros(count: int):
    return (ctypes.c_double * max(count, 1))()


@dataclass(frozen=True)
class _Workspace:
    """A host buffer and the capacity handed with it, replaced as one so a
    call never pairs one buffer with another's capacity."""

    buffer: Any
    capacity: int


class Bridge:
    """One loaded libovira_final_recompute.

    Args:
        library_path: the library to load; None searches the usual places
            (see :func:`ovira_bridge.library_candidates`).
        leveltemp_capacity: entries of the persistent leveltemp workspace;
            the run requires at least 5000.

    Attributes:
        library_path: the file the library was loaded from.
        solver_library: the file of the solver library it is bound to (None
            when the loader cannot tell); ``standin`` is True when that is
            the bundled stand-in; ``meanings`` is the solver's own label of
            each result slot (see :func:`solver_meanings`), or None.

    The persistent leveltemp workspace is handed to every run, as the
    library expects of a host. Each call takes the workspace current when it
    starts and holds it until it returns; a program that needs a larger one
    replaces it for the calls after, and the old one is freed when the last
    call holding it returns. So threads may run and prepare on one Bridge at
    the same time: the solver writes the workspace only inside the part of a
    run the library serialises, and the results are those of the same calls
    made one after another.

    Raises:
        LibraryNotFoundError: no candidate loads.
        AbiVersionError: the library speaks another ABI version.
    """

    def __init__(self, library_path: Optional[os.PathLike] = None, leveltemp_capacity: int = LEVELTEMP_CAPACITY):
        checked_size("leveltemp_capacity", leveltemp_capacity)
        self.library, self.library_path = load_library(library_path)
        self._leveltemp = _Workspace(_zeros(leveltemp_capacity), leveltemp_capacity)
        self._leveltemp_growth = threading.Lock()
        self.standin = hasattr(self.library, "ovira_standin_reset")
        self.meanings = solver_meanings(self.library)
        self.solver_library = solver_library_path(self.library)

    @property
    def leveltemp_workspace(self):
        """The persistent leveltemp workspace the next call takes."""
        return self._leveltemp.buffer

    @property
    def leveltemp_capacity(self) -> int:
        """Entries of :attr:`leveltemp_workspace`."""
        return self._leveltemp.capacity

    def ensure_leveltemp_capacity(self, entries: int) -> None:
        """Replaces the persistent leveltemp workspace by a larger one (anew,
        zeroed) when a program has more leveltemp levels than it holds; calls
        in progress keep the one they took."""
        with self._leveltemp_growth:
            if entries > self._leveltemp.capacity:
                self._leveltemp = _Workspace(_zeros(entries), entries)

    def _set_leveltemp(self, record_in) -> "_Workspace":
        """Points ``record_in`` at the current leveltemp workspace and returns
        it, for the caller to hold until the call returns."""
        workspace = self._leveltemp
        record_in.leveltemp_energy_workspace = ctypes.addressof(workspace.buffer)
        record_in.leveltemp_energy_capacity = workspace.capacity
        return workspace

    def abi_version(self) -> int:
        """The library's ABI version (60481231)."""
        return self.library.ovira_final_recompute_bridge_abi_version()

    def backend_name(self) -> str:
        """The library's backend name."""
        return self.library.ovira_final_recompute_bridge_backend_name().decode()

    def init_input(self) -> FinalRecomputeInput:
        """A fresh input record, initialised by the library."""
        record = FinalRecomputeInput()
        if self.library.ovira_final_recompute_input_init_v1(ctypes.byref(record)) != 0:
            raise OviraBridgeError("input record initialisation failed")
        return record

    def init_output(self) -> FinalRecomputeOutput:
        """A fresh output record, initialised by the library."""
        record = FinalRecomputeOutput()
        if self.library.ovira_final_recompute_output_init_v1(ctypes.byref(record)) != 0:
            raise OviraBridgeError("output record initialisation failed")
        return record

    def run_records(self, input_record, output_record, error_capacity: Optional[int] = ERROR_CAPACITY):
        """Calls the run entry on records the caller filled.

        Returns (status, error_text); error_text is None when
        ``error_capacity`` is None (no buffer is passed). The caller keeps
        every buffer the records point to alive during the call.
        """
        if error_capacity is None:
            status = self.library.ovira_final_recompute_run_v1(input_record, output_record, None, 0)
            return status, None
        checked_size("error_capacity", error_capacity)
        buffer = ctypes.create_string_buffer(max(error_capacity, 1))
        status = self.library.ovira_final_recompute_run_v1(input_record, output_record, buffer, error_capacity)
        return status, buffer.value.decode(errors="replace")

    def run(
        self,
        atdb_path: os.PathLike,
        *,
        temperature_k: float,
        density_cm3: float,
        abundances: Abundances,
        electron_fraction: float = RunOptions.electron_fraction,
        cfrac: float = RunOptions.cfrac,
        vturbi: float = RunOptions.vturbi,
        radiation_energies: Optional[Sequence[float]] = RunOptions.radiation_energies,
        radiation_flux: Optional[Sequence[float]] = RunOptions.radiation_flux,
        population_capacity: Optional[int] = RunOptions.population_capacity,
        source_output_capacity: Optional[int] = RunOptions.source_output_capacity,
        global_workspace_size: Optional[int] = RunOptions.global_workspace_size,
        error_capacity: Optional[int] = RunOptions.error_capacity,
        check: bool = RunOptions.check,
    ) -> RunResult:
        """One fixed-state computation on the database ``atdb_path``.

        Args:
            atdb_path: the atomic database file.
            temperature_k: gas temperature in K (``zone_state[0]``).
            density_cm3: gas density in cm^-3 (``zone_state[2]``).
            abundances: by number relative to hydrogen; a sequence with
                element Z at index Z - 1, or a mapping from Z. Elements
                with a positive abundance are lowered and run.
            electron_fraction: ``zone_state[1]``, the initial electron
                fraction (the parameters default 1.0).
            cfrac: covering fraction (``cfrac_value``; also becomes emult).
            vturbi: turbulent velocity (``vturbi_value``), as the
                parameters file's ``vturbi``.
            radiation_energies: photon energy grid in eV; default: 200
                points from 0.1 eV to 20 keV, as ``ovira-atdb run``.
            radiation_flux: flux on that grid; default 1e10 / E.
            population_capacity, source_output_capacity,
            global_workspace_size: buffer sizes; None (default) sizes them
                from the lowered program (see :meth:`PreparedProgram.sizes`).
                A source output that fills its whole buffer warns with
                :class:`TruncatedOutputWarning`.
            error_capacity: size of the caller error buffer; None passes no
                buffer.
            check: when True (default) a failed run raises RunError; when
                False the RunResult of a failed run is returned.

        Returns:
            A RunResult; when the buffers were sized from the program its
            ``rows`` label every population by element, ion and level.

        Raises:
            RunError: the run failed and ``check`` is True.
            FileNotFoundError: ``atdb_path`` names nothing.
            ValueError: a size outside 0 to MAX_BUFFER_ENTRIES, a path
                with a NUL byte, an element outside H to Zn, a radiation
                grid of fewer than 2 points or a flux of another length.

        With a capacity left to None the database is lowered once for its
        sizes and that program runs the zone (the output is the same, bit
        for bit); a database that cannot be lowered is run as given, so the
        run itself reports why. For many zones, :meth:`prepare` once.
        """
        options = RunOptions(
            temperature_k=temperature_k, density_cm3=density_cm3, electron_fraction=electron_fraction, cfrac=cfrac,
            vturbi=vturbi, radiation_energies=radiation_energies, radiation_flux=radiation_flux,
            population_capacity=population_capacity, source_output_capacity=source_output_capacity,
            global_workspace_size=global_workspace_size, error_capacity=error_capacity, check=check)
        database_path_bytes(atdb_path)
        abundances = abundance_vector(abundances)
        if None in options.buffer_sizes().values():
            try:
                program = self.prepare(atdb_path, abundances)
            except PrepareError:
                program = None
            if program is not None:
                with program, program._in_use():
                    return program._run(options)
        capacities = Capacities(populations=_given_or(population_capacity, POPULATION_CAPACITY),
                                source_output=_given_or(source_output_capacity, SOURCE_OUTPUT_CAPACITY),
                                global_workspace=_given_or(global_workspace_size, GLOBAL_WORKSPACE_SIZE))
        return self._run_zone(self.run_records, atdb_path, abundances, options, capacities)

    def prepare(self, atdb_path: os.PathLike, abundances: Abundances,
                cache_dir: Optional[os.PathLike] = None) -> "PreparedProgram":
        """Lowers ``atdb_path`` once for ``abundances`` (as :meth:`run`
        takes them) and returns the program, to run any number of zones.

        With ``cache_dir`` (a directory, created when missing) the program
        comes from the program cache there: the image of this database
        content and these abundances when there is one, else the database
        is lowered and its image added. Without it the library's
        ``OVIRA_PROGRAM_CACHE`` environment variable, when set, names the
        cache.

        Raises:
            PrepareError: the database cannot be lowered; the message is
                the library's.
        """
        return PreparedProgram(self, atdb_path, abundances, cache_dir=cache_dir)

    def open_program(self, image_path: os.PathLike) -> "PreparedProgram":
        """The program of the image at ``image_path`` (written by
        :meth:`PreparedProgram.save` or ``ovira-atdb prepare``), mapped,
        not lowered. Its runs use the database path and abundances the
        image was prepared from; the first run checks that this database
        has the size and content hash of the one prepared.

        Raises:
            ProgramImageError: the file is not a readable image of this
                library's format and ABI; the message says why.
        """
        return PreparedProgram._opened(self, image_path)

    def _radiation(self, radiation_energies, radiation_flux):
        """The energy grid and flux of a run as lists: the given ones,
        checked, or the library's defaults."""
        energies = (list(radiation_energies) if radiation_energies is not None
                    else default_radiation_grid(library=self.library))
        flux = (list(radiation_flux) if radiation_flux is not None
                else default_radiation_flux(energies, library=self.library))
        if len(flux) != len(energies):
            raise ValueError("radiation_flux has %d points, the energy grid %d" % (len(flux), len(energies)))
        points = checked_size("radiation grid length", len(energies))
        if points < 2:
            raise ValueError("radiation_energies has %d point%s; a run needs a grid of at least 2 photon energies "
                             "in eV, with radiation_flux given at each" % (points, "" if points == 1 else "s"))
        return energies, flux

    def _run_zone(self, call, atdb_path, abundances, options: RunOptions, capacities: Capacities,
                  rows: Optional[List[PopulationRow]] = None) -> RunResult:
        """Fills the records and buffers of one zone and hands them to
        ``call(input, output, error_capacity)``."""
        energies, flux = self._radiation(options.radiation_energies, options.radiation_flux)
        points = len(energies)
        keep = []  # every buffer the records point to stays alive until the call returns

        def hold(buffer):
            keep.append(buffer)
            return buffer

        record_in = self.init_input()
        path_bytes = hold(ctypes.create_string_buffer(database_path_bytes(atdb_path)))
        record_in.atdb_path = ctypes.cast(path_bytes, ctypes.c_char_p)
        record_in.zone_state[0] = options.temperature_k
        record_in.zone_state[1] = options.electron_fraction
        record_in.zone_state[2] = options.density_cm3
        record_in.cfrac_value = options.cfrac
        record_in.vturbi_value = options.vturbi
        abundance_values = abundance_vector(abundances)
        if abundance_values:
            record_in.abundances = hold(_doubles(abundance_values))
        record_in.abundance_count = len(abundance_values)
        for k, values in enumerate((energies, flux, [0.0] * points)):
            record_in.radiation_arrays[k] = ctypes.addressof(hold(_doubles(values)))
        record_in.radiation_point_count = points
        for k in range(4):
            record_in.global_level_workspaces[k] = ctypes.addressof(hold(_zeros(capacities.global_workspace)))
        hold(self._set_leveltemp(record_in))

        record_out = self.init_output()
        populations = hold(_zeros(capacities.populations))
        record_out.populations = ctypes.addressof(populations)
        record_out.population_capacity = capacities.populations
        sources = [hold(_zeros(capacities.source_output)) for _ in range(SOURCE_OUTPUTS)]
        for k, buffer in enumerate(sources):
            record_out.source_outputs[k].data = ctypes.addressof(buffer)
            record_out.source_outputs[k].capacity = capacities.source_output
        diagnostics = hold(_zeros(max(points, capacities.continuum_diagnostics)))
        record_out.continuum_diagnostics = diagnostics
        record_out.continuum_diagnostic_capacity = len(diagnostics)

        status, error_text = call(ctypes.byref(record_in), ctypes.byref(record_out), options.error_capacity)
        result = self._result(status, error_text, record_out, populations, sources, diagnostics)
        if status == 0:
            result.rows = rows
            result.truncated = warn_truncated(record_out)
        if options.check and status != 0:
            raise RunError(result)
        return result

    def _result(self, status, error_text, record_out, populations, sources, diagnostics) -> RunResult:
        result = RunResult(status=status, message=record_out.message.decode(errors="replace"),
                           error_text=error_text, standin=self.standin,
                           meanings=self.meanings)
        if status != 0:
            return result
        result.state_results = as_array(record_out.state_results)
        result.thermal_components = as_array(record_out.thermal_components)
        result.population_count = record_out.population_count
        result.populations = head_of(populations, record_out.population_count)
        counts = [record_out.source_outputs[k].count for k in range(SOURCE_OUTPUTS)]
        result.source_output_counts = counts
        result.source_outputs = [head_of(buffer, count) for buffer, count in zip(sources, counts)]
        result.continuum_diagnostic_count = record_out.continuum_diagnostic_count
        result.continuum_diagnostics = head_of(diagnostics, record_out.continuum_diagnostic_count)
        result.run_statistics = as_array(record_out.run_statistics)
        return result


# Names of the batch results record's fields where they differ from the
# BatchResult's.
_RESULT_COLUMNS = {"message": "messages", "population_count": "population_counts",
                   "continuum_diagnostic_count": "continuum_diagnostic_counts"}


def _batch_columns(numpy, zones, columns) -> Dict[str, Any]:
    """The zone columns of a batch as contiguous float64 arrays of one
    length, from a table and keyword arguments."""
    given = {}
    for source in (zones if zones is not None else {}, columns):
        for name in source.keys():
            if name not in BATCH_COLUMNS:
                raise ValueError("zone column %r is not one of %s" % (name, ", ".join(BATCH_COLUMNS)))
            if name in given:
                raise ValueError("zone column %s given twice" % name)
            given[name] = source[name]
    for name in BATCH_COLUMNS[:2]:
        if name not in given:
            raise ValueError("a batch needs the zone column %s" % name)
    arrays = {}
    for name, values in given.items():
        masked = numpy.ma.count_masked(values) if numpy.ma.isMaskedArray(values) else 0
        if masked:
            raise ValueError("zone column %s has %d masked entr%s; drop or fill them before the batch"
                             % (name, masked, "y" if masked == 1 else "ies"))
        array = numpy.asarray(values)
        if array.dtype.kind == "b":
            raise ValueError("zone column %s holds booleans, not numbers" % name)
        if array.dtype.kind not in "iuf":
            raise ValueError("zone column %s holds values that are not numbers" % name)
        if array.ndim > 1:
            raise ValueError("zone column %s is not one-dimensional" % name)
        arrays[name] = array
    try:
        shape = numpy.broadcast_shapes(*(array.shape for array in arrays.values()))
    except ValueError:
        raise ValueError("zone columns of different lengths: %s" % ", ".join(
            "%s %d" % (name, array.size) for name, array in arrays.items())) from None
    count = shape[0] if shape else 1
    return {name: numpy.ascontiguousarray(numpy.broadcast_to(array, (count,)), dtype=numpy.float64)
            for name, array in arrays.items()}


class PreparedProgram:
    """A database lowered once for one abundance vector (see
    :meth:`Bridge.prepare`); :meth:`run` computes one zone with it, bit for
    bit as :meth:`Bridge.run` would. Buffers are sized from the program.

    A context manager: leaving the ``with`` block, :meth:`close` or the
    garbage collector releases the program. A run refuses (status 1, a
    RunError unless ``check=False``) when the database file changed since
    the program was prepared. Threads may run one PreparedProgram at the
    same time (see :class:`Bridge` for the leveltemp workspace they share).
    :meth:`close` from another thread waits for the runs in progress; runs
    asked for after it began raise.
    """

    def __init__(self, bridge: Bridge, atdb_path: os.PathLike, abundances: Abundances,
                 cache_dir: Optional[os.PathLike] = None):
        self._start(bridge)
        self.atdb_path = os.fspath(atdb_path)
        self.abundances = abundance_vector(abundances)
        lib = bridge.library
        record_in = bridge.init_input()
        path_bytes = ctypes.create_string_buffer(database_path_bytes(self.atdb_path))
        record_in.atdb_path = ctypes.cast(path_bytes, ctypes.c_char_p)
        values = _doubles(self.abundances) if self.abundances else None
        if values is not None:
            record_in.abundances = values
        record_in.abundance_count = len(self.abundances)
        error = ctypes.create_string_buffer(ERROR_CAPACITY)
        if cache_dir is None:
            status = lib.ovira_final_recompute_prepare_v1(ctypes.byref(record_in), ctypes.byref(self._handle), error,
                                                          ERROR_CAPACITY)
        else:
            status = lib.ovira_final_recompute_prepare_cached_v1(
                ctypes.byref(record_in), library_path_bytes(cache_dir, "cache directory"), ctypes.byref(self._handle),
                error, ERROR_CAPACITY)
        if status != 0:
            raise PrepareError(error.value.decode(errors="replace"))
        warn_unused_cache(error.value.decode(errors="replace"))
        self._describe()

    @classmethod
    def _opened(cls, bridge: Bridge, image_path: os.PathLike) -> "PreparedProgram":
        program = cls.__new__(cls)
        program._start(bridge)
        error = ctypes.create_string_buffer(ERROR_CAPACITY)
        encoded = library_path_bytes(image_path, "program image path")
        if bridge.library.ovira_final_recompute_open_program_v1(
                encoded, ctypes.byref(program._handle), error, ERROR_CAPACITY) != 0:
            raise ProgramImageError(error.value.decode(errors="replace"))
        program.atdb_path, program.abundances = program._origin()
        program._describe()
        return program

    def _start(self, bridge: Bridge) -> None:
        # The state of a program before its handle is filled.
        self._calls = 0
        self._closing = False
        self._idle = threading.Condition()
        self.bridge = bridge
        self._handle = ctypes.c_void_p()
        self._default_template = None

    def _origin(self):
        # The database path and abundance vector the program was prepared from.
        origin = self.bridge.library.ovira_final_recompute_program_origin_v1
        length, count = ctypes.c_uint64(), ctypes.c_uint64()
        origin(self._handle, None, 0, ctypes.byref(length), None, 0, ctypes.byref(count))
        path = ctypes.create_string_buffer(length.value + 1)
        values = (ctypes.c_double * max(count.value, 1))()
        if origin(self._handle, path, length.value + 1, ctypes.byref(length), values, count.value,
                  ctypes.byref(count)) != 0:
            raise OviraBridgeError("program origin query failed")
        return os.fsdecode(path.raw[: length.value]), [float(v) for v in values[: count.value]]

    def _describe(self) -> None:
        self.sizes = self._sizes()
        self.rows = self._rows()
        self.bridge.ensure_leveltemp_capacity(self.sizes.leveltemp_level_count)

    def save(self, path: os.PathLike) -> None:
        """Writes the program's image to ``path`` (a temporary file beside
        it, renamed over it when complete), for :func:`open_program` in any
        process. A symbolic link keeps pointing at its target, which is
        written; the database, the image the program was opened from, a
        directory, a device and a FIFO are refused.

        Raises:
            ProgramImageError: the image cannot be written there, or the
                database changed since the program was prepared.
            ValueError: ``path`` contains a NUL character.
        """
        encoded = library_path_bytes(path, "program image path")
        error = ctypes.create_string_buffer(ERROR_CAPACITY)
        with self._in_use():
            status = self.bridge.library.ovira_final_recompute_save_program_v1(
                self._handle, encoded, error, ERROR_CAPACITY)
        if status != 0:
            raise ProgramImageError(error.value.decode(errors="replace"))

    def _sizes(self) -> ProgramSizes:
        sizes = ProgramSizes()
        self.bridge.library.ovira_final_recompute_program_sizes_init_v1(ctypes.byref(sizes))
        if self.bridge.library.ovira_final_recompute_program_get_sizes_v1(self._handle, ctypes.byref(sizes)) != 0:
            raise OviraBridgeError("program size query failed")
        return sizes

    def _rows(self) -> List[PopulationRow]:
        lib = self.bridge.library
        count = ctypes.c_uint64()
        lib.ovira_final_recompute_program_rows_v1(self._handle, None, 0, ctypes.byref(count))
        labels = (RowLabel * max(count.value, 1))()
        lib.ovira_final_recompute_program_rows_v1(self._handle, labels, count.value, ctypes.byref(count))
        return [PopulationRow(z=label.z, element=label.element.decode(), ion=label.ion_label.decode(errors="replace"),
                              charge=label.charge, level=label.level_label.decode(errors="replace"),
                              level_number=label.level_number, row=label.row)
                for label in labels[: count.value]]

    def capacities(self) -> Capacities:
        """The host buffer lengths of this program's runs."""
        return Capacities(
            populations=max(int(self.sizes.population_capacity), 1),
            source_output=max(int(self.sizes.source_output_capacity), 1),
            global_workspace=max(GLOBAL_WORKSPACE_SIZE, int(self.sizes.global_level_workspace_size)),
            continuum_diagnostics=int(self.sizes.continuum_count),
        )

    @property
    def closed(self) -> bool:
        return not self._handle

    def run(
        self,
        *,
        temperature_k: float,
        density_cm3: float,
        electron_fraction: float = RunOptions.electron_fraction,
        cfrac: float = RunOptions.cfrac,
        vturbi: float = RunOptions.vturbi,
        radiation_energies: Optional[Sequence[float]] = RunOptions.radiation_energies,
        radiation_flux: Optional[Sequence[float]] = RunOptions.radiation_flux,
        population_capacity: Optional[int] = RunOptions.population_capacity,
        source_output_capacity: Optional[int] = RunOptions.source_output_capacity,
        global_workspace_size: Optional[int] = RunOptions.global_workspace_size,
        error_capacity: Optional[int] = RunOptions.error_capacity,
        check: bool = RunOptions.check,
    ) -> RunResult:
        """One zone; the arguments are those of :meth:`Bridge.run` other
        than the database and the abundances. Capacities left to None come
        from the program."""
        with self._in_use():
            return self._run(RunOptions(
                temperature_k=temperature_k, density_cm3=density_cm3, electron_fraction=electron_fraction,
                cfrac=cfrac, vturbi=vturbi, radiation_energies=radiation_energies, radiation_flux=radiation_flux,
                population_capacity=population_capacity, source_output_capacity=source_output_capacity,
                global_workspace_size=global_workspace_size, error_capacity=error_capacity, check=check))

    @contextlib.contextmanager
    def _in_use(self):
        """Counts a call in progress, which close() waits for; raises when
        the program is closed or closing."""
        with self._idle:
            if self._closing or self.closed:
                raise OviraBridgeError("prepared program is closed")
            self._calls += 1
        try:
            yield
        finally:
            with self._idle:
                self._calls -= 1
                self._idle.notify_all()

    def _run(self, options: RunOptions) -> RunResult:
        """One zone, inside :meth:`_in_use`."""
        sized = self.capacities()
        capacities = Capacities(
            populations=_given_or(options.population_capacity, sized.populations),
            source_output=_given_or(options.source_output_capacity, sized.source_output),
            global_workspace=_given_or(options.global_workspace_size, sized.global_workspace),
            continuum_diagnostics=sized.continuum_diagnostics,
        )
        return self.bridge._run_zone(self._call, self.atdb_path, self.abundances, options, capacities, rows=self.rows)

    def run_batch(
        self,
        zones=None,
        *,
        radiation_energies: Optional[Sequence[float]] = None,
        radiation_flux: Optional[Sequence[float]] = None,
        global_workspace_size: Optional[int] = None,
        **columns,
    ) -> BatchResult:
        """Runs a table of zones in one call into the library; zone k gives
        bit for bit what :meth:`run` gives for row k (with ``check=False``).

        Args:
            zones: a pandas DataFrame or a mapping of column name to values,
                with the columns ``temperature_k`` and ``density_cm3`` and
                optionally ``electron_fraction``, ``cfrac`` and ``vturbi``;
                or None, with the columns given as keyword arguments.
            radiation_energies, radiation_flux, global_workspace_size: as for
                :meth:`run`, the same for every zone.
            **columns: columns as keyword arguments (NumPy arrays, sequences
                or scalars, broadcast to the zones' number).

        Returns:
            A :class:`BatchResult` of NumPy arrays. A zone that fails keeps
            its status and message, with NaN results; the others run on.
            A source output that fills its buffer warns once per batch with
            :class:`TruncatedOutputWarning`.

        Raises:
            ValueError: a column that is not a zone input, given twice, not
                numeric (booleans included) or not one-dimensional, a masked
                array with masked entries, columns of different lengths, or
                no temperature_k or density_cm3.
            OviraBridgeError: the program is closed, or the library refused
                the call.
        """
        with self._in_use():
            return self._run_batch(zones, radiation_energies, radiation_flux, global_workspace_size, columns)

    def _run_batch(self, zones, radiation_energies, radiation_flux, global_workspace_size, columns) -> BatchResult:
        import numpy

        values = _batch_columns(numpy, zones, columns)
        count = len(values["temperature_k"])
        shared, keep = self._template(radiation_energies, radiation_flux, global_workspace_size)
        # A copy per call: the default template is shared by the threads running batches.
        template = FinalRecomputeInput.from_buffer_copy(shared)
        leveltemp = self.bridge._set_leveltemp(template)
        table = ZoneTable()
        self.bridge.library.ovira_final_recompute_zone_table_init_v1(ctypes.byref(table))
        table.zone_count = count
        for name, column in values.items():
            setattr(table, name, column.ctypes.data)
        stride = max(int(self.sizes.population_capacity), 1)
        out = dict(
            status=numpy.zeros(count, dtype=numpy.int32),
            message=numpy.zeros(count, dtype="S%d" % MESSAGE_SIZE),
            state_results=numpy.empty((count, STATE_RESULTS)),
            thermal_components=numpy.empty((count, THERMAL_COMPONENTS)),
            run_statistics=numpy.empty((count, RUN_STATISTICS)),
            source_output_counts=numpy.empty((count, SOURCE_OUTPUTS), dtype=numpy.uint64),
            population_count=numpy.empty(count, dtype=numpy.uint64),
            continuum_diagnostic_count=numpy.empty(count, dtype=numpy.uint64),
            populations=numpy.empty((max(count, 1), stride)),
        )
        results = BatchResults()
        self.bridge.library.ovira_final_recompute_batch_results_init_v1(ctypes.byref(results))
        results.zone_capacity = count
        for name, column in out.items():
            setattr(results, _RESULT_COLUMNS.get(name, name), column.ctypes.data)
        results.population_stride = stride
        error = ctypes.create_string_buffer(ERROR_CAPACITY)
        with steady_allocator():
            status = self.bridge.library.ovira_final_recompute_run_batch_v1(
                self._handle, ctypes.byref(template), ctypes.byref(table), ctypes.byref(results), error,
                ERROR_CAPACITY)
        del keep, leveltemp  # held until here: the template points into both
        if status != 0:
            raise OviraBridgeError(error.value.decode(errors="replace"))
        return self._batch_result(numpy, out, count)

    def _batch_result(self, numpy, out, count) -> BatchResult:
        out["message"] = numpy.char.decode(out["message"], "utf-8", "replace")
        out["populations"] = out["populations"][:count, : len(self.rows)]
        truncated = out["source_output_counts"] >= numpy.uint64(max(int(self.sizes.source_output_capacity), 1))
        for k in numpy.flatnonzero(truncated.any(axis=0)):
            warnings.warn("source_outputs[%d] filled all %d entries of its buffer in %d zones; the solver may have "
                          "had more" % (k, self.sizes.source_output_capacity, truncated[:, k].sum()),
                          TruncatedOutputWarning, stacklevel=3)
        return BatchResult(rows=self.rows, truncated=truncated, **out)

    def _template(self, radiation_energies, radiation_flux, global_workspace_size):
        """The input record every zone of a batch starts from, and the
        buffers it points to; the default one is made once and kept. The
        caller sets the leveltemp workspace on its own copy."""
        default = radiation_energies is None and radiation_flux is None and global_workspace_size is None
        if default and self._default_template is not None:
            return self._default_template
        if global_workspace_size is not None:
            checked_size("global_workspace_size", global_workspace_size)
        energies, flux = self.bridge._radiation(radiation_energies, radiation_flux)
        workspace = _given_or(global_workspace_size, self.capacities().global_workspace)
        path = ctypes.create_string_buffer(database_path_bytes(self.atdb_path))
        keep = [path, _doubles(self.abundances) if self.abundances else None,
                _doubles(energies), _doubles(flux), _zeros(len(energies))]
        keep += [_zeros(workspace) for _ in range(4)]
        record = self.bridge.init_input()
        record.atdb_path = ctypes.cast(path, ctypes.c_char_p)
        if keep[1] is not None:
            record.abundances = keep[1]
        record.abundance_count = len(self.abundances)
        record.zone_state[1] = BATCH_DEFAULTS["electron_fraction"]
        record.cfrac_value = BATCH_DEFAULTS["cfrac"]
        record.vturbi_value = BATCH_DEFAULTS["vturbi"]
        for k in range(3):
            record.radiation_arrays[k] = ctypes.addressof(keep[2 + k])
        record.radiation_point_count = len(energies)
        for k in range(4):
            record.global_level_workspaces[k] = ctypes.addressof(keep[5 + k])
        template = (record, keep)
        if default:
            self._default_template = template
        return template

    def _call(self, record_in, record_out, error_capacity):
        run = self.bridge.library.ovira_final_recompute_run_prepared_v1
        if error_capacity is None:
            return run(self._handle, record_in, record_out, None, 0), None
        buffer = ctypes.create_string_buffer(max(error_capacity, 1))
        status = run(self._handle, record_in, record_out, buffer, error_capacity)
        return status, buffer.value.decode(errors="replace")

    def close(self) -> None:
        """Releases the program once the runs in progress (in other
        threads) have returned; later runs raise. Closing twice is
        allowed."""
        idle = getattr(self, "_idle", None)
        if idle is None:  # __init__ failed before the program existed
            return
        with idle:
            self._closing = True
            while self._calls:
                idle.wait()
            if self._handle:
                self.bridge.library.ovira_final_recompute_release_v1(self._handle)
                self._handle = ctypes.c_void_p()

    def __enter__(self) -> "PreparedProgram":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        if getattr(self, "_handle", None):
            self.close()
