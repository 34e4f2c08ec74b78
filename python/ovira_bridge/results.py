"""The result of one run, and the labels of its values.

The meaning of the values belongs to the solver library the bridge runs.
The package's own solver defines its own; only the stand-in solver bundled
with this library labels them, and :func:`solver_meanings` reads its labels.
"""

import ctypes
from dataclasses import dataclass, field, fields
from typing import Any, Dict, Iterator, List, Optional, Sequence, Tuple, Union

from ._elements import SYMBOLS
from ._records import RUN_STATISTICS, SOURCE_OUTPUTS, STATE_RESULTS, THERMAL_COMPONENTS

try:
    import numpy
except ImportError:  # NumPy is optional: plain lists then
    numpy = None  # type: ignore[assignment]

# The values of a result field: a float64 NumPy array when NumPy is
# importable, else a list of floats.
Values = Union["numpy.ndarray", List[float]]

# The result fields whose slots a solver may label, with their slot counts.
LABELLED_FIELDS: Dict[str, int] = {
    "state_results": STATE_RESULTS,
    "thermal_components": THERMAL_COMPONENTS,
    "run_statistics": RUN_STATISTICS,
    "source_outputs": SOURCE_OUTPUTS,
}


def solver_meanings(library) -> Optional[Dict[str, List[str]]]:
    """Per result field, what the loaded solver puts in each slot, as the
    solver labels them itself; None when it labels nothing (only the bundled
    stand-in does, through ``ovira_standin_result_label``)."""
    try:
        label = library.ovira_standin_result_label
    except AttributeError:
        return None
    label.restype = ctypes.c_char_p
    label.argtypes = [ctypes.c_char_p, ctypes.c_uint32]
    return {name: [(label(name.encode(), index) or b"").decode() for index in range(count)]
            for name, count in LABELLED_FIELDS.items()}


def head_of(buffer, count: int) -> Values:
    """A copy of the first ``count`` entries of a ctypes double array (at
    most its length), as :func:`as_array` gives them; with NumPy, copied at
    C speed."""
    count = max(0, min(int(count), len(buffer)))
    if numpy is not None:
        return numpy.ctypeslib.as_array(buffer)[:count].copy()
    return list(buffer[:count])


def as_array(values: Sequence[float]) -> Values:
    """A NumPy float array when NumPy is importable, else a list."""
    if numpy is not None:
        return numpy.asarray(values, dtype=float)
    return list(values)


# Element symbols by atomic number (index 0 unused), as the library labels rows.
ELEMENT_SYMBOLS = ("",) + tuple(SYMBOLS)


@dataclass(frozen=True)
class PopulationRow:
    """What one population row is.

    Attributes:
        z: atomic number; element: its symbol ("He").
        ion: the ion's label in the database; charge: 0 for the neutral atom.
        level: the level's label; level_number: its global number (0: none).
        row: 1-based row inside the element.
    """

    z: int
    element: str
    ion: str
    charge: int
    level: str
    level_number: int
    row: int


# The row fields in order, under their names in results and grids.
ROW_FIELDS = tuple(row_field.name for row_field in fields(PopulationRow))


