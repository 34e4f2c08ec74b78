import numpy
import pytest

import ovira_bridge as ob
from ovira_bridge import _allocator

pandas = pytest.importorskip("pandas")

ABUNDANCES = {1: 1.0, 2: 0.1, 6: 3.7e-4, 8: 6.8e-4, 26: 2.5e-5}
# Zones 1 and 4 fail in the solver's run (a NaN temperature, an infinite density).
ZONES = pandas.DataFrame({
    "temperature_k": [5.0e3, numpy.nan, 2.0e4, 3.0e5, 1.0e4],
    "density_cm3": [1.0e2, 1.0e3, 1.0e4, 1.0e9, numpy.inf],
    "electron_fraction": [1.0, 1.0, 1.2, 0.9, 1.0],
    "cfrac": [0.0, 0.1, 0.3, 0.0, 0.2],
})
VECTORS = ("state_results", "thermal_components", "run_statistics")


def bits(values):
    return numpy.asarray(values, dtype=float).tobytes()


@pytest.fixture
def program(bridge, example_database):
    with bridge.prepare(example_database, ABUNDANCES) as prepared:
        yield prepared


def test_a_batch_equals_one_run_per_zone_bit_for_bit(program):
    batch = program.run_batch(ZONES, vturbi=2.0)
    assert list(batch.status) == [0, 1, 0, 0, 1]
    assert batch.populations.shape == (len(ZONES), len(program.rows))
    for k, zone in enumerate(ZONES.to_dict("records")):
        single = program.run(check=False, vturbi=2.0, **zone)
        assert (batch.status[k], batch.message[k]) == (single.status, single.message)
        if not single.ok:
            assert numpy.isnan(batch.state_results[k]).all() and numpy.isnan(batch.populations[k]).all()
            continue
        for name in VECTORS:
            assert bits(getattr(batch, name)[k]) == bits(getattr(single, name)), name
        assert list(batch.source_output_counts[k]) == single.source_output_counts
        assert (batch.population_count[k], batch.continuum_diagnostic_count[k]) == (
            single.population_count, single.continuum_diagnostic_count)
        assert bits(batch.populations[k]) == bits(single.populations)


def test_columns_as_arrays_and_scalars_give_the_tables_results(program):
    table = program.run_batch(ZONES.iloc[[0, 2]].reset_index(drop=True))
    arrays = program.run_batch(temperature_k=numpy.array([5.0e3, 2.0e4]), density_cm3=[1.0e2, 1.0e4],
                               electron_fraction=[1.0, 1.2], cfrac=numpy.array([0.0, 0.3]))
    assert bits(table.populations) == bits(arrays.populations)
    assert len(program.run_batch(temperature_k=[], density_cm3=[])) == 0


@pytest.mark.parametrize("zones, columns, message", [
    (None, {"temperature_k": [1e4]}, "a batch needs the zone column density_cm3"),
    ({"temperature": [1e4], "density_cm3": [1.0]}, {}, "zone column 'temperature' is not one of"),
    ({"temperature_k": [1e4]}, {"temperature_k": [1e4], "density_cm3": 1.0}, "zone column temperature_k given twice"),
    (None, {"temperature_k": [1e4, 2e4], "density_cm3": [1.0, 2.0, 3.0]},
     "zone columns of different lengths: temperature_k 2, density_cm3 3"),
    (None, {"temperature_k": ["hot"], "density_cm3": [1.0]}, "zone column temperature_k holds values that are not"),
    (None, {"temperature_k": [[1e4]], "density_cm3": [1.0]}, "zone column temperature_k is not one-dimensional"),
    (None, {"temperature_k": [1e4, 2e4], "density_cm3": [True, False]}, "zone column density_cm3 holds booleans"),
    (None, {"temperature_k": [1e4], "density_cm3": 1.0, "cfrac": True}, "zone column cfrac holds booleans"),
    (None, {"temperature_k": numpy.ma.masked_invalid([1e4, numpy.nan, 3e4]), "density_cm3": 1.0},
     "zone column temperature_k has 1 masked entry; drop or fill them"),
    (pandas.DataFrame({"temperature_k": [1e4], "density_cm3": [1.0]}),
     {"vturbi": numpy.ma.masked_array([1.0], mask=[True])}, "zone column vturbi has 1 masked entry"),
])
def test_bad_columns_are_refused_with_their_messages(program, zones, columns, message):
    with pytest.raises(ValueError, match=message):
        program.run_batch(zones, **columns)


def test_a_masked_array_without_masked_entries_runs_its_values(program):
    temperatures = numpy.ma.masked_invalid([5.0e3, 2.0e4])
    masked = program.run_batch(temperature_k=temperatures, density_cm3=[1.0e2, 1.0e4])
    plain = program.run_batch(temperature_k=temperatures.data, density_cm3=[1.0e2, 1.0e4])
    assert bits(masked.populations) == bits(plain.populations)


def test_a_closed_program_refuses_a_batch(bridge, example_database):
    program = bridge.prepare(example_database, ABUNDANCES)
    program.close()
    with pytest.raises(ob.OviraBridgeError, match="prepared program is closed"):
        program.run_batch(temperature_k=[1e4], density_cm3=[1.0])


@pytest.mark.parametrize("environment, expected", [
    ({}, []),
    ({"MALLOC_TRIM_THRESHOLD_": "65536"},
     [(-1, 256 << 20), (-3, 32 << 20), (-3, 128 << 10), (-1, 65536)]),
    ({"MALLOC_TRIM_THRESHOLD_": "0x20000", "MALLOC_MMAP_THRESHOLD_": "1048576"},
     [(-1, 256 << 20), (-3, 32 << 20), (-3, 1 << 20), (-1, 0x20000)]),
])
def test_batches_raise_fixed_allocator_thresholds_once_and_restore_the_process_values(monkeypatch, environment,
                                                                                      expected):
    calls = []
    monkeypatch.setattr(_allocator, "_mallopt", lambda: lambda option, value: calls.append((option, value)))
    for name in ("MALLOC_TRIM_THRESHOLD_", "MALLOC_MMAP_THRESHOLD_"):
        monkeypatch.delenv(name, raising=False)
    for name, value in environment.items():
        monkeypatch.setenv(name, value)
    with _allocator.steady_allocator():
        with _allocator.steady_allocator():  # a second batch on another thread
            pass
        assert calls == expected[:2]
    assert calls == expected
