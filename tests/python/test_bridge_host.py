import ctypes
import json
import math
import os
import subprocess
import sys

import pytest

import ovira_bridge as ob

LIBC = ctypes.CDLL(None)
LIBC.getenv.argtypes = [ctypes.c_char_p]
LIBC.getenv.restype = ctypes.c_char_p


def process_environment(name):
    """The value the library sees (os.environ is only Python's copy)."""
    value = LIBC.getenv(name.encode())
    return None if value is None else value.decode()


# An existing file that is no database: the run itself fails on it.
NOT_A_DATABASE = __file__


def test_record_layouts_match_the_abi():
    assert ctypes.sizeof(ob.FinalRecomputeInput) == 232
    assert ctypes.sizeof(ob.FinalRecomputeOutput) == 1032
    input_offsets = {
        "atdb_path": 8, "zone_state": 16, "reserved_0": 64, "cfrac_value": 72, "vturbi_value": 80,
        "abundances": 88, "abundance_count": 96, "radiation_arrays": 104, "radiation_point_count": 128,
        "passthrough_words": 136, "line_tau": 160, "global_level_workspaces": 184,
        "leveltemp_energy_workspace": 216, "leveltemp_energy_capacity": 224,
    }
    for name, offset in input_offsets.items():
        assert getattr(ob.FinalRecomputeInput, name).offset == offset, name
    output_offsets = {
        "state_results": 8, "thermal_components": 80, "populations": 160, "population_capacity": 168,
        "population_count": 176, "source_outputs": 184, "continuum_diagnostics": 448,
        "continuum_diagnostic_capacity": 456, "continuum_diagnostic_count": 464, "run_statistics": 472,
        "message": 520,
    }
    for name, offset in output_offsets.items():
        assert getattr(ob.FinalRecomputeOutput, name).offset == offset, name


def test_version_and_backend_name(bridge):
    assert bridge.abi_version() == 60481231
    assert bridge.backend_name() == "ovira_final_zero_thickness_fixed_state_bridge_v06481231"


def test_the_solver_library_in_use_is_named_by_its_file(bridge):
    solver = bridge.solver_library
    assert os.path.isabs(solver) and os.path.basename(solver).startswith("libovira_local_zone.so.1"), solver
    report = subprocess.run([sys.executable, "-m", "ovira_bridge"], check=True, capture_output=True, text=True,
                            env=dict(os.environ, OVIRA_FINAL_RECOMPUTE_LIBRARY=bridge.library_path,
                                     PYTHONPATH=os.path.dirname(os.path.dirname(ob.__file__)))).stdout
    kind = "bundled stand-in" if bridge.standin else "package solver"
    assert "solver_library = %s (%s)\n" % (solver, kind) in report, report


def test_initialisers_write_only_the_header(bridge):
    record_in = bridge.init_input()
    record_out = bridge.init_output()
    assert (record_in.struct_size, record_in.abi_version) == (232, 60481231)
    assert (record_out.struct_size, record_out.abi_version) == (1032, 60481231)
    assert bytes(record_in)[8:] == bytes(224)
    assert bytes(record_out)[8:] == bytes(1024)
    assert bridge.library.ovira_final_recompute_input_init_v1(None) == 1
    assert bridge.library.ovira_final_recompute_output_init_v1(None) == 1


EXAMPLE_ABUNDANCES = {1: 1.0, 2: 0.1, 6: 3.7e-4, 8: 6.8e-4, 26: 2.5e-5}
ZONE = {"temperature_k": 2.0e4, "density_cm3": 1.0e4}


def test_failed_run_raises_run_error_with_the_status_text(bridge):
    with pytest.raises(ob.RunError) as caught:
        bridge.run(NOT_A_DATABASE, abundances=[1.0], **ZONE)
    # The reader's open failure: its context, the path and the reason.
    assert caught.value.status == 1
    assert caught.value.message.startswith("open atdb.fits: ")
    assert len(caught.value.message) > len("open atdb.fits: ")
    assert str(caught.value) == caught.value.message


@pytest.mark.parametrize("error_capacity", [1024, None])
def test_check_false_returns_the_failed_result(bridge, error_capacity):
    result = bridge.run(NOT_A_DATABASE, abundances=[1.0], check=False, error_capacity=error_capacity, **ZONE)
    assert (result.status, result.ok) == (1, False)
    assert result.message.startswith("open atdb.fits: ")
    assert result.error_text == (None if error_capacity is None else result.message)
    assert len(result.populations) == 0 and result.population_count == 0


