/* The C interface of libovira_final_recompute: two fixed-layout records and
 * five unmangled entry points. Plain C, x86-64 little-endian, natural
 * alignment; every offset below is part of the ABI. */
#ifndef OVIRA_FINAL_RECOMPUTE_H
#define OVIRA_FINAL_RECOMPUTE_H

#include <stddef.h>
#include <stdint.h>

#include "ovira/export.h"
#include "ovira/static_assert.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OVIRA_FINAL_RECOMPUTE_ABI_VERSION 60481231u
#define OVIRA_FINAL_RECOMPUTE_INPUT_SIZE 232u
#define OVIRA_FINAL_RECOMPUTE_OUTPUT_SIZE 1032u
#define OVIRA_FINAL_RECOMPUTE_LEVELTEMP_MIN 5000u
#define OVIRA_FINAL_RECOMPUTE_MESSAGE_SIZE 512u
#define OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS 11u

/* Host arrays that the library only passes on to the solver library have
 * element types defined by that library; they are untyped here. */
typedef struct ovira_final_recompute_input_v1 {
  uint32_t struct_size;             /* 0: at least 232 */
  uint32_t abi_version;             /* 4: exactly 60481231 */
  const char* atdb_path;            /* 8: NUL-terminated, non-empty */
  double zone_state[6];             /* 16: [0] temperature K, [2] density cm^-3 */
  uint64_t reserved_0;              /* 64: not read */
  double cfrac_value;               /* 72: becomes cfrac and emult */
  double vturbi_value;              /* 80 */
  const double* abundances;         /* 88: element Z at index Z - 1; may be null */
  size_t abundance_count;           /* 96 */
  const void* radiation_arrays[3];  /* 104: all required */
  size_t radiation_point_count;     /* 128: greater than 1 */
  uint64_t passthrough_words[3];    /* 136: copied to the solver input */
  uint64_t line_tau[3];             /* 160: bound when all three are non-zero */
  void* global_level_workspaces[4]; /* 184: all required */
  void* leveltemp_energy_workspace; /* 216: persists between runs; required */
  size_t leveltemp_energy_capacity; /* 224: at least 5000 */
} ovira_final_recompute_input_v1;

typedef struct ovira_final_recompute_source_output_v1 {
  void* data;      /* read: handed to the solver */
  size_t capacity; /* read */
  size_t count;    /* written on success */
} ovira_final_recompute_source_output_v1;

typedef struct ovira_final_recompute_output_v1 {
  uint32_t struct_size;                                      /* 0: at least 1032 */
  uint32_t abi_version;                                      /* 4: exactly 60481231 */
  double state_results[9];                                   /* 8: written on success */
  double thermal_components[10];                             /* 80: written on success */
  void* populations;                                         /* 160: one entry per compact row */
  size_t population_capacity;                                /* 168 */
  size_t population_count;                                   /* 176: written on success */
  ovira_final_recompute_source_output_v1 source_outputs[11]; /* 184 */
  double* continuum_diagnostics;                             /* 448: may be null */
  size_t continuum_diagnostic_capacity;                      /* 456 */
  size_t continuum_diagnostic_count;                         /* 464: written on success */
  double run_statistics[6];                                  /* 472: written on success */
  char message[512];                                         /* 520: status text, NUL-terminated */
} ovira_final_recompute_output_v1;

