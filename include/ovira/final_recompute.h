/* The C interface of libovira_final_recompute: two fixed-layout records and
 * their unmangled entry points. Plain C, x86-64 little-endian, natural
 * alignment; every offset below is part of the ABI. Beside the single run
 * entry, a prepared program lowers a database once for many runs. */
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
/* Lengths of the output record's result arrays. */
#define OVIRA_FINAL_RECOMPUTE_STATE_RESULTS 9u
#define OVIRA_FINAL_RECOMPUTE_THERMAL_COMPONENTS 10u
#define OVIRA_FINAL_RECOMPUTE_RUN_STATISTICS 6u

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
  uint32_t struct_size;                                                /* 0: at least 1032 */
  uint32_t abi_version;                                                /* 4: exactly 60481231 */
  double state_results[OVIRA_FINAL_RECOMPUTE_STATE_RESULTS];           /* 8: written on success */
  double thermal_components[OVIRA_FINAL_RECOMPUTE_THERMAL_COMPONENTS]; /* 80: written on success */
  void* populations;                                                   /* 160: one entry per compact row */
  size_t population_capacity;                                          /* 168 */
  size_t population_count;                                             /* 176: written on success */
  /* 184 */
  ovira_final_recompute_source_output_v1 source_outputs[OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS];
  double* continuum_diagnostics;                               /* 448: may be null */
  size_t continuum_diagnostic_capacity;                        /* 456 */
  size_t continuum_diagnostic_count;                           /* 464: written on success */
  double run_statistics[OVIRA_FINAL_RECOMPUTE_RUN_STATISTICS]; /* 472: written on success */
  char message[512];                                           /* 520: status text, NUL-terminated */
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

/* A prepared program: the database lowered once for one abundance vector,
 * then run for any number of zones. Opaque; made by
 * ovira_final_recompute_prepare_v1 and released by
 * ovira_final_recompute_release_v1. */
typedef struct ovira_final_recompute_program_v1 ovira_final_recompute_program_v1;

/* Buffer lengths, in entries, that a host needs to run a prepared program.
 * Capacities of these lengths hold every value the run can write;
 * source_output_capacity is one entry above the most any source output can
 * hold for this program, so a count that reaches a buffer's capacity means
 * the solver had more to write (a truncated output). */
typedef struct ovira_final_recompute_program_sizes_v1 {
  uint32_t struct_size;                 /* 0: at least 56 */
  uint32_t abi_version;                 /* 4: exactly 60481231 */
  uint64_t population_capacity;         /* 8: compact rows; the run refuses fewer */
  uint64_t source_output_capacity;      /* 16: per source output */
  uint64_t global_level_workspace_size; /* 24: highest global level number + 1 */
  uint64_t leveltemp_level_count;       /* 32: the run needs at least 5000 anyway */
  uint64_t continuum_count;             /* 40: database continua (diagnostic indexes) */
  uint64_t element_count;               /* 48: active elements */
} ovira_final_recompute_program_sizes_v1;

/* What one population row is: its element, ion and level. Labels are
 * NUL-terminated and cut to fit their field. */
typedef struct ovira_final_recompute_row_label_v1 {
  int32_t z;            /* 0: atomic number */
  int32_t charge;       /* 4: ion charge, 0 for the neutral atom */
  int32_t ion_ordinal;  /* 8: 1-based position of the ion in its element */
  int32_t level_number; /* 12: global level number; 0 when the level has none */
  int32_t row;          /* 16: 1-based row inside the element */
  char element[4];      /* 20: element symbol ("He"); "" above Z = 30 */
  char ion_label[24];   /* 24 */
  char level_label[40]; /* 48 */
} ovira_final_recompute_row_label_v1;

#define OVIRA_FINAL_RECOMPUTE_PROGRAM_SIZES_SIZE 56u
#define OVIRA_FINAL_RECOMPUTE_ROW_LABEL_SIZE 88u

