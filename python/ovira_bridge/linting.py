"""The lint of a database as the library runs it: :func:`lint` returns the
findings of ``ovira-atdb lint`` as a pandas DataFrame (docs/lint.md lists
the rules)."""

import ctypes
import json
import math
import os
from typing import Iterable, Optional, Union

from .bridge import ERROR_CAPACITY, Bridge, database_path_bytes
from .contents import ContentsError

__all__ = ["LINT_COLUMNS", "lint"]

# The columns of the DataFrame, one row per finding; 0 where a finding names
# no element, ion, level or record.
LINT_COLUMNS = ["rule", "name", "severity", "z", "ion", "level", "record", "message"]

_SEVERITIES = {"info": 0, "warning": 1, "error": 2}


class _LintOptions(ctypes.Structure):
    """ovira_final_recompute_lint_options_v1 of ovira/atdb_lint.h."""
    _fields_ = [
        ("record_size", ctypes.c_uint32),
        ("minimum_severity", ctypes.c_int32),
        ("parameters", ctypes.c_char_p),
        ("select", ctypes.c_char_p),
        ("ignore", ctypes.c_char_p),
        ("line_strength_tolerance", ctypes.c_double),
        ("threshold_tolerance", ctypes.c_double),
        ("max_findings", ctypes.c_uint64),
    ]


assert ctypes.sizeof(_LintOptions) == 56


def _declare(lib: ctypes.CDLL) -> None:
    lib.ovira_final_recompute_lint_options_init_v1.argtypes = [ctypes.POINTER(_LintOptions)]
    lib.ovira_final_recompute_lint_options_init_v1.restype = ctypes.c_int32
    lib.ovira_final_recompute_lint_v1.argtypes = [
        ctypes.c_char_p, ctypes.POINTER(_LintOptions), ctypes.c_char_p, ctypes.c_uint64,
        ctypes.POINTER(ctypes.c_uint64), ctypes.c_char_p, ctypes.c_uint64]
    lib.ovira_final_recompute_lint_v1.restype = ctypes.c_int32


def _rule_list(rules: Union[None, str, Iterable[str]]) -> Optional[bytes]:
    if rules is None:
        return None
    if isinstance(rules, str):
        return rules.encode()
    return ",".join(rules).encode()


def _report(lib: ctypes.CDLL, path: bytes, options: _LintOptions) -> str:
    """The JSON text: a first call with a buffer that usually holds it, a
    second of the exact size when it does not."""
    error = ctypes.create_string_buffer(ERROR_CAPACITY)
    length = ctypes.c_uint64()
    capacity = 1 << 16
    while True:
        text = ctypes.create_string_buffer(capacity)
        if lib.ovira_final_recompute_lint_v1(path, ctypes.byref(options), text, capacity, ctypes.byref(length),
                                             error, ERROR_CAPACITY) == 0:
            return text.raw[: length.value].decode("utf-8", errors="replace")
        if not error.value.startswith(b"text buffer of "):
            raise ContentsError(error.value.decode(errors="replace"))
        if lib.ovira_final_recompute_lint_v1(path, ctypes.byref(options), None, 0, ctypes.byref(length),
                                             error, ERROR_CAPACITY) != 0:
            raise ContentsError(error.value.decode(errors="replace"))
        capacity = length.value + 1


def lint(atdb: os.PathLike, params: Optional[os.PathLike] = None, select: Union[None, str, Iterable[str]] = None,
         ignore: Union[None, str, Iterable[str]] = None, severity: str = "info", line_tolerance: float = 0.1,
         threshold_tolerance: float = 0.01, max_findings: int = 0, bridge: Optional[Bridge] = None):
    """The findings of the library's lint rules on the database ``atdb``.

    ``params`` limits the check to the elements a parameters file makes
    active; ``select`` and ``ignore`` take rule IDs or ID prefixes (a list,
    or one comma-separated text); ``severity`` ("error", "warning" or
    "info") drops the rules below it; the tolerances are those of T003 and
    R004; ``max_findings`` (0: all) limits the rows, not the counts.

    Returns a pandas DataFrame with the columns :data:`LINT_COLUMNS`, one
    row per finding in the order found. ``DataFrame.attrs`` holds
    ``"rules"`` (per rule checked: rule, name, severity, summary and the
    number of findings), ``"record_count"`` and ``"truncated"``.

    Raises:
        FileNotFoundError: ``atdb`` names nothing.
        ValueError: an unknown severity, or a tolerance that is negative
            or not finite.
        ContentsError: the library refused the database, the parameters
            file or a rule ID, with its reason.
    """
    import pandas
    if severity not in _SEVERITIES:
        raise ValueError("severity must be one of error, warning, info, not %r" % (severity,))
    tolerances = {"line_tolerance": float(line_tolerance), "threshold_tolerance": float(threshold_tolerance)}
    for name, value in tolerances.items():
        if not (math.isfinite(value) and value >= 0.0):
            raise ValueError("%s must be finite and not negative, not %r" % (name, value))
    if bridge is None:
        from . import default_bridge
        bridge = default_bridge()
    lib = bridge.library
    _declare(lib)
    options = _LintOptions()
    if lib.ovira_final_recompute_lint_options_init_v1(ctypes.byref(options)) != 0:
        raise ContentsError("lint options could not be initialised")
    options.minimum_severity = _SEVERITIES[severity]
    options.parameters = None if params is None else os.fsencode(params)
    options.select = _rule_list(select)
    options.ignore = _rule_list(ignore)
    options.line_strength_tolerance = tolerances["line_tolerance"]
    options.threshold_tolerance = tolerances["threshold_tolerance"]
    options.max_findings = int(max_findings)
    report = json.loads(_report(lib, database_path_bytes(atdb), options))
    frame = pandas.DataFrame(report["findings"], columns=LINT_COLUMNS)
    frame.attrs["rules"] = report["rules"]
    frame.attrs["record_count"] = report["record_count"]
    frame.attrs["truncated"] = report["truncated"]
    return frame