def test_run_arguments_without_a_tool_default_are_required(bridge):
    with pytest.raises(TypeError):
        bridge.run(NOT_A_DATABASE, abundances=[1.0])
    with pytest.raises(TypeError):
        bridge.run(NOT_A_DATABASE, **ZONE)


def test_check_messages_reach_message_and_error_text(bridge):
    record_in = bridge.init_input()
    record_out = bridge.init_output()
    status, text = bridge.run_records(record_in, record_out)
    assert (status, text, record_out.message.decode()) == (1, "missing atdb path", "missing atdb path")
    record_in.abi_version = 1
    status, text = bridge.run_records(record_in, record_out)
    assert (status, text) == (1, "final-recompute ABI mismatch")
    status, text = bridge.run_records(None, record_out)
    assert (status, text) == (1, "null final-recompute input/output")


def test_run_entry_takes_no_exception_across(bridge):
    # Capacity 1 leaves an empty string; the message field still gets the text.
    record_in = bridge.init_input()
    record_out = bridge.init_output()
    status, text = bridge.run_records(record_in, record_out, error_capacity=1)
    assert (status, text) == (1, "")
    assert record_out.message == b"missing atdb path"


def test_full_run_on_the_example_database(bridge, example_database):
    os.environ["OVIRA_NATIVE_PRODUCTION"] = "abc"
    os.environ.pop("OVIRA_NATIVE_SOURCE_SEQUENCE", None)
    abundances = [0.0] * 30
    for z, value in EXAMPLE_ABUNDANCES.items():
        abundances[z - 1] = value
    result = bridge.run(example_database, abundances=abundances, **ZONE)
    assert result.status == 0, result.message
    assert result.message == ob.SUCCESS_TEXT
    assert result.error_text == ob.SUCCESS_TEXT
    assert result.population_count == 74
    assert all(math.isfinite(p) and p >= 0.0 for p in result.populations)
    assert result.continuum_diagnostic_count == len(ob.default_radiation_grid())
    assert process_environment("OVIRA_NATIVE_PRODUCTION") == "abc"
    assert process_environment("OVIRA_NATIVE_SOURCE_SEQUENCE") is None
    del os.environ["OVIRA_NATIVE_PRODUCTION"]


def test_result_fields_carry_the_record_names_and_the_standin_meanings(bridge, example_database):
    result = bridge.run(example_database, abundances=EXAMPLE_ABUNDANCES, **ZONE)
    assert bridge.standin == result.standin == (os.environ.get("OVIRA_EXPECT_STANDIN") == "1")
    if not result.standin:
        pytest.skip("the package's own solver is loaded: no stand-in meanings")
    record_fields = {name for name, _ in ob.FinalRecomputeOutput._fields_}
    for name in ("state_results", "thermal_components", "population_count", "populations", "source_outputs",
                 "continuum_diagnostic_count", "continuum_diagnostics", "run_statistics", "message"):
        assert name in record_fields and hasattr(result, name)
    assert len(result.state_results) == 9 and len(result.thermal_components) == 10
    assert len(result.run_statistics) == 6 and len(result.source_outputs) == ob.SOURCE_OUTPUTS
    # The stand-in's slots: temperature, density, element and row counts.
    assert list(result.state_results[:2]) == [2.0e4, 1.0e4]
    assert (result.state_results[3], result.state_results[4]) == (5, 74)
    assert result.source_output_counts[0] == 5 and len(result.source_outputs[0]) == 5
    labelled = list(result.labelled_values())
    assert len(labelled) == 9 + 10 + 6 + ob.SOURCE_OUTPUTS
    assert labelled[0] == ("state_results", 0, 2.0e4, "gas temperature [K] (zone_state[0])")
    assert labelled[-1][3] == "not written (count 0)"
    assert ob.STANDIN_MEANINGS == result.meanings == bridge.meanings
    assert labelled[-1][:2] == ("source_outputs.count", ob.SOURCE_OUTPUTS - 1)
    assert all(meaning for _, _, _, meaning in labelled)
    assert "state_results[8]" in result.table()


