#!/usr/bin/python3
"""Runs the bundled example over a grid of temperatures and prints a table.

    python3 temperature_grid.py [ATDB_FITS [PARAMS_JSON]]

The abundances come from the physical_abundances array of the parameters
file (the example's params.json), the density from its "density" key. The
columns are result fields by name and index; their meaning is the solver
library's (the header says what the bundled stand-in puts there).
"""

import json
import os
import sys

import ovira_bridge


def main() -> int:
    atdb = sys.argv[1] if len(sys.argv) > 1 else ovira_bridge.example_database()
    params = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(atdb), "params.json")
    with open(params, encoding="utf-8") as stream:
        parameters = json.load(stream)
    abundances = parameters["physical_abundances"]
    density = float(parameters.get("density", 1.0e4))

    bridge = ovira_bridge.Bridge()
    columns = [("state_results", 2), ("state_results", 6), ("state_results", 8), ("thermal_components", 0)]
    print("backend %s, library %s" % (bridge.backend_name(), bridge.library_path))
    print("solver library %s%s" % (bridge.solver_library, " (bundled stand-in)" if bridge.standin else ""))
    if bridge.standin:
        for name, index in columns:
            print("  %s[%d]: %s" % (name, index, bridge.meanings[name][index]))
    print("  populations[0]: first compact row (H ground level)")
    header = ["T [K]"] + ["%s[%d]" % column for column in columns] + ["populations[0]"]
    print(" ".join("%16s" % text for text in header))
    for temperature in (5.0e3, 1.0e4, 2.0e4, 5.0e4, 1.0e5, 3.0e5, 1.0e6):
        result = bridge.run(atdb, temperature_k=temperature, density_cm3=density, abundances=abundances)
        row = [temperature] + [getattr(result, name)[index] for name, index in columns] + [result.populations[0]]
        print(" ".join("%16.6g" % value for value in row))
    return 0


if __name__ == "__main__":
    sys.exit(main())
