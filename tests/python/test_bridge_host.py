import ctypes
import math
import os

import pytest

import ovira_bridge as ob

LIBC = ctypes.CDLL(None)
LIBC.getenv.argtypes = [ctypes.c_char_p]
LIBC.getenv.restype = ctypes.c_char_p


def process_environment(name):
    """The value the library sees (os.environ is only Python's copy)."""
    value = LIBC.getenv(name.encode())
    return None if value is None else value.decode()


MISSING_DATABASE = "/nonexistent-ovira-python-test/atdb.fits"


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


def test_initialisers_write_only_the_header(bridge):
    record_in = bridge.init_input()
    record_out = bridge.init_output()
    assert (record_in.struct_size, record_in.abi_version) == (232, 60481231)
    assert (record_out.struct_size, record_out.abi_version) == (1032, 60481231)
    assert bytes(record_in)[8:] == bytes(224)
    assert bytes(record_out)[8:] == bytes(1024)
    assert bridge.library.ovira_final_recompute_input_init_v1(None) == 1
    assert bridge.library.ovira_final_recompute_output_init_v1(None) == 1


def test_missing_database_reports_the_lowering_failure(bridge):
    result = bridge.run(MISSING_DATABASE)
    assert result.status == 1
    assert result.message == result.error_text
    # The reader's open failure: its context and cfitsio's status text.
    assert result.message.startswith("open atdb.fits: ")
    assert len(result.message) > len("open atdb.fits: ")


def test_null_error_buffer_is_accepted(bridge):
    result = bridge.run(MISSING_DATABASE, error_capacity=None)
    assert result.status == 1
    assert result.error_text is None
    assert result.message.startswith("open atdb.fits: ")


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
    for z, value in {1: 1.0, 2: 0.1, 6: 3e-4, 8: 5e-4, 26: 3e-5}.items():
        abundances[z - 1] = value
    result = bridge.run(example_database, abundances=abundances)
    assert result.status == 0, result.message
    assert result.message == ob.SUCCESS_TEXT
    assert result.error_text == ob.SUCCESS_TEXT
    assert result.population_count > 0
    assert all(math.isfinite(p) and p >= 0.0 for p in result.populations)
    assert result.continuum_diagnostic_count == len(ob.default_radiation_grid())
    assert process_environment("OVIRA_NATIVE_PRODUCTION") == "abc"
    assert process_environment("OVIRA_NATIVE_SOURCE_SEQUENCE") is None
    del os.environ["OVIRA_NATIVE_PRODUCTION"]
