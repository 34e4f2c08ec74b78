"""A parameters file, a database and its lowered program as the library
reads them: :func:`read_parameters`, :func:`describe` and :func:`lower`.

Every answer comes from the library through its C entry points (the same
readers, values and messages as ``ovira-atdb params``, ``describe --json``
and ``lower --json``); nothing runs the tool.
"""

import ctypes
import json
import os
from typing import Any, Dict, Mapping, Optional, Union

from ._elements import element_symbol
from .bridge import ERROR_CAPACITY, Abundances, Bridge, database_path_bytes
from .exceptions import ContentsError, OviraBridgeError, PrepareError  # noqa: F401 (re-exported)

__all__ = ["ContentsError", "Program", "describe", "lower", "read_parameters"]


def _text(entry, first) -> str:
    """The text of a text entry point: a length query, then the copy."""
    error = ctypes.create_string_buffer(ERROR_CAPACITY)
    length = ctypes.c_uint64()
    if entry(first, None, 0, ctypes.byref(length), error, ERROR_CAPACITY) != 0:
        raise ContentsError(error.value.decode(errors="replace"))
    text = ctypes.create_string_buffer(length.value + 1)
    if entry(first, text, length.value + 1, ctypes.byref(length), error, ERROR_CAPACITY) != 0:
        raise ContentsError(error.value.decode(errors="replace"))
    return text.raw[: length.value].decode("latin-1")


def _bridge(bridge: Optional[Bridge]) -> Bridge:
    if bridge is None:
        from . import default_bridge
        bridge = default_bridge()
    return bridge


def _path_bytes(path: os.PathLike, what: str) -> bytes:
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("embedded null byte in %s %r" % (what, path))
    return encoded


def read_parameters(path: os.PathLike, bridge: Optional[Bridge] = None) -> Dict[str, Any]:
    """The parameters file ``path`` read by the library's reader.

    Returns a dict with one entry per field of the parameter record, under
    the names ``ovira-atdb params`` lists (numbers as float or int, texts as
    str), and ``physical_abundances``: {Z: abundance by number} of the
    elements with a positive abundance.

    Raises:
        ContentsError: the library's reason, the same text the tool
            prints (e.g. "cannot open parameters file: PATH").
    """
    lib = _bridge(bridge).library
    values = json.loads(_text(lib.ovira_final_recompute_read_parameters_v1, _path_bytes(path, "parameters path")))
    values["physical_abundances"] = {int(z): a for z, a in values["physical_abundances"].items()}
    return values


def describe(atdb: os.PathLike, bridge: Optional[Bridge] = None) -> Dict[str, Any]:
    """What the database ``atdb`` holds, without lowering it: the counts of
    ``ovira-atdb describe --json`` (its tables, and per element present its
    symbol, ions, levels, records, lines, continua, records by data type
    and the data types the lowering does not support).

    Raises:
        FileNotFoundError: ``atdb`` names nothing.
        ContentsError: the library cannot read it, with its reason.
    """
    lib = _bridge(bridge).library
    survey = json.loads(_text(lib.ovira_final_recompute_describe_v1, database_path_bytes(atdb)))
    for element in survey["elements"]:
        element["symbol"] = element_symbol(element["z"])
        element["records_by_data_type"] = {int(t): n for t, n in element["records_by_data_type"].items()}
    return survey


def _numpy():
    import numpy
    return numpy


def _dtype(layout) -> Any:
    numpy = _numpy()
    fields = layout["fields"]
    formats = [object if kind == "str" else numpy.dtype(kind) for _, kind, _ in fields]
    if layout["copyable"]:
        return numpy.dtype({"names": [f[0] for f in fields], "formats": formats,
                            "offsets": [f[2] for f in fields], "itemsize": layout["itemsize"]})
    return numpy.dtype({"names": [f[0] for f in fields], "formats": formats})


