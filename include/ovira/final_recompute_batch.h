/* The batch entry of libovira_final_recompute: a table of zones run on one
 * prepared program in one call, the results written into column arrays the
 * host provides. Plain C, x86-64 little-endian, natural alignment; every
 * offset below is part of the ABI. */
#ifndef OVIRA_FINAL_RECOMPUTE_BATCH_H
#define OVIRA_FINAL_RECOMPUTE_BATCH_H

#include <stddef.h>
#include <stdint.h>

#include "ovira/export.h"
#include "ovira/final_recompute.h"
#include "ovira/static_assert.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OVIRA_FINAL_RECOMPUTE_ZONE_TABLE_SIZE 56u
#define OVIRA_FINAL_RECOMPUTE_BATCH_RESULTS_SIZE 104u

/* The zone inputs that vary, one entry per zone in each column. A null
 * optional column gives every zone the template record's value. */
typedef struct ovira_final_recompute_zone_table_v1 {
  uint32_t struct_size;            /* 0: at least 56 */
  uint32_t abi_version;            /* 4: exactly 60481231 */
  uint64_t zone_count;             /* 8: may be 0 */
  const double* temperature_k;     /* 16: zone_state[0]; required */
  const double* density_cm3;       /* 24: zone_state[2]; required */
  const double* electron_fraction; /* 32: zone_state[1]; optional */
  const double* cfrac;             /* 40: cfrac_value; optional */
  const double* vturbi;            /* 48: vturbi_value; optional */
} ovira_final_recompute_zone_table_v1;

/* Column arrays of the results, row k for zone k, every one required.
 * Widths per zone: status 1, messages OVIRA_FINAL_RECOMPUTE_MESSAGE_SIZE
 * bytes, state_results 9, thermal_components 10, run_statistics 6,
 * source_output_counts 11, population_counts and
 * continuum_diagnostic_counts 1, populations population_stride. */
typedef struct ovira_final_recompute_batch_results_v1 {
  uint32_t struct_size;                  /* 0: at least 104 */
  uint32_t abi_version;                  /* 4: exactly 60481231 */
  uint64_t zone_capacity;                /* 8: rows of every column; at least zone_count */
  int32_t* status;                       /* 16: 0 or 1, as the run entry returns */
  char* messages;                        /* 24: the status text, NUL-terminated, zero-padded */
  double* state_results;                 /* 32 */
  double* thermal_components;            /* 40 */
  double* run_statistics;                /* 48 */
  uint64_t* source_output_counts;        /* 56 */
  uint64_t* population_counts;           /* 64 */
  uint64_t* continuum_diagnostic_counts; /* 72 */
  double* populations;                   /* 80: the run writes a zone's row directly */
  uint64_t population_stride;            /* 88: at least the program's population_capacity */
  uint64_t failed_zones;                 /* 96: written when the table was run */
} ovira_final_recompute_batch_results_v1;

OVIRA_STATIC_ASSERT(sizeof(ovira_final_recompute_zone_table_v1) == 56, "zone table size");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_zone_table_v1, zone_count) == 8, "zone_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_zone_table_v1, temperature_k) == 16, "temperature_k");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_zone_table_v1, density_cm3) == 24, "density_cm3");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_zone_table_v1, electron_fraction) == 32, "electron_fraction");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_zone_table_v1, cfrac) == 40, "cfrac");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_zone_table_v1, vturbi) == 48, "vturbi");
OVIRA_STATIC_ASSERT(sizeof(ovira_final_recompute_batch_results_v1) == 104, "batch results size");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_batch_results_v1, zone_capacity) == 8, "zone_capacity");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_batch_results_v1, status) == 16, "status");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_batch_results_v1, messages) == 24, "messages");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_batch_results_v1, state_results) == 32, "state_results");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_batch_results_v1, thermal_components) == 40, "thermal_components");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_batch_results_v1, run_statistics) == 48, "run_statistics");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_batch_results_v1, source_output_counts) == 56,
                    "source_output_counts");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_batch_results_v1, population_counts) == 64, "population_counts");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_batch_results_v1, continuum_diagnostic_counts) == 72,
                    "continuum_diagnostic_counts");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_batch_results_v1, populations) == 80, "populations");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_batch_results_v1, population_stride) == 88, "population_stride");
