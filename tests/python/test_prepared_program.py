import os
import shutil
import warnings

import numpy
import pytest

import ovira_bridge as ob

ABUNDANCES = {1: 1.0, 2: 0.1, 6: 3.7e-4, 8: 6.8e-4, 26: 2.5e-5}
ZONES = [
    {"temperature_k": 5.0e3, "density_cm3": 1.0e2},
    {"temperature_k": 2.0e4, "density_cm3": 1.0e4, "cfrac": 0.3, "vturbi": 2.0},
    {"temperature_k": 3.0e5, "density_cm3": 1.0e9, "electron_fraction": 1.2},
]
ARRAYS = ("state_results", "thermal_components", "populations", "continuum_diagnostics", "run_statistics")


def same_bits(a, b):
    return numpy.asarray(a, dtype=float).tobytes() == numpy.asarray(b, dtype=float).tobytes()


@pytest.fixture
def database(tmp_path, example_database):
    path = tmp_path / "atdb.fits"
    shutil.copy(example_database, path)
    return str(path)


def test_prepared_runs_equal_plain_runs_bit_for_bit(bridge, database):
    with bridge.prepare(database, ABUNDANCES) as program:
        capacities = program.capacities()
        for zone in ZONES:
            prepared = program.run(**zone)
            # The plain run entry, with the same buffer sizes.
            plain = bridge.run(database, abundances=ABUNDANCES, population_capacity=capacities.populations,
                               source_output_capacity=capacities.source_output,
                               global_workspace_size=capacities.global_workspace, **zone)
            assert (prepared.status, prepared.message) == (plain.status, plain.message)
            for name in ARRAYS:
                assert same_bits(getattr(prepared, name), getattr(plain, name)), name
            assert prepared.source_output_counts == plain.source_output_counts
            for a, b in zip(prepared.source_outputs, plain.source_outputs):
                assert same_bits(a, b)
            # Bridge.run sized from the program gives the same again.
            sized = bridge.run(database, abundances=ABUNDANCES, **zone)
            assert same_bits(sized.populations, prepared.populations)


def test_a_changed_database_is_refused_with_its_line(bridge, database):
    with bridge.prepare(database, ABUNDANCES) as program:
        assert program.run(**ZONES[0]).ok
        stat = os.stat(database)
        os.utime(database, ns=(stat.st_atime_ns, stat.st_mtime_ns + 1))
        with pytest.raises(ob.RunError) as caught:
            program.run(**ZONES[0])
        assert caught.value.message == ("prepared program: database %s changed since it was prepared "
                                        "(modification time); prepare it again" % database)


def test_prepare_failure_and_closed_program(bridge, database, tmp_path):
    not_fits = tmp_path / "notes.fits"
    not_fits.write_text("not a database\n")
    with pytest.raises(ob.PrepareError) as caught:
        bridge.prepare(not_fits, ABUNDANCES)
    assert str(caught.value) == bridge.run(not_fits, abundances=ABUNDANCES, check=False, **ZONES[0]).message
    with pytest.raises(FileNotFoundError):
        bridge.prepare(database + ".missing", ABUNDANCES)
    program = bridge.prepare(database, ABUNDANCES)
    program.close()
    program.close()
    with pytest.raises(ob.OviraBridgeError, match="closed"):
        program.run(**ZONES[0])


def test_populations_are_labelled_by_element_ion_and_level(bridge, database):
    with bridge.prepare(database, ABUNDANCES) as program:
        result = program.run(**ZONES[1])
    assert len(result.rows) == result.population_count == program.sizes.population_capacity
    assert [row.element for row in result.rows][:1] == ["H"]
    assert {row.z for row in result.rows} == set(ABUNDANCES)
    frame = result.to_pandas()
    assert list(frame.columns) == ["z", "element", "ion", "charge", "level", "level_number", "row", "population"]
    assert frame.groupby("element")["population"].sum().round(12).to_dict() == {
        "C": 1.0, "Fe": 1.0, "H": 1.0, "He": 1.0, "O": 1.0}
    array = result.to_xarray()
    assert array.dims == ("row",)
    assert same_bits(array.where(array.element == "O", drop=True).values, frame[frame.element == "O"].population)
    assert list(array.element_row.values) == list(frame.row)


def test_a_full_source_output_warns(bridge, database):
    with bridge.prepare(database, ABUNDANCES) as program:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            sized = program.run(**ZONES[0])
        assert not caught and sized.truncated == []
        with pytest.warns(ob.TruncatedOutputWarning, match=r"source_outputs\[0\] filled all 1 entries"):
            result = program.run(source_output_capacity=1, **ZONES[0])
    assert "source_outputs[0]" in result.truncated
