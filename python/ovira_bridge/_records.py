"""The two fixed-layout records of the C interface, as ctypes structures.

Offsets and sizes are part of the library's ABI; the module refuses to load
when ctypes lays them out differently.
"""

import ctypes

ABI_VERSION = 60481231
INPUT_SIZE = 232
OUTPUT_SIZE = 1032
LEVELTEMP_MINIMUM = 5000
MESSAGE_SIZE = 512
SOURCE_OUTPUTS = 11
SUCCESS_TEXT = "native final zero-thickness fixed-state bridge complete"


class FinalRecomputeInput(ctypes.Structure):
    """``ovira_final_recompute_input_v1`` (232 bytes); the library only reads it."""

    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("abi_version", ctypes.c_uint32),
        ("atdb_path", ctypes.c_char_p),
        ("zone_state", ctypes.c_double * 6),
        ("reserved_0", ctypes.c_uint64),
        ("cfrac_value", ctypes.c_double),
        ("vturbi_value", ctypes.c_double),
        ("abundances", ctypes.POINTER(ctypes.c_double)),
        ("abundance_count", ctypes.c_size_t),
        ("radiation_arrays", ctypes.c_void_p * 3),
        ("radiation_point_count", ctypes.c_size_t),
        ("passthrough_words", ctypes.c_uint64 * 3),
        ("line_tau", ctypes.c_uint64 * 3),
        ("global_level_workspaces", ctypes.c_void_p * 4),
        ("leveltemp_energy_workspace", ctypes.c_void_p),
        ("leveltemp_energy_capacity", ctypes.c_size_t),
    ]


class SourceOutput(ctypes.Structure):
    """One of the eleven ``source_outputs`` entries: a host buffer and the
    count the solver wrote into it."""

    _fields_ = [
        ("data", ctypes.c_void_p),
        ("capacity", ctypes.c_size_t),
        ("count", ctypes.c_size_t),
    ]


class FinalRecomputeOutput(ctypes.Structure):
    """``ovira_final_recompute_output_v1`` (1032 bytes): buffer fields in,
    result fields and the status text out."""

    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("abi_version", ctypes.c_uint32),
        ("state_results", ctypes.c_double * 9),
        ("thermal_components", ctypes.c_double * 10),
        ("populations", ctypes.c_void_p),
        ("population_capacity", ctypes.c_size_t),
        ("population_count", ctypes.c_size_t),
        ("source_outputs", SourceOutput * SOURCE_OUTPUTS),
        ("continuum_diagnostics", ctypes.POINTER(ctypes.c_double)),
        ("continuum_diagnostic_capacity", ctypes.c_size_t),
        ("continuum_diagnostic_count", ctypes.c_size_t),
        ("run_statistics", ctypes.c_double * 6),
        ("message", ctypes.c_char * MESSAGE_SIZE),
    ]


# Lengths of the output record's result arrays, as the record lays them out.
_OUTPUT_ARRAYS = dict(FinalRecomputeOutput._fields_)
STATE_RESULTS = _OUTPUT_ARRAYS["state_results"]._length_
THERMAL_COMPONENTS = _OUTPUT_ARRAYS["thermal_components"]._length_
RUN_STATISTICS = _OUTPUT_ARRAYS["run_statistics"]._length_

PROGRAM_SIZES_SIZE = 56
ROW_LABEL_SIZE = 88


class ProgramSizes(ctypes.Structure):
    """``ovira_final_recompute_program_sizes_v1``: the buffer lengths, in
    entries, that runs of one prepared program need."""

    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("abi_version", ctypes.c_uint32),
        ("population_capacity", ctypes.c_uint64),
        ("source_output_capacity", ctypes.c_uint64),
        ("global_level_workspace_size", ctypes.c_uint64),
        ("leveltemp_level_count", ctypes.c_uint64),
        ("continuum_count", ctypes.c_uint64),
        ("element_count", ctypes.c_uint64),
    ]


class RowLabel(ctypes.Structure):
    """``ovira_final_recompute_row_label_v1``: element, ion and level of one
    population row."""

    _fields_ = [
        ("z", ctypes.c_int32),
        ("charge", ctypes.c_int32),
        ("ion_ordinal", ctypes.c_int32),
        ("level_number", ctypes.c_int32),
        ("row", ctypes.c_int32),
        ("element", ctypes.c_char * 4),
        ("ion_label", ctypes.c_char * 24),
        ("level_label", ctypes.c_char * 40),
    ]


ZONE_TABLE_SIZE = 56
BATCH_RESULTS_SIZE = 104


class ZoneTable(ctypes.Structure):
    """``ovira_final_recompute_zone_table_v1``: one column per zone input
    that varies; a null optional column takes the template record's value."""

    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("abi_version", ctypes.c_uint32),
        ("zone_count", ctypes.c_uint64),
        ("temperature_k", ctypes.c_void_p),
        ("density_cm3", ctypes.c_void_p),
        ("electron_fraction", ctypes.c_void_p),
        ("cfrac", ctypes.c_void_p),
        ("vturbi", ctypes.c_void_p),
    ]


class BatchResults(ctypes.Structure):
    """``ovira_final_recompute_batch_results_v1``: the result columns of a
    batch, one row per zone."""

    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("abi_version", ctypes.c_uint32),
        ("zone_capacity", ctypes.c_uint64),
        ("status", ctypes.c_void_p),
        ("messages", ctypes.c_void_p),
        ("state_results", ctypes.c_void_p),
        ("thermal_components", ctypes.c_void_p),
        ("run_statistics", ctypes.c_void_p),
        ("source_output_counts", ctypes.c_void_p),
        ("population_counts", ctypes.c_void_p),
        ("continuum_diagnostic_counts", ctypes.c_void_p),
        ("populations", ctypes.c_void_p),
        ("population_stride", ctypes.c_uint64),
        ("failed_zones", ctypes.c_uint64),
    ]


if ctypes.sizeof(ZoneTable) != ZONE_TABLE_SIZE or ctypes.sizeof(BatchResults) != BATCH_RESULTS_SIZE:
    raise ImportError("ZoneTable or BatchResults does not have the size of the C interface")
if ctypes.sizeof(ProgramSizes) != PROGRAM_SIZES_SIZE or ctypes.sizeof(RowLabel) != ROW_LABEL_SIZE:
    raise ImportError("ProgramSizes or RowLabel does not have the size of the C interface")
if ctypes.sizeof(FinalRecomputeInput) != INPUT_SIZE:
    raise ImportError("FinalRecomputeInput is not 232 bytes")
if ctypes.sizeof(FinalRecomputeOutput) != OUTPUT_SIZE:
    raise ImportError("FinalRecomputeOutput is not 1032 bytes")
