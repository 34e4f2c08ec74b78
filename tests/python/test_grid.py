import dataclasses
import os
import signal
import subprocess
import sys
import time

import numpy
import pytest

pandas = pytest.importorskip("pandas")
xarray = pytest.importorskip("xarray")
pytest.importorskip("h5netcdf")

import ovira_bridge as ob  # noqa: E402
from ovira_bridge import grid  # noqa: E402

ABUNDANCES = {1: 1.0, 2: 0.1, 6: 3.7e-4, 8: 6.8e-4, 26: 2.5e-5}
# Under a preloaded sanitizer runtime every process of a Dask cluster starts
# instrumented; the cluster test then checks the scheduling, not the library.
SANITIZED = "san" in os.environ.get("LD_PRELOAD", "")


def zone_table(count=12):
    temperatures = numpy.geomspace(5.0e3, 1.0e5, count)
    frame = pandas.DataFrame({"temperature_k": temperatures, "density_cm3": numpy.geomspace(10.0, 1.0e6, count)})
    frame["abundance_8"] = [6.8e-4 if k % 3 else 1.0e-3 for k in range(count)]
    return frame


def expect_single_runs(dataset, frame, database, bridge):
    """Zone for zone, the values of one Bridge.run each."""
    for k, zone in frame.iterrows():
        abundances = {**ABUNDANCES, 8: zone["abundance_8"]}
        single = bridge.run(database, temperature_k=zone["temperature_k"], density_cm3=zone["density_cm3"],
                            abundances=abundances, check=False)
        got = dataset.isel(zone=k)
        assert int(got.status) == single.status and str(got.message.values) == single.message
        if not single.ok:
            continue
        assert numpy.array_equal(got.state_results.values, single.state_results)
        assert numpy.array_equal(got.thermal_components.values, single.thermal_components)
        labels = list(zip(dataset.z.values, dataset.ion.values, dataset.level.values))
        for row, value in zip(single.rows, single.populations):
            column = labels.index((row.z, row.ion, row.level))
            assert got.populations.values[column] == value
            # Every field of the row is a coordinate of its column.
            for row_field in dataclasses.fields(row):
                name = "element_row" if row_field.name == "row" else row_field.name
                assert dataset[name].values[column] == getattr(row, row_field.name), name