OVIRA_STATIC_ASSERT(offsetof(ovira_final_recompute_batch_results_v1, failed_zones) == 96, "failed_zones");

/* Zero the record and write its header. Null gives 1 and writes nothing. */
OVIRA_API int32_t ovira_final_recompute_zone_table_init_v1(ovira_final_recompute_zone_table_v1* table);
OVIRA_API int32_t ovira_final_recompute_batch_results_init_v1(ovira_final_recompute_batch_results_v1* results);

/* Runs zone 0 to zone_count - 1 of the table, in order, on the program.
 * Zone k is ovira_final_recompute_run_prepared_v1 on a copy of *template_input
 * whose zone_state[0], zone_state[2] and, where the column is given,
 * zone_state[1], cfrac_value and vturbi_value are the table's entries k, and
 * on an output record whose populations are row k of results->populations
 * (population_stride entries) and whose source outputs and continuum
 * diagnostics are buffers of this call: the same checks, the same status
 * text and bit for bit the same result fields as that single call. Before
 * it runs, a zone's own inputs are checked as the parameters they become:
 * zone_state[1] finite and not negative ("electron_fraction must be finite",
 * "electron_fraction must not be negative"), cfrac_value and vturbi_value
 * by the parameter contract's rules of cfrac and vturbi ("cfrac must be
 * finite", "vturbi below stock OVIRA minimum", ...); a zone that breaks one
 * fails with status 1 and that text without running. Every
 * zone of a table uses the template's radiation arrays, global level
 * workspaces and leveltemp workspace, which carries over from zone to zone
 * as over a series of single runs.
 *
 * Buffers: the call allocates once, before the first zone, eleven source
 * outputs of the program's source_output_capacity entries each and a
 * continuum diagnostics array of the larger of the radiation point count and
 * the program's continuum_count entries; each zone reuses them. A source
 * output count equal to source_output_capacity means that output was cut.
 *
 * Returns 0 when the table was run: every zone's status (0 or 1) and status
 * text are in its rows, results->failed_zones counts the zones with status
 * 1, and error_text (when not null and error_capacity > 0) holds "batch
 * complete: N zones, F failed". A zone that succeeded has its result rows
 * written; a zone that failed has NaN in its state, thermal, statistics and
 * population rows and 0 in its counts, and the other zones run on.
 *
 * Returns 1 when the call is refused, with the reason in error_text and
 * nothing written into any column or into failed_zones: a null argument
 * other than error_text ("null final-recompute batch argument"), a header
 * of the template, table or results record with a short struct_size ("final-
 * recompute struct size mismatch") or another ABI word ("final-recompute
 * ABI mismatch"), zone_count above zone_capacity ("batch zone count exceeds
 * the result capacity"), a null required column ("missing batch column "
 * and its name), a population_stride below the program's population_capacity
 * ("population output capacity too small"), a template that every zone
 * would fail on alike, checked once before the first zone (the text of the
 * run entry's record checks, such as "missing source persistent leveltemp
 * energy workspace", or the prepared program's refusal of another path or
 * other abundances), or buffers that cannot be allocated (the allocator's
 * text). Never throws.
 *
 * Threads: one program may run any number of batches at once, each with
 * its own template workspaces and result columns; the solver part of each
 * zone takes the process-wide lock, as single runs do. The template's
 * workspaces must not be in use by another call while the batch runs. */
OVIRA_API int ovira_final_recompute_run_batch_v1(const ovira_final_recompute_program_v1* program,
                                                 const ovira_final_recompute_input_v1* template_input,
                                                 const ovira_final_recompute_zone_table_v1* table,
                                                 ovira_final_recompute_batch_results_v1* results, char* error_text,
                                                 uint64_t error_capacity);

#ifdef __cplusplus
}
#endif

#endif
