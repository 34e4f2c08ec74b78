"""The zones table of a grid: read from a CSV file or a DataFrame and
checked with the rules the library applies to the same values in a
parameters file, so that a zone the library would refuse in a parameters
file never reaches a run."""

import csv
import json
import math
import os
from typing import Dict, List, Optional, Sequence, Tuple

import numpy
import pandas

from ._elements import MAX_ATOMIC_NUMBER, SYMBOLS
from .exceptions import GridError

ABUNDANCE_PREFIX = "abundance_"
# Zone inputs that must be finite and positive, and those without a
# parameter rule that must be finite and at least 0, as the tool's zones
# reader has them; the others follow their parameter rule.
POSITIVE_COLUMNS = ("temperature_k", "density_cm3")
NOT_NEGATIVE_COLUMNS = ("electron_fraction",)
# A zones file without a zone, empty or a header alone: the tool's text.
NO_ZONES = "no zones: a zones file is a header line (temperature_k,density_cm3,...) and one line per zone"
_INFINITY_TEXTS = ("inf", "+inf", "-inf", "infinity", "+infinity", "-infinity")


def abundance_column(name) -> Optional[int]:
    """Z of an abundance_<Z> column (Z from 1 to 30), else None."""
    if isinstance(name, str) and name.startswith(ABUNDANCE_PREFIX) and name[len(ABUNDANCE_PREFIX):].isdigit():
        z = int(name[len(ABUNDANCE_PREFIX):])
        return z if 1 <= z <= MAX_ATOMIC_NUMBER else None
    return None


def parameter_rules(library) -> Dict[str, dict]:
    """The library's parameter contract, rule by name."""
    return {rule["name"]: rule for rule in json.loads(library.ovira_final_recompute_parameter_rules_v1().decode())}


class ZoneRules:
    """The columns a zones table may have and the rule of each: built from
    the library's grid variables (zone inputs and the parameter each
    follows) and its parameter contract (an abundance_<Z> column follows
    the parameter of element Z's abundance)."""

    def __init__(self, variables: dict, rules: Dict[str, dict]):
        inputs = variables["variables"][: variables["zone_inputs"]]
        self.columns = tuple(variable["name"] for variable in inputs)
        self.required = POSITIVE_COLUMNS
        self._rules = {variable["name"]: rules.get(variable["parameter"]) for variable in inputs}
        self._element_rules = {z: rules.get(symbol.lower() + "abund") for z, symbol in enumerate(SYMBOLS, start=1)}

    def rule(self, column: str) -> Optional[dict]:
        z = abundance_column(column)
        return self._element_rules.get(z) if z else self._rules.get(column)

    def check_header(self, names: Sequence[str], where) -> None:
        """Unknown, repeated (abundance_08 beside abundance_8) or missing
        columns; ``where(k)`` places column k."""
        seen: Dict[object, str] = {}
        for k, name in enumerate(names):
            key = abundance_column(name) or name
            if name not in self.columns and not abundance_column(name):
                raise GridError("%s: unknown column; zones take %s and abundance_<Z> (Z from 1 to %d)"
                                 % (where(k), ", ".join(self.columns), MAX_ATOMIC_NUMBER))
            if key in seen:
                raise GridError("%s: repeated column (%s names the same value)" % (where(k), seen[key]))
            seen[key] = name
        for name in self.required:
            if name not in names:
                raise GridError("%s: no column %s" % (where(None), name))

    def value_error(self, column: str, value: float) -> Optional[str]:
        """Why ``value`` cannot stand in ``column``, or None. The texts of
        the tool's zones reader and of the parameter contract."""
        if column in POSITIVE_COLUMNS:
            return None if math.isfinite(value) and value > 0.0 else "must be finite and positive: %r" % value
        rule = self.rule(column)
        name = rule["name"] if rule else column
        if not math.isfinite(value):
            return "%s must be finite (value %r)" % (name, value)
        if column in NOT_NEGATIVE_COLUMNS and value < 0.0:
            return "must be at least 0: %r" % value
        if rule and rule["min"] is not None and value < rule["min"]:
            return "%s below stock OVIRA minimum %r (value %r)" % (name, rule["min"], value)
        if rule and rule["max"] is not None and value > rule["max"]:
            return "%s above stock OVIRA maximum %r (value %r)" % (name, rule["max"], value)
        return None

    def check_values(self, frame: pandas.DataFrame, where) -> None:
        """Every cell of every column; ``where(row, k)`` places a cell."""
        for k, column in enumerate(frame.columns):
            values = frame[column].to_numpy(dtype=float)
            bad = ~numpy.isfinite(values)
            if column in POSITIVE_COLUMNS:
                bad |= ~(values > 0.0)
            elif column in NOT_NEGATIVE_COLUMNS:
                bad |= values < 0.0
            else:
                rule = self.rule(column)
                if rule and rule["min"] is not None:
                    bad |= values < rule["min"]
                if rule and rule["max"] is not None:
                    bad |= values > rule["max"]
            if bad.any():
                row = int(numpy.argmax(bad))
                raise GridError("%s: %s" % (where(row, k), self.value_error(column, float(values[row]))))


