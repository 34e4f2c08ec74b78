"""ctypes host of libovira_final_recompute (standard library only).

Loads the library, declares its two fixed-layout records, and runs one
final recompute with buffers this module allocates and keeps alive for the
duration of the call. The library path comes from the argument or from the
environment variable OVIRA_FINAL_RECOMPUTE_LIBRARY.
"""

import ctypes
import math
import os
from dataclasses import dataclass, field
from typing import List, Optional, Sequence

ABI_VERSION = 60481231
INPUT_SIZE = 232
OUTPUT_SIZE = 1032
LEVELTEMP_MINIMUM = 5000
MESSAGE_SIZE = 512
SOURCE_OUTPUTS = 11
SUCCESS_TEXT = "native final zero-thickness fixed-state bridge complete"
LIBRARY_ENVIRONMENT = "OVIRA_FINAL_RECOMPUTE_LIBRARY"


class FinalRecomputeInput(ctypes.Structure):
    """ovira_final_recompute_input_v1: the library only reads it."""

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
    _fields_ = [
        ("data", ctypes.c_void_p),
        ("capacity", ctypes.c_size_t),
        ("count", ctypes.c_size_t),
    ]


class FinalRecomputeOutput(ctypes.Structure):
    """ovira_final_recompute_output_v1: buffer fields in, result fields out."""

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


if ctypes.sizeof(FinalRecomputeInput) != INPUT_SIZE:
    raise ImportError("FinalRecomputeInput is not 232 bytes")
if ctypes.sizeof(FinalRecomputeOutput) != OUTPUT_SIZE:
    raise ImportError("FinalRecomputeOutput is not 1032 bytes")


@dataclass
class RunResult:
    status: int
    message: str
    error_text: str
    state_results: List[float] = field(default_factory=list)
    thermal_components: List[float] = field(default_factory=list)
    population_count: int = 0
    populations: List[float] = field(default_factory=list)
    source_counts: List[int] = field(default_factory=list)
    continuum_diagnostic_count: int = 0
    continuum_diagnostics: List[float] = field(default_factory=list)
    run_statistics: List[float] = field(default_factory=list)


def default_radiation_grid(points: int = 256, low_ev: float = 0.1, high_ev: float = 2.0e4) -> List[float]:
    """Photon energies in eV, logarithmically spaced."""
    step = math.log(high_ev / low_ev) / (points - 1)
    return [low_ev * math.exp(step * i) for i in range(points)]


def _doubles(values: Sequence[float]):
    return (ctypes.c_double * len(values))(*values)


def _zeros(count: int):
    return (ctypes.c_double * count)()