def test_arrays_are_numpy_when_numpy_is_importable(bridge, example_database):
    numpy = pytest.importorskip("numpy")
    result = bridge.run(example_database, abundances=EXAMPLE_ABUNDANCES, **ZONE)
    for name in ("state_results", "thermal_components", "populations", "continuum_diagnostics", "run_statistics"):
        assert isinstance(getattr(result, name), numpy.ndarray), name
    assert numpy.allclose([result.populations[0:6].sum()], [1.0])


def test_default_radiation_field_is_the_tools(bridge, example_database):
    tool = os.environ.get("OVIRA_TOOL")
    if not tool:
        pytest.skip("OVIRA_TOOL is not set")
    params = os.path.join(os.path.dirname(example_database), "params.json")
    done = subprocess.run([tool, "run", example_database, "--params", params, "--json"], check=True,
                          capture_output=True)
    by_tool = json.loads(done.stdout)
    with open(params) as stream:
        abundances = json.load(stream)["physical_abundances"]
    result = bridge.run(example_database, abundances=abundances, temperature_k=by_tool["temperature_k"],
                        density_cm3=by_tool["density_cm3"])
    # Each diagnostic lands at the first grid point at or above its energy:
    # equal lists need the same grid, point for point.
    assert any(by_tool["continuum_diagnostics"])
    assert list(result.continuum_diagnostics) == by_tool["continuum_diagnostics"]
    grid = ob.default_radiation_grid(library=bridge.library)
    assert len(grid) == by_tool["continuum_diagnostic_count"]
    flux = ob.default_radiation_flux([grid[0], 0.0, -1.0, float("nan")])
    assert flux[0] == pytest.approx(1.0e10 / grid[0], rel=1e-15) and flux[1:] == [0.0, 0.0, 0.0]


@pytest.mark.parametrize("arguments", [dict(points=1), dict(low_ev=0.0), dict(low_ev=5.0, high_ev=5.0),
                                       dict(high_ev=float("inf")), dict(low_ev=float("nan"))])
def test_a_radiation_grid_that_cannot_be_spaced_is_refused(bridge, arguments):
    with pytest.raises(ValueError, match="a radiation grid needs at least 2 points"):
        ob.default_radiation_grid(library=bridge.library, **arguments)


def test_abundances_by_mapping_and_by_sequence_are_the_same(bridge, example_database):
    by_mapping = bridge.run(example_database, abundances=EXAMPLE_ABUNDANCES, **ZONE)
    sequence = ob.abundance_vector(EXAMPLE_ABUNDANCES)
    assert len(sequence) == 26 and sequence[25] == 2.5e-5 and sequence[2] == 0.0
    by_sequence = bridge.run(example_database, abundances=sequence, **ZONE)
    assert list(by_mapping.populations) == list(by_sequence.populations)
    with pytest.raises(ValueError):
        ob.abundance_vector({0: 1.0})


def test_module_level_run_uses_the_default_bridge(example_database):
    if not os.environ.get(ob.LIBRARY_ENVIRONMENT):
        pytest.skip(ob.LIBRARY_ENVIRONMENT + " is not set")
    result = ob.run(example_database, abundances=EXAMPLE_ABUNDANCES, **ZONE)
    assert result.ok and ob.default_bridge().library_path == os.environ[ob.LIBRARY_ENVIRONMENT]


STANDIN_ONLY = pytest.mark.skipif(not os.environ.get("OVIRA_EXPECT_STANDIN"), reason="stand-in texts")


@STANDIN_ONLY
@pytest.mark.parametrize("arguments, message", [
    # The stand-in refuses an abundance that would overflow its sums.
    ({"abundances": {1: 1.7e308}, "temperature_k": 2e4, "density_cm3": 1e4},
     "native final fixed-state run failed: element abundance must be finite and at most 1e6"),
    # A density whose square overflows: the bridge refuses the infinite result.
    ({"abundances": {1: 1.0}, "temperature_k": 2e4, "density_cm3": 1e300},
     "thermal component fetch failed: non-finite thermal_components[0]"),
])
def test_non_finite_results_are_a_failure_not_a_result(bridge, example_database, arguments, message):
    result = bridge.run(example_database, check=False, **arguments)
    assert (result.status, result.message) == (1, message)