def orphans(parent_pid):
    """Processes still running a grid started by the process parent_pid."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as stream:
                command = stream.read()
            with open("/proc/%s/stat" % pid) as stream:
                state = stream.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if b"grid.MAX_BATCH = 1" in command and int(pid) != parent_pid and state != "Z":
            found.append(int(pid))
    return found


@pytest.fixture
def database(tmp_path, example_database):
    path = tmp_path / "atdb.fits"
    path.write_bytes(open(example_database, "rb").read())
    return str(path)


def test_local_processes_give_the_values_of_single_runs(bridge, database, tmp_path):
    frame = zone_table()
    out = tmp_path / "grid.nc"
    dataset = grid.run_grid(frame, database, abundances=ABUNDANCES, workers=2, out=out, progress=False)
    assert dataset.sizes["zone"] == len(frame)
    assert (dataset.status.values == 0).all()
    expect_single_runs(dataset, frame, database, bridge)
    written = xarray.open_dataset(out, engine="h5netcdf").load()
    assert written.identical(dataset)
    assert written.attrs["database_sha256"] == grid.file_sha256(database)
    assert written.attrs["library_abi_version"] == 60481231
    assert "libovira_local_zone" in written.attrs["solver_library"]
    assert not os.path.exists(str(out) + ".parts")


def test_a_failing_zone_keeps_its_status_and_the_rest_complete(bridge, database, tmp_path):
    frame = zone_table(4)
    # A density whose heating overflows fails that zone as a single run would.
    frame.loc[1, "density_cm3"] = 1.0e200
    csv = tmp_path / "zones.csv"
    frame.to_csv(csv, index=False)
    dataset = grid.run_grid(str(csv), database, abundances=ABUNDANCES, workers=1, progress=False)
    assert list(dataset.status.values) == [0, 1, 0, 0]
    single = bridge.run(database, temperature_k=frame.loc[1, "temperature_k"], density_cm3=1.0e200,
                        abundances={**ABUNDANCES, 8: frame.loc[1, "abundance_8"]}, check=False)
    assert single.status == 1 and dataset.message.values[1] == single.message
    assert numpy.isnan(dataset.state_results.values[1]).all()
    assert not numpy.isnan(dataset.state_results.values[2]).any()


def test_sets_with_other_rows_share_the_union_of_rows_with_nan_where_a_set_has_none(bridge, database):
    # Sets {H, He}, {H, He, C}, {H, C} and {H}: the third set's rows are not
    # one run of the union's.
    frame = pandas.DataFrame({"temperature_k": [1.0e4, 2.0e4, 3.0e4, 4.0e4], "density_cm3": [1.0e2] * 4,
                              "abundance_2": [0.1, 0.1, 0.0, 0.0], "abundance_6": [0.0, 3.7e-4, 3.7e-4, 0.0]})
    dataset = grid.run_grid(frame, database, abundances={1: 1.0}, workers=1, progress=False)
    labels = list(zip(dataset.z.values, dataset.ion.values, dataset.level.values))
    assert sorted(set(dataset.z.values)) == [1, 2, 6]
    for k, zone in frame.iterrows():
        single = bridge.run(database, temperature_k=zone["temperature_k"], density_cm3=zone["density_cm3"],
                            abundances={1: 1.0, 2: zone["abundance_2"], 6: zone["abundance_6"]}, check=False)
        expected = numpy.full(len(labels), numpy.nan)
        for row, value in zip(single.rows, single.populations):
            expected[labels.index((row.z, row.ion, row.level))] = value
        assert numpy.array_equal(dataset.populations.values[k], expected, equal_nan=True), k


@pytest.mark.skipif(SANITIZED, reason="a Dask cluster under a preloaded sanitizer runtime")
def test_a_dask_local_cluster_gives_the_same_dataset(bridge, database):
    distributed = pytest.importorskip("distributed")
    frame = zone_table(8)
    local = grid.run_grid(frame, database, abundances=ABUNDANCES, workers=1, progress=False)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            dask = grid.run_grid(frame, database, abundances=ABUNDANCES, client=client, progress=False)
    assert dask.identical(local)


def test_resume_after_sigkill_gives_the_file_of_an_uninterrupted_run(database, tmp_path, monkeypatch):
    frame = zone_table(120)
    zones = tmp_path / "zones.csv"
    frame.to_csv(zones, index=False)
    whole = tmp_path / "whole.nc"
    grid.run_grid(str(zones), database, abundances=ABUNDANCES, workers=1, out=whole, progress=False)
    out = tmp_path / "resumed.nc"
    parts = str(out) + ".parts"
    script = ("import sys; from ovira_bridge import grid; "
              "grid.MAX_BATCH = 1; grid.run_grid(sys.argv[1], sys.argv[2], abundances=%r, workers=1, out=sys.argv[3],"
              " progress=False)" % (ABUNDANCES,))
    env = dict(os.environ, PYTHONPATH=os.path.join(os.environ.get("OVIRA_SOURCE_DIR", "."), "python"))
    child = subprocess.Popen([sys.executable, "-c", script, str(zones), database, str(out)], env=env)
    deadline = time.time() + 60
    while time.time() < deadline:
        if os.path.isdir(parts) and len([n for n in os.listdir(parts) if n.endswith(".npz")]) >= 5:
            break
        time.sleep(0.01)
    child.send_signal(signal.SIGKILL)
    child.wait()
    assert not out.exists()
    # Its worker processes end with it.
    deadline = time.time() + 10
    while time.time() < deadline and orphans(child.pid):
        time.sleep(0.05)
    assert orphans(child.pid) == []
    kept = sorted(n for n in os.listdir(parts) if n.endswith(".npz"))
    assert 5 <= len(kept) < 120
    computed = []
    make_tasks = grid.make_tasks

    def counting_make_tasks(*args):
        computed.extend(args[7])
        return make_tasks(*args)

    monkeypatch.setattr(grid, "make_tasks", counting_make_tasks)
    resumed = grid.run_grid(str(zones), database, abundances=ABUNDANCES, workers=1, out=out, resume=True,
                            progress=False)
    assert resumed.sizes["zone"] == 120
    assert len(computed) == 120 - len(kept)  # one zone per kept batch
    assert xarray.open_dataset(out, engine="h5netcdf").load().identical(
        xarray.open_dataset(whole, engine="h5netcdf").load())
    # A finished grid started again with resume=True runs nothing.
    def no_run(*_):
        raise AssertionError("a finished grid ran again")

    monkeypatch.setattr(grid, "_local_results", no_run)
    again = grid.run_grid(str(zones), database, abundances=ABUNDANCES, workers=1, out=out, resume=True,
                          progress=False)
    assert again.identical(resumed)


def test_zones_tables_that_cannot_run_are_refused(database):
    with pytest.raises(grid.GridError, match="no column density_cm3"):
        grid.run_grid(pandas.DataFrame({"temperature_k": [1e4]}), database, abundances=ABUNDANCES)
    with pytest.raises(grid.GridError, match="'dens'"):
        grid.run_grid(pandas.DataFrame({"temperature_k": [1e4], "density_cm3": [1.0], "dens": [1]}), database,
                      abundances=ABUNDANCES)
    with pytest.raises(grid.GridError, match="either abundances or params"):
        grid.run_grid(zone_table(2), database)


def test_parameters_file_gives_the_abundances(database, example_database):
    params = os.path.join(os.path.dirname(example_database), "params.json")
    by_file = grid.run_grid(zone_table(3), database, params=params, workers=1, progress=False)
    by_value = grid.run_grid(zone_table(3), database, abundances=ABUNDANCES, workers=1, progress=False)
    assert numpy.array_equal(by_file.populations.values, by_value.populations.values, equal_nan=True)
