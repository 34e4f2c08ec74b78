"""Python host of libovira_final_recompute, the OVIRA final recompute backend.

Standard library only (ctypes); results are NumPy arrays when NumPy is
importable. A typical use::

    import ovira_bridge
    result = ovira_bridge.run("atdb.fits", temperature_k=2e4, density_cm3=1e4,
                              abundances={1: 1.0, 2: 0.1, 8: 6.8e-4})
    print(result.populations)

The library is found as :func:`library_candidates` describes; its ABI
version is checked when it is loaded.
"""

import os
from typing import Optional

from ._library import (
    LIBRARY_ENVIRONMENT,
    SONAME,
    example_directory,
    library_candidates,
    load_library,
    solver_library_path,
)
from ._records import (
    ABI_VERSION,
    INPUT_SIZE,
    LEVELTEMP_MINIMUM,
    MESSAGE_SIZE,
    OUTPUT_SIZE,
    RUN_STATISTICS,
    SOURCE_OUTPUTS,
    STATE_RESULTS,
    SUCCESS_TEXT,
    THERMAL_COMPONENTS,
    FinalRecomputeInput,
    FinalRecomputeOutput,
    SourceOutput,
)
from .bridge import (
    Bridge,
    PreparedProgram,
    abundance_vector,
    default_radiation_flux,
    default_radiation_grid,
)
from .contents import Program, describe, lower, read_parameters
from .exceptions import (
    AbiVersionError,
    ContentsError,
    LibraryNotFoundError,
    OviraBridgeError,
    PrepareError,
    ProgramCacheWarning,
    ProgramImageError,
    RunError,
    TruncatedOutputWarning,
)
from .linting import LINT_COLUMNS, lint
from .results import LABELLED_FIELDS, BatchResult, PopulationRow, RunResult, solver_meanings

__version__ = "1.0.0"

__all__ = [
    "ABI_VERSION", "INPUT_SIZE", "OUTPUT_SIZE", "LEVELTEMP_MINIMUM", "MESSAGE_SIZE", "SOURCE_OUTPUTS",
    "STATE_RESULTS", "THERMAL_COMPONENTS", "RUN_STATISTICS", "SUCCESS_TEXT", "LIBRARY_ENVIRONMENT", "SONAME", "LABELLED_FIELDS", "solver_meanings",
    "AbiVersionError", "BatchResult", "Bridge", "ContentsError", "FinalRecomputeInput", "FinalRecomputeOutput", "LibraryNotFoundError",
    "OviraBridgeError", "PopulationRow", "PrepareError", "PreparedProgram",
    "ProgramCacheWarning", "ProgramImageError", "RunError", "RunResult", "SourceOutput",
    "TruncatedOutputWarning", "LINT_COLUMNS", "lint",
    "Program", "abundance_vector", "default_bridge", "default_radiation_flux", "default_radiation_grid", "describe",
    "lower", "read_parameters",
    "example_database", "example_directory", "library_candidates", "load_library", "open_program", "run",
    "solver_library_path",
]

_default_bridge: Optional[Bridge] = None


def default_bridge() -> Bridge:
    """The Bridge that :func:`run` uses, loaded on first use from the usual
    places."""
    global _default_bridge
    if _default_bridge is None:
        _default_bridge = Bridge()
    return _default_bridge


def __getattr__(name: str):
    # STANDIN_MEANINGS: the stand-in's labels, read from the default Bridge's
    # solver library on first use (RunResult.meanings carries the same).
    if name == "STANDIN_MEANINGS":
        meanings = default_bridge().meanings
        if meanings is None:
            raise AttributeError("STANDIN_MEANINGS: the loaded solver library is not the bundled stand-in")
        return meanings
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def run(atdb_path: os.PathLike, **arguments) -> RunResult:
    """:meth:`Bridge.run` on :func:`default_bridge`; see there for the
    arguments. Raises RunError on a failed run unless ``check=False``. The
    default Bridge is shared: threads running at the same time need a Bridge
    each."""
    return default_bridge().run(atdb_path, **arguments)


def open_program(image_path: os.PathLike, bridge: Optional[Bridge] = None) -> PreparedProgram:
    """The program of a program image (:meth:`PreparedProgram.save`,
    ``ovira-atdb prepare``), mapped read-only and not lowered, on ``bridge``
    (default: :func:`default_bridge`); see :meth:`Bridge.open_program`."""
    return (bridge or default_bridge()).open_program(image_path)


def example_database() -> str:
    """Path of the bundled example atdb.fits; raises FileNotFoundError when
    neither an installed nor a source-tree example exists."""
    directory = example_directory()
    if directory is None:
        raise FileNotFoundError("the bundled example atdb.fits was not found")
    return str(directory / "atdb.fits")
