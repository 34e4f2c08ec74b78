"""Every exception and warning class of the package.

The modules that raise them re-export them under the names they always
had (``ovira_bridge.RunError``, ``ovira_bridge.grid.GridError``, ...).
This module imports nothing of the package, so that a caller can catch a
grid's errors without importing NumPy, pandas or xarray.

Errors of the library, a run, a database or a grid's workers derive from
:class:`OviraBridgeError`; :class:`GridError`, an input the grid cannot use,
is a ValueError.
"""

from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from .results import RunResult

__all__ = [
    "OviraBridgeError", "LibraryNotFoundError", "AbiVersionError", "RunError", "PrepareError", "ProgramImageError",
    "ContentsError", "GridError", "GridWorkerError", "TruncatedOutputWarning", "ProgramCacheWarning", "GridFileWarning",
]


class OviraBridgeError(Exception):
    """Base class of every error this package raises."""


# ---------------------------------------------------------------- the library

class LibraryNotFoundError(OviraBridgeError):
    """No loadable libovira_final_recompute was found; the message lists
    every place that was tried."""


class AbiVersionError(OviraBridgeError):
    """The loaded library is not libovira_final_recompute, or it speaks
    another ABI version than this module."""


# ---------------------------------------------------------------- runs and programs

class RunError(OviraBridgeError):
    """A run that ended with status 1.

    Attributes:
        status: the run's status code (1).
        message: the library's status text, e.g. "missing atdb path" or
            "open atdb.fits: atdb.fits: is not a FITS file".
        result: the RunResult of the failed run.
    """

    def __init__(self, result: "RunResult"):
        super().__init__(result.message)
        self.status = result.status
        self.message = result.message
        self.result = result


class PrepareError(OviraBridgeError):
    """A database that could not be prepared; the message is the
    library's, as a run of it would report."""


class ProgramImageError(OviraBridgeError):
    """A program image that could not be written or opened; the message is
    the library's ("program image PATH: truncated (...)", ...)."""


class ContentsError(OviraBridgeError):
    """A parameters file or database the library refused; the message is
    the library's, as the tool reports it."""


class TruncatedOutputWarning(UserWarning):
    """A source output filled its whole buffer: the solver may have had
    more values than the buffer holds."""


class ProgramCacheWarning(UserWarning):
    """A program cache that could not be used (read-only, full, not a
    directory): the program was lowered in this process all the same.
    Given once per process, with the library's reason."""


# ---------------------------------------------------------------- grids

class GridError(ValueError):
    """A zones table, parameters file or output that the grid cannot use;
    the message names the place."""


class GridWorkerError(OviraBridgeError):
    """A worker process died during a grid; the message says which batches
    were running and how to go on."""


class GridFileWarning(UserWarning):
    """A leftover of an earlier grid removed, or a damaged part discarded."""
