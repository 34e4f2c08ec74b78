"""Small databases written with astropy, as docs/database-format.md shows."""

import numpy
import pytest


def write_atdb(path, records):
    """A database of (data type, rate type, ints, reals) records, written
    with astropy as docs/database-format.md shows."""
    fits = pytest.importorskip("astropy.io.fits")
    pointers, reals, ints = [], [], []
    for number, (data_type, rate_type, record_ints, record_reals) in enumerate(records, 1):
        pointers += [number, data_type, rate_type, 0, len(record_reals), len(record_ints), 0,
                     len(reals) + 1 if record_reals else 0, len(ints) + 1 if record_ints else 0, 0]
        reals += record_reals
        ints += record_ints
    hdus = [fits.PrimaryHDU()]
    for name, values, form in (("POINTERS", pointers, "K"), ("REALS", reals, "D"), ("INTEGERS", ints, "K"),
                               ("CHARS", [0], "B")):
        column = fits.Column(name="VALUES", format=form, array=numpy.array(values))
        hdus.append(fits.BinTableHDU.from_columns([column], name=name))
    fits.HDUList(hdus).writeto(path)
    return str(path)


def hydrogen(path, levels):
    """H with one ion of ``levels`` local levels (Rydberg energies, the top
    one the series limit) and one line, Lyman alpha."""
    records = [(11, 11, [1], [1.008]), (12, 12, [1], [13.6, 1.008])]
    for k in range(1, levels + 1):
        energy = 13.6 if k == levels else 13.6 * (1.0 - 1.0 / (k * k))
        records.append((13, 13, [1, 1, k, 0], [energy, 2.0 * k * k, 0.0, 13.6]))
    records.append((50, 4, [1, 2], [1215.67, 0.4164, 6.265e8]))
    return write_atdb(path, records)