OVIRA_STATIC_ASSERT(sizeof(ovira_final_recompute_program_sizes_v1) == 56, "program sizes size");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_program_sizes_v1, population_capacity) == 8, "population_capacity");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_program_sizes_v1, source_output_capacity) == 16,
                    "source_output_capacity");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_program_sizes_v1, global_level_workspace_size) == 24,
                    "global_level_workspace_size");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_program_sizes_v1, leveltemp_level_count) == 32,
                    "leveltemp_level_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_program_sizes_v1, continuum_count) == 40, "continuum_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_program_sizes_v1, element_count) == 48, "element_count");
OVIRA_STATIC_ASSERT(sizeof(ovira_final_recompute_row_label_v1) == 88, "row label size");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_row_label_v1, charge) == 4, "charge");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_row_label_v1, ion_ordinal) == 8, "ion_ordinal");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_row_label_v1, level_number) == 12, "level_number");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_row_label_v1, row) == 16, "row");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_row_label_v1, element) == 20, "element");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_row_label_v1, ion_label) == 24, "ion_label");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_row_label_v1, level_label) == 48, "level_label");

/* Lowers input->atdb_path for the abundances of the input record (read as
 * the run reads them: positive finite values only) and hands back the
 * program in *program. Only struct_size, abi_version, atdb_path, abundances
 * and abundance_count are read. 0 on success; 1 on failure, with
 * *program set to null (when program is not null) and the status text in
 * error_text as for the run entry. Never throws. The size, modification
 * time (with nanoseconds), device and inode of the database are kept, so
 * that a later run can tell when the file changed. When the environment
 * variable OVIRA_PROGRAM_CACHE names a directory, the program comes from
 * the program cache there (ovira/program_image.h). */
OVIRA_API int ovira_final_recompute_prepare_v1(const ovira_final_recompute_input_v1* input,
                                               ovira_final_recompute_program_v1** program, char* error_text,
                                               uint64_t error_capacity);

/* One fixed-state computation with a prepared program: the same records,
 * checks, results, messages and failure rules as ovira_final_recompute_run_v1,
 * and bit for bit the same output for the same input record; only the
 * lowering is skipped. Fails (status 1, nothing written but the status
 * text) when program is null, when input->atdb_path is not the path the
 * program was prepared from, when the input's positive finite abundances
 * differ from the program's, or when the database file's size, modification
 * time, device or inode changed since the program was prepared; each text
 * says which.
 *
 * Threads: one program may be used by any number of threads at once, with
 * the rules of the run entry for their records and buffers; the solver part
 * of each run still takes the process-wide lock. Releasing a program while
 * a run uses it is the host's error (undefined behaviour). */
OVIRA_API int ovira_final_recompute_run_prepared_v1(const ovira_final_recompute_program_v1* program,
                                                    const ovira_final_recompute_input_v1* input,
                                                    ovira_final_recompute_output_v1* output, char* error_text,
                                                    uint64_t error_capacity);

/* Frees the program; null is ignored. Never fails. */
OVIRA_API void ovira_final_recompute_release_v1(ovira_final_recompute_program_v1* program);

/* Fills *sizes (after checking its struct_size, at least 56, and its ABI
 * word, as the init functions write them) with the program's buffer
 * lengths. 0 on success, 1 for a null argument or a bad header; nothing is
 * written then. */
OVIRA_API int32_t ovira_final_recompute_program_sizes_init_v1(ovira_final_recompute_program_sizes_v1* sizes);
OVIRA_API int32_t ovira_final_recompute_program_get_sizes_v1(const ovira_final_recompute_program_v1* program,
                                                             ovira_final_recompute_program_sizes_v1* sizes);

/* Writes the labels of the program's population rows, in population order,
 * into labels[0 .. min(capacity, rows) - 1] and the number of rows into
 * *row_count. labels may be null when capacity is 0 (a count query).
 * 0 on success, 1 for a null program or row_count. */
OVIRA_API int32_t ovira_final_recompute_program_rows_v1(const ovira_final_recompute_program_v1* program,
                                                        ovira_final_recompute_row_label_v1* labels, uint64_t capacity,
                                                        uint64_t* row_count);

#ifdef __cplusplus
}
#endif

#endif