def _number(text: str) -> Tuple[Optional[float], Optional[str]]:
    """The value of one CSV cell, or why it is none."""
    if not text:
        return None, "empty cell"
    try:
        value = float(text)
    except ValueError:
        return None, "not a number: %r" % text
    if math.isinf(value) and text.lower() not in _INFINITY_TEXTS:
        return None, "out of range of a double: %r" % text
    return value, None


def read_zones_file(path, rules: ZoneRules) -> pandas.DataFrame:
    """A zones CSV: a header line, then one zone per line (blank lines
    skipped; a UTF-8 byte order mark accepted). Refusals name the file, the
    line and the column, as the tool's zones reader does; a file without a
    zone (empty, or a header alone) is refused with the tool's text."""
    path = os.fspath(path)
    header: Optional[List[str]] = None
    lines: List[int] = []
    rows: List[List[float]] = []
    with open(path, newline="", encoding="utf-8-sig") as stream:
        reader = csv.reader(stream)
        for fields in reader:
            number = reader.line_num
            fields = [field.strip() for field in fields]
            if not any(fields):
                continue
            if header is None:
                header = fields
                rules.check_header(header, lambda k: _file_place(path, number, k, header))
                continue
            if len(fields) != len(header):
                raise GridError("%s: line %d: %d fields, the header has %d" % (path, number, len(fields), len(header)))
            values = []
            for k, text in enumerate(fields):
                value, error = _number(text)
                if error is None:
                    error = rules.value_error(header[k], value)
                if error is not None:
                    raise GridError("%s: %s" % (_file_place(path, number, k, header), error))
                values.append(value)
            rows.append(values)
            lines.append(number)
    if header is None or not rows:
        raise GridError("%s: %s" % (path, NO_ZONES))
    return pandas.DataFrame(numpy.asarray(rows, dtype=float).reshape(len(rows), len(header)), columns=header)


def _file_place(path, line, k, header) -> str:
    if k is None:
        return "%s: line %d" % (path, line)
    return "%s: line %d: column %d (%s)" % (path, line, k + 1, header[k])


def read_zones_frame(frame, rules: ZoneRules) -> pandas.DataFrame:
    """A zones DataFrame (or what pandas.DataFrame takes), checked as a
    file is; places are ``row <n>`` (0-based, the zone's index) and the
    column."""
    frame = pandas.DataFrame(frame).reset_index(drop=True)
    names = [str(name) if not isinstance(name, str) else name for name in frame.columns]
    frame.columns = names
    rules.check_header(names, lambda k: "zones table" if k is None else "zones table: column %r" % names[k])
    for name in names:
        if not (pandas.api.types.is_numeric_dtype(frame[name]) and not pandas.api.types.is_bool_dtype(frame[name])):
            raise GridError("zones table: column %r holds values that are not numbers" % name)
    rules.check_values(frame, lambda row, k: "zones table: row %d, column %r" % (row, names[k]))
    return frame.astype(float)