class Bridge:
    """One loaded library. The persistent leveltemp workspace lives as long
    as this object and is handed to every run."""

    def __init__(self, library_path: Optional[str] = None, leveltemp_capacity: int = LEVELTEMP_MINIMUM):
        path = library_path or os.environ.get(LIBRARY_ENVIRONMENT)
        if not path:
            raise RuntimeError("no library path: pass one or set " + LIBRARY_ENVIRONMENT)
        self.library = ctypes.CDLL(path)
        self._declare()
        self.leveltemp_workspace = _zeros(max(leveltemp_capacity, 1))

    def _declare(self):
        lib = self.library
        lib.ovira_final_recompute_bridge_abi_version.argtypes = []
        lib.ovira_final_recompute_bridge_abi_version.restype = ctypes.c_uint32
        lib.ovira_final_recompute_bridge_backend_name.argtypes = []
        lib.ovira_final_recompute_bridge_backend_name.restype = ctypes.c_char_p
        lib.ovira_final_recompute_input_init_v1.argtypes = [ctypes.POINTER(FinalRecomputeInput)]
        lib.ovira_final_recompute_input_init_v1.restype = ctypes.c_int32
        lib.ovira_final_recompute_output_init_v1.argtypes = [ctypes.POINTER(FinalRecomputeOutput)]
        lib.ovira_final_recompute_output_init_v1.restype = ctypes.c_int32
        lib.ovira_final_recompute_run_v1.argtypes = [
            ctypes.POINTER(FinalRecomputeInput),
            ctypes.POINTER(FinalRecomputeOutput),
            ctypes.c_char_p,
            ctypes.c_uint64,
        ]
        lib.ovira_final_recompute_run_v1.restype = ctypes.c_int

    def abi_version(self) -> int:
        return self.library.ovira_final_recompute_bridge_abi_version()

    def backend_name(self) -> str:
        return self.library.ovira_final_recompute_bridge_backend_name().decode()

    def init_input(self) -> FinalRecomputeInput:
        record = FinalRecomputeInput()
        if self.library.ovira_final_recompute_input_init_v1(ctypes.byref(record)) != 0:
            raise RuntimeError("input record initialisation failed")
        return record

    def init_output(self) -> FinalRecomputeOutput:
        record = FinalRecomputeOutput()
        if self.library.ovira_final_recompute_output_init_v1(ctypes.byref(record)) != 0:
            raise RuntimeError("output record initialisation failed")
        return record

    def run_records(self, input_record, output_record, error_capacity: Optional[int] = 1024):
        """Calls the run entry on records the caller filled. Returns (status,
        error_text); error_text is None when error_capacity is None (no
        buffer is passed)."""
        if error_capacity is None:
            status = self.library.ovira_final_recompute_run_v1(input_record, output_record, None, 0)
            return status, None
        buffer = ctypes.create_string_buffer(max(error_capacity, 1))
        status = self.library.ovira_final_recompute_run_v1(input_record, output_record, buffer, error_capacity)
        return status, buffer.value.decode(errors="replace")

    def run(
        self,
        atdb_path: str,
        temperature_k: float = 1.0e4,
        density_cm3: float = 1.0e3,
        cfrac: float = 0.0,
        vturbi: float = 1.0,
        abundances: Optional[Sequence[float]] = None,
        radiation_energies: Optional[Sequence[float]] = None,
        population_capacity: int = 100000,
        source_output_capacity: int = 4096,
        global_workspace_size: int = 4096,
        error_capacity: Optional[int] = 1024,
    ) -> RunResult:
        """One final recompute with freshly allocated buffers; abundances[i]
        is the abundance of element Z = i + 1 (default: hydrogen only)."""
        energies = list(radiation_energies) if radiation_energies is not None else default_radiation_grid()
        points = len(energies)
        keep = []  # every buffer the records point to stays alive until the call returns

        def hold(buffer):
            keep.append(buffer)
            return buffer

        record_in = self.init_input()
        path_bytes = hold(ctypes.create_string_buffer(os.fsencode(atdb_path)))
        record_in.atdb_path = ctypes.cast(path_bytes, ctypes.c_char_p)
        record_in.zone_state[0] = temperature_k
        record_in.zone_state[2] = density_cm3
        record_in.cfrac_value = cfrac
        record_in.vturbi_value = vturbi
        abundance_values = hold(_doubles(list(abundances) if abundances is not None else [1.0]))
        record_in.abundances = abundance_values
        record_in.abundance_count = len(abundance_values)
        flux = [e ** -1.5 if e > 0 else 0.0 for e in energies]
        for k, values in enumerate((energies, flux, [0.0] * points)):
            record_in.radiation_arrays[k] = ctypes.addressof(hold(_doubles(values)))
        record_in.radiation_point_count = points
        for k in range(4):
            record_in.global_level_workspaces[k] = ctypes.addressof(hold(_zeros(global_workspace_size)))
        record_in.leveltemp_energy_workspace = ctypes.addressof(self.leveltemp_workspace)
        record_in.leveltemp_energy_capacity = len(self.leveltemp_workspace)

        record_out = self.init_output()
        populations = hold(_zeros(population_capacity))
        record_out.populations = ctypes.addressof(populations)
        record_out.population_capacity = population_capacity
        sources = [hold(_zeros(source_output_capacity)) for _ in range(SOURCE_OUTPUTS)]
        for k, buffer in enumerate(sources):
            record_out.source_outputs[k].data = ctypes.addressof(buffer)
            record_out.source_outputs[k].capacity = source_output_capacity
        diagnostics = hold(_zeros(points))
        record_out.continuum_diagnostics = diagnostics
        record_out.continuum_diagnostic_capacity = points

        status, error_text = self.run_records(ctypes.byref(record_in), ctypes.byref(record_out), error_capacity)
        return self._result(status, error_text, record_out, populations, diagnostics)

    @staticmethod
    def _result(status, error_text, record_out, populations, diagnostics) -> RunResult:
        result = RunResult(status=status, message=record_out.message.decode(errors="replace"),
                           error_text=error_text)
        if status != 0:
            return result
        result.state_results = list(record_out.state_results)
        result.thermal_components = list(record_out.thermal_components)
        result.population_count = record_out.population_count
        result.populations = list(populations[: min(record_out.population_count, len(populations))])
        result.source_counts = [record_out.source_outputs[k].count for k in range(SOURCE_OUTPUTS)]
        result.continuum_diagnostic_count = record_out.continuum_diagnostic_count
        result.continuum_diagnostics = list(diagnostics[: record_out.continuum_diagnostic_count])
        result.run_statistics = list(record_out.run_statistics)
        return result
