"""The tool's netCDF grid results against the Python runner's file: the
same variables, dimensions, coordinates and attributes, whole or joined from
the parts of a job array."""

import os
import subprocess

import numpy
import pytest

pandas = pytest.importorskip("pandas")
xarray = pytest.importorskip("xarray")
pytest.importorskip("h5netcdf")

from ovira_bridge import grid  # noqa: E402

SOURCE_DIR = os.environ.get("OVIRA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PARAMS = os.path.join(SOURCE_DIR, "examples", "params.json")
# Attributes only one of the two writers has: the Python runner hashes the
# database and the libraries with SHA-256, the tool every input with XXH3; the fingerprints are
# formed differently.
OWN_ATTRIBUTES = {"database_sha256", "library_sha256", "solver_library_sha256", "database_xxh3_128",
                  "library_xxh3_128", "solver_library_xxh3_128",
                  "grid_fingerprint", "library"}


def tool(*arguments):
    done = subprocess.run([os.environ["OVIRA_TOOL"], *arguments], capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    return done


@pytest.fixture
def inputs(tmp_path, example_database, bridge):
    if not os.environ.get("OVIRA_TOOL"):
        pytest.skip("OVIRA_TOOL is not set")
    database = tmp_path / "atdb.fits"
    database.write_bytes(open(example_database, "rb").read())
    # Values with short binary forms: pandas' default CSV parser can be one
    # unit in the last place off on long decimals, which the tool reads exactly.
    count = 7
    frame = pandas.DataFrame({"temperature_k": [5.0e3, 8192.0, 1.25e4, 2.0e4, 3.2768e4, 6.0e4, 1.0e5],
                              "density_cm3": [10.0, 100.0, 1.0e3, 1.0e4, 1.0e5, 1.0e6, 64.0],
                              "cfrac": [0.0, 0.125, 0.25, 0.375, 0.5, 0.0625, 0.75]})
    # Two abundance sets, the second first met in the second zone.
    frame["abundance_8"] = [6.8e-4 if k % 3 != 1 else 1.0e-3 for k in range(count)]
    zones = tmp_path / "zones.csv"
    frame.to_csv(zones, index=False)
    return str(database), str(zones)


def open_results(path):
    with xarray.open_dataset(path, engine="h5netcdf") as dataset:
        return dataset.load()


def test_the_tool_writes_the_file_of_run_grid_whole_and_joined(inputs, tmp_path):
    database, zones = inputs
    common = [database, "--params", PARAMS, "--zones", zones, "-q"]
    tool("grid", *common, "--out", str(tmp_path / "whole.nc"))
    for task in (3, 1, 2):
        tool("grid", *common, "--shard", "%d/3" % task, "--shard-base", "1", "--out", str(tmp_path / ("part-%d.nc" % task)))
    tool("grid-join", *(str(tmp_path / ("part-%d.nc" % task)) for task in (2, 3, 1)), "--out", str(tmp_path / "joined.nc"))
    python = grid.run_grid(zones, database, params=PARAMS, workers=1, out=str(tmp_path / "python.nc"), progress=False)
    python = open_results(tmp_path / "python.nc")
    whole = open_results(tmp_path / "whole.nc")
    joined = open_results(tmp_path / "joined.nc")

    assert joined.identical(whole)
    assert set(whole.data_vars) == set(python.data_vars)
    assert set(whole.coords) == set(python.coords)
    assert dict(whole.sizes) == dict(python.sizes)
    for name in list(python.data_vars) + list(python.coords):
        assert whole[name].dims == python[name].dims, name
        assert whole[name].equals(python[name]), name
        for key, value in python[name].attrs.items():
            assert numpy.array_equal(whole[name].attrs.get(key), value), (name, key)
    for key, value in python.attrs.items():
        if key not in OWN_ATTRIBUTES:
            assert whole.attrs[key] == value, key
    assert whole.attrs["database"] == database
    assert (whole.status.values == 0).all()
    assert whole.sizes["row"] > 0 and not numpy.isnan(whole.populations.values).all()
