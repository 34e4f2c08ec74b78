#!/usr/bin/python3
"""Writes atdb.fits files with astropy, independently of the project's writer.

Usage: write_astropy_fixtures.py PACKED_TXT OUT_DIR

PACKED_TXT holds the packed vectors of a database, one per line:
  pointers <int> ...
  reals <float> ...
  integers <int> ...
  chars <hex bytes>
Writes OUT_DIR/astropy_fixed.fits (fixed repeat columns, the last row padded
with zeros, LENGTH present) and OUT_DIR/astropy_varlen.fits (variable-length
columns with empty rows and values crossing rows, LENGTH absent).
"""

import sys

import numpy as np
from astropy.io import fits

DTYPES = {"pointers": np.int64, "reals": np.float64, "integers": np.int64, "chars": np.uint8}
TABLES = [("POINTERS", "pointers", "POINTER", "K"), ("REALS", "reals", "REAL", "D"),
          ("INTEGERS", "integers", "INTEGER", "K"), ("CHARS", "chars", "CHAR", "B")]
FIXED_REPEAT = {"pointers": 10, "reals": 3, "integers": 4, "chars": 5}
# Row lengths of the variable-length tables, repeated until the data ends.
ROW_PATTERN = [3, 0, 5, 1, 0, 2]


def read_packed(path):
    packed = {}
    with open(path, encoding="ascii") as text:
        for line in text:
            name, *values = line.split()
            if name == "chars":
                data = bytes.fromhex("".join(values))
                packed[name] = np.frombuffer(data, dtype=np.uint8).copy()
            elif name == "reals":
                packed[name] = np.array([float(v) for v in values], dtype=np.float64)
            else:
                packed[name] = np.array([int(v) for v in values], dtype=np.int64)
    return packed


def fixed_column(column_name, letter, values, repeat):
    rows = -(-len(values) // repeat)
    padded = np.zeros(rows * repeat, dtype=values.dtype)
    padded[: len(values)] = values
    return fits.Column(name=column_name, format=f"{repeat}{letter}", array=padded.reshape(rows, repeat))


def variable_column(column_name, letter, values):
    rows = []
    start = 0
    k = 0
    while start < len(values):
        length = ROW_PATTERN[k % len(ROW_PATTERN)]
        rows.append(values[start : start + length])
        start += length
        k += 1
    rows.append(values[:0])  # a trailing empty row
    array = np.empty(len(rows), dtype=object)
    array[:] = rows
    return fits.Column(name=column_name, format=f"P{letter}()", array=array)


def write(path, packed, variable):
    hdus = [fits.PrimaryHDU()]
    for extname, key, column_name, letter in TABLES:
        values = packed[key].astype(DTYPES[key])
        if variable:
            column = variable_column(column_name, letter, values)
        else:
            column = fixed_column(column_name, letter, values, FIXED_REPEAT[key])
        hdu = fits.BinTableHDU.from_columns([column], name=extname)
        if extname == "POINTERS" and not variable:
            hdu.header["LENGTH"] = len(packed["pointers"]) // 10
        hdus.append(hdu)
    fits.HDUList(hdus).writeto(path, overwrite=True)


def main():
    packed = read_packed(sys.argv[1])
    write(f"{sys.argv[2]}/astropy_fixed.fits", packed, variable=False)
    write(f"{sys.argv[2]}/astropy_varlen.fits", packed, variable=True)


if __name__ == "__main__":
    main()