@dataclass
class RunResult:
    """One run of ``ovira_final_recompute_run_v1``.

    The fields carry the names of the output record's fields. Array fields
    are NumPy arrays when NumPy is importable, plain lists otherwise; they
    are empty (and the counts 0) after a failed run.

    Attributes:
        status: 0 on success, 1 on failure.
        message: the status text of the output record.
        error_text: the same text from the caller buffer (None when no
            buffer was passed).
        state_results: the nine values of the solver's state output.
        thermal_components: the ten thermal components of the solver.
        population_count: the number of populations the solver wrote.
        populations: the first ``population_count`` populations, one per
            compact row of the lowered program, element after element.
        source_outputs: eleven arrays, entry k holding the values the
            solver wrote into source output buffer k (at most its capacity).
        source_output_counts: the ``count`` of each of the eleven entries.
        continuum_diagnostic_count: entries of ``continuum_diagnostics``.
        continuum_diagnostics: one value per radiation grid point; the
            solver's continuum product diagnostics, 0 where it gave none.
        run_statistics: the six values of the solver's statistics record.
        standin: True when the bundled stand-in solver ran the computation.
        meanings: per field, the solver's own label of each slot (see
            :func:`solver_meanings`); None when the solver labels nothing.
        rows: a PopulationRow per population (element, ion, level), when
            the run's buffers were sized from the program; else None.
        truncated: the source outputs that filled their whole buffer.
    """

    status: int
    message: str
    error_text: Optional[str]
    state_results: Values = field(default_factory=list)
    thermal_components: Values = field(default_factory=list)
    population_count: int = 0
    populations: Values = field(default_factory=list)
    source_outputs: List[Values] = field(default_factory=list)
    source_output_counts: List[int] = field(default_factory=list)
    continuum_diagnostic_count: int = 0
    continuum_diagnostics: Values = field(default_factory=list)
    run_statistics: Values = field(default_factory=list)
    standin: bool = False
    meanings: Optional[Dict[str, List[str]]] = None
    rows: Optional[List[PopulationRow]] = None
    truncated: List[str] = field(default_factory=list)

    @property
    def ok(self) -> bool:
        """True when the run succeeded (status 0)."""
        return self.status == 0

    def labelled_values(self) -> Iterator[Tuple[str, int, float, Optional[str]]]:
        """Every scalar result as (field, index, value, meaning).

        Covers ``state_results``, ``thermal_components``, ``run_statistics``
        and the counts of ``source_outputs``. ``meaning`` is the stand-in's
        label when the stand-in ran, else None: the package's solver
        defines it.
        """
        for name in ("state_results", "thermal_components", "run_statistics"):
            for index, value in enumerate(getattr(self, name)):
                yield name, index, float(value), self._meaning(name, index)
        for index, count in enumerate(self.source_output_counts):
            yield "source_outputs.count", index, float(count), self._meaning("source_outputs", index)

    def _meaning(self, name: str, index: int) -> Optional[str]:
        slots = (self.meanings or {}).get(name, [])
        return slots[index] or None if index < len(slots) else None

    def table(self) -> str:
        """The labelled values as text, one per line."""
        lines = []
        for name, index, value, meaning in self.labelled_values():
            label = "%s[%d]" % (name, index)
            lines.append("%-24s %14.6g  %s" % (label, value, meaning or "(defined by the solver library)"))
        return "\n".join(lines)

    def _labelled_rows(self) -> List[PopulationRow]:
        if self.rows is None:
            raise ValueError("this result has no row labels (its buffers were not sized from the program)")
        return self.rows[: len(self.populations)]

    def to_pandas(self):
        """The populations as a pandas DataFrame, one row per population,
        with the columns of :class:`PopulationRow` and ``population``.
        Needs pandas."""
        import pandas

        rows = self._labelled_rows()
        frame = pandas.DataFrame([[getattr(row, name) for name in ROW_FIELDS] for row in rows], columns=list(ROW_FIELDS))
        frame["population"] = list(self.populations[: len(rows)])
        return frame

    def to_xarray(self):
        """The populations as an xarray DataArray over the dimension
        ``row`` (population order), with the fields of
        :class:`PopulationRow` as coordinates along it (``row`` itself as
        ``element_row``). Needs xarray."""
        import xarray

        rows = self._labelled_rows()
        coords = {("element_row" if name == "row" else name): ("row", [getattr(row, name) for row in rows])
                  for name in ROW_FIELDS}
        return xarray.DataArray(list(self.populations[: len(rows)]), dims=("row",), coords=coords, name="populations")


@dataclass
class BatchResult:
    """The results of :meth:`PreparedProgram.run_batch`: NumPy arrays with
    one row per zone, in the order of the zones given.

    Attributes:
        status: int32, 0 for a zone that succeeded, 1 for one that failed.
        message: each zone's status text (str).
        state_results, thermal_components, run_statistics: float64, zones
            × 9, 10 and 6; NaN in the rows of a failed zone.
        source_output_counts: uint64, zones × 11; 0 for a failed zone.
        population_count, continuum_diagnostic_count: uint64 per zone.
        populations: float64, zones × rows (one column per entry of
            ``rows``); NaN in the row of a failed zone.
        rows: a PopulationRow per population column.
        truncated: bool, zones × 11: the source outputs that filled their
            whole buffer in that zone.
    """

    status: "numpy.ndarray"
    message: "numpy.ndarray"
    state_results: "numpy.ndarray"
    thermal_components: "numpy.ndarray"
    run_statistics: "numpy.ndarray"
    source_output_counts: "numpy.ndarray"
    population_count: "numpy.ndarray"
    continuum_diagnostic_count: "numpy.ndarray"
    populations: "numpy.ndarray"
    rows: List[PopulationRow] = field(default_factory=list)
    truncated: Optional["numpy.ndarray"] = None

    @property
    def ok(self) -> "numpy.ndarray":
        """A bool array: True for each zone that succeeded."""
        return self.status == 0

    def __len__(self) -> int:
        return len(self.status)


def grid_variables(library) -> Dict[str, Any]:
    """The variables of a grid's results file as the library lists them
    (``ovira_final_recompute_grid_variables_v1``): names, dimensions,
    units and long names, the index dimensions of the result fields and the
    population rows' coordinates; see ovira/program_contents.h."""
    import json

    return json.loads(library.ovira_final_recompute_grid_variables_v1().decode())