def _from_dump(objects, dtype):
    numpy = _numpy()
    array = numpy.zeros(len(objects), dtype=dtype)
    for name in dtype.names:
        array[name] = [_value(o[name]) for o in objects]
    return array


def _value(value):
    if isinstance(value, str) and value in ("nan", "inf", "-inf"):
        return float(value)
    return value


class Program:
    """A lowered program: every array of its storage under the dump's
    names, and its dump.

    Attributes:
        name: the program's storage name.
        arrays: {dump key: array}; arrays of records are NumPy structured
            arrays whose fields are the dump's keys in dump order (plain
            records copied from the library's storage, records holding
            labels built from the dump with labels as str); reals and
            integers are float64 and int64 arrays; ``row_level_sets`` and
            ``row_level_terminal_flags`` are lists of lists.
        counts: the dump's scalar members (``structure_record_count`` ...).

    Each array is also an attribute: ``program.program_records``.
    """

    def __init__(self, name: str, arrays: Dict[str, Any], counts: Dict[str, int], dump_text: str):
        self.name = name
        self.arrays = arrays
        self.counts = counts
        self._dump = dump_text

    def __getattr__(self, key):
        arrays = self.__dict__.get("arrays", {})
        if key in arrays:
            return arrays[key]
        raise AttributeError(key)

    def dump(self) -> str:
        """The JSON text ``ovira-atdb lower --json`` writes for this
        database and these abundances, byte for byte."""
        return self._dump


def _copied(lib, handle, name: str, dtype):
    numpy = _numpy()
    size = ctypes.c_uint64()
    if lib.ovira_final_recompute_program_array_v1(handle, name.encode(), None, 0, ctypes.byref(size)) != 0:
        raise OviraBridgeError("program array %s cannot be copied" % name)
    array = numpy.zeros(size.value // dtype.itemsize, dtype=dtype)
    if size.value and lib.ovira_final_recompute_program_array_v1(
            handle, name.encode(), array.ctypes.data, size.value, ctypes.byref(size)) != 0:
        raise OviraBridgeError("program array %s cannot be copied" % name)
    return array


def _program(lib, handle) -> Program:
    numpy = _numpy()
    dump_text = _text(lib.ovira_final_recompute_program_dump_v1, handle)
    dump = json.loads(dump_text)
    layout = json.loads(lib.ovira_final_recompute_program_layout_v1().decode())
    arrays, counts = {}, {}
    for key, kind in layout.items():
        if isinstance(kind, dict):
            dtype = _dtype(kind)
            arrays[key] = _copied(lib, handle, key, dtype) if kind["copyable"] else _from_dump(dump[key], dtype)
        elif kind.startswith("list:"):
            arrays[key] = dump[key]
        elif isinstance(dump[key], list):
            arrays[key] = _copied(lib, handle, key, numpy.dtype(kind))
        elif key != "name":
            counts[key] = dump[key]
    return Program(dump["name"], arrays, counts, dump_text)


def _abundances_of(given: Union[Abundances, Mapping[str, Any]]) -> Abundances:
    if isinstance(given, Mapping) and "physical_abundances" in given:
        return given["physical_abundances"]
    return given


def lower(atdb: os.PathLike, abundances: Union[Abundances, Mapping[str, Any]],
          bridge: Optional[Bridge] = None) -> Program:
    """Lowers the database ``atdb`` for ``abundances`` and returns its
    :class:`Program`.

    Args:
        atdb: the atomic database file.
        abundances: as :meth:`Bridge.run` takes them (a sequence with Z at
            index Z - 1, or a mapping from Z or symbol), or the parameters
            :func:`read_parameters` returns (their ``physical_abundances``).

    Raises:
        FileNotFoundError: ``atdb`` names nothing.
        PrepareError: the library cannot lower it, with its reason.
    """
    bridge = _bridge(bridge)
    with bridge.prepare(atdb, _abundances_of(abundances)) as prepared:
        return _program(bridge.library, prepared._handle)

