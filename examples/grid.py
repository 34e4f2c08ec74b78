#!/usr/bin/python3
"""Runs a temperature x density grid on the bundled example with the grid
runner and prints the hydrogen population of the lowest row per zone.

    python3 grid.py [ATDB_FITS [PARAMS_JSON [OUT_NC]]]

Zones run on every local core; with OUT_NC the results are also written
there (netCDF-4), resumable with resume=True after an interruption. Needs
numpy, pandas and xarray (h5netcdf for OUT_NC): on Debian, run it with
/usr/bin/python3, whose packages they are.
"""

import os
import sys

import ovira_bridge

# The grid runner first: without its modules it says which are missing and
# what brings them, where a bare `import numpy` would only fail.
try:
    from ovira_bridge.grid import run_grid
except ImportError as error:
    sys.exit("grid.py: %s" % error)
import numpy  # noqa: E402
import pandas  # noqa: E402


def main() -> int:
    atdb = sys.argv[1] if len(sys.argv) > 1 else ovira_bridge.example_database()
    params = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(atdb), "params.json")
    out = sys.argv[3] if len(sys.argv) > 3 else None
    temperatures, densities = numpy.meshgrid(numpy.geomspace(5.0e3, 1.0e5, 8), numpy.geomspace(1.0, 1.0e8, 5))
    zones = pandas.DataFrame({"temperature_k": temperatures.ravel(), "density_cm3": densities.ravel()})
    results = run_grid(zones, atdb, params=params, out=out, resume=out is not None)
    failed = int((results.status != 0).sum())
    print("%d zones, %d failed; solver library %s" % (results.sizes["zone"], failed, results.attrs["solver_library"]))
    hydrogen = results.populations.where(results.element == "H", drop=True).isel(row=0)
    table = pandas.DataFrame({"temperature_k": results.temperature_k, "density_cm3": results.density_cm3,
                              "H row 1": hydrogen.values})
    print(table.to_string(index=False))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