OVIRA_STATIC_ASSERT(sizeof(ovira_final_recompute_input_v1) == 232, "input size");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_input_v1, struct_size) == 0, "struct_size");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_input_v1, abi_version) == 4, "abi_version");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_input_v1, atdb_path) == 8, "atdb_path");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_input_v1, zone_state) == 16, "zone_state");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_input_v1, reserved_0) == 64, "reserved_0");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_input_v1, cfrac_value) == 72, "cfrac_value");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_input_v1, vturbi_value) == 80, "vturbi_value");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_input_v1, abundances) == 88, "abundances");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_input_v1, abundance_count) == 96, "abundance_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_input_v1, radiation_arrays) == 104, "radiation_arrays");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_input_v1, radiation_point_count) == 128, "radiation_point_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_input_v1, passthrough_words) == 136, "passthrough_words");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_input_v1, line_tau) == 160, "line_tau");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_input_v1, global_level_workspaces) == 184,
                    "global_level_workspaces");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_input_v1, leveltemp_energy_workspace) == 216,
                    "leveltemp_energy_workspace");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_input_v1, leveltemp_energy_capacity) == 224,
                    "leveltemp_energy_capacity");

OVIRA_STATIC_ASSERT(sizeof(ovira_final_recompute_source_output_v1) == 24, "source output size");
OVIRA_STATIC_ASSERT(sizeof(ovira_final_recompute_output_v1) == 1032, "output size");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_output_v1, struct_size) == 0, "struct_size");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_output_v1, abi_version) == 4, "abi_version");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_output_v1, state_results) == 8, "state_results");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_output_v1, thermal_components) == 80, "thermal_components");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_output_v1, populations) == 160, "populations");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_output_v1, population_capacity) == 168, "population_capacity");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_output_v1, population_count) == 176, "population_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_output_v1, source_outputs) == 184, "source_outputs");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_output_v1, continuum_diagnostics) == 448, "continuum_diagnostics");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_output_v1, continuum_diagnostic_capacity) == 456,
                    "continuum_diagnostic_capacity");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_output_v1, continuum_diagnostic_count) == 464,
                    "continuum_diagnostic_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_output_v1, run_statistics) == 472, "run_statistics");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_output_v1, message) == 520, "message");

/* 60481231 */
OVIRA_API uint32_t ovira_final_recompute_bridge_abi_version(void);
/* Static text; the host must not free it. */
OVIRA_API const char* ovira_final_recompute_bridge_backend_name(void);
/* Zero the record and write its header. Null gives 1 and writes nothing. */
OVIRA_API int32_t ovira_final_recompute_input_init_v1(ovira_final_recompute_input_v1* record);
OVIRA_API int32_t ovira_final_recompute_output_init_v1(ovira_final_recompute_output_v1* record);
/* One fixed-state computation. 0 on success, 1 on failure; never throws.
 * The status text goes to output->message (when output is not null and its
 * struct_size covers the whole 1032-byte layout; at most 511 characters) and
 * to error_text (when not null and error_capacity > 0, truncated to fit).
 *
 * Threads: every entry point may be called from any thread, also at the same
 * time with other records. The database is read and lowered in parallel; the
 * part of a run that talks to the solver library runs for one call at a time
 * under a process-wide lock, and the two environment variables it sets
 * (OVIRA_NATIVE_PRODUCTION, OVIRA_NATIVE_SOURCE_SEQUENCE) are set and
 * restored under that lock. A host thread that reads or changes the
 * environment while a run is active still races with it. Concurrent calls
 * must not share host buffers they write (output records, populations,
 * source outputs, continuum diagnostics, the leveltemp workspace).
 *
 * After a failure (status 1) the result fields of the output record (state,
 * thermal and statistics values, population_count, every source count and
 * continuum_diagnostic_count) keep their earlier values. Failures before the
 * solver's run write no host buffer. From the run on, the populations,
 * source outputs and leveltemp workspace may hold what the solver wrote into
 * them; continuum_diagnostics is cleared to 0 after the thermal fetch and
 * filled only when every fetch has succeeded, so a failure after the thermal
 * fetch leaves it all 0, never partly filled. An allocation that cannot be
 * made ends the call the same way, with the allocator's text. */
OVIRA_API int ovira_final_recompute_run_v1(const ovira_final_recompute_input_v1* input,
                                           ovira_final_recompute_output_v1* output, char* error_text,
                                           uint64_t error_capacity);

#ifdef __cplusplus
}
#endif

#endif
