/* The interface of libovira_local_zone, the package's fixed-state local-zone
 * solver library, as this library calls it. Plain C. Only the offsets named
 * here are relied on; the rest of each record belongs to the solver library.
 *
 * Calls returning int report success as 0; otherwise they leave a
 * NUL-terminated text in the caller's error buffer (1024 bytes). The caller
 * zeroes each record before its init call and ignores init results. */
#ifndef OVIRA_LOCAL_ZONE_INTERFACE_H
#define OVIRA_LOCAL_ZONE_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#include "ovira/fixed_program_bundle.h"
#include "ovira/static_assert.h"

#ifdef __cplusplus
extern "C" {
#endif

/* With OVIRA_LOCAL_ZONE_WEAK_IMPORT defined, the fourteen functions are
 * weak references: a solver library that lacks one still loads, the missing
 * function's address is null, and the caller checks every address before its
 * first call (OVIRA_LOCAL_ZONE_FUNCTIONS). */
#ifdef OVIRA_LOCAL_ZONE_WEAK_IMPORT
#define OVIRA_LOCAL_ZONE_IMPORT __attribute__((weak))
#else
#define OVIRA_LOCAL_ZONE_IMPORT
#endif

/* This is the capacity of the error buffer; seven of the fourteen calls take an error pointer with
   an error_capacity, and this is the size the interface expects there. */
#define OVIRA_FIXED_ERROR_CAPACITY 1024u
/* It equals the length of the entries array of ovira_fixed_source_workspace_output_v1: 11 entries
   of 24 bytes, from offset 16 to 280. */
#define OVIRA_FIXED_SOURCE_OUTPUTS 11u
/* It must equal sizeof(ovira_fixed_state_thermal_components_v1), which the thermal assertion
   checks; the caller writes it into struct_size itself because none of the fourteen calls
   initialises the thermal record. */
#define OVIRA_FIXED_THERMAL_SIZE 184u
/* The caller writes this with OVIRA_FIXED_THERMAL_SIZE into the thermal record's header before
   call 10 fills the record. */
#define OVIRA_FIXED_THERMAL_VERSION 60488u

/* The context is an opaque handle that crosses the interface only as a pointer. Call 2 creates it
   and call 14 releases it, and calls 3, 4, 9, 10, 12 and 13 act on it in between. */
typedef struct ovira_fixed_state_context ovira_fixed_state_context;

/* The caller zeroes the run input and passes it through call 5 before filling its fields; the
   trailing offset comments are the ones the assertions below pin. */
typedef struct ovira_fixed_state_input_v1 { /* 352 bytes */
  uint32_t struct_size;
  uint32_t version;
  /* Six doubles fill offsets 8 to 56, so cfrac follows with no padding: 8 + 6 * 8 = 56. */
  double zone_state[6];             /* 8 */
  double cfrac;                     /* 56 */
  double vturbi;                    /* 64 */
  const void* radiation_energy;     /* 72: radiation_arrays[0] */
  const void* radiation_flux;       /* 80: radiation_arrays[1] */
  uint64_t radiation_count;         /* 88 */
  const void* emission_energy;      /* 96: radiation_arrays[0] again */
  const void* emission_flux;        /* 104: radiation_arrays[2] */
  uint64_t emission_count;          /* 112 */
  uint64_t passthrough_words[3];    /* 120 */
  int32_t source_sequence_tag;      /* 144: 147 */
  /* reserved_0 pads the 4-byte tag to 8 bytes so emult lands on its double alignment: 144 + 4 + 4
     = 152. */
  int32_t reserved_0;               /* 148 */
  double emult;                     /* 152: cfrac_value again */
  /* Four pointers take offsets 160 to 192, where the 160 reserved bytes begin; those bytes run to
     the 352-byte size. */
  void* global_level_workspaces[4]; /* 160 */
  unsigned char reserved_1[160];    /* 192 */
} ovira_fixed_state_input_v1;

/* The caller points populations, scratch_a and scratch_b at buffers it owns, with their capacity
   or lengths beside them, before call 9. */
typedef struct ovira_fixed_state_output_v1 { /* 1184 bytes */
  uint32_t struct_size;
  uint32_t version;
  uint64_t reserved_0;            /* 8 */
  /* Nine doubles from offset 16 end at 16 + 9 * 8 = 88, which is where populations starts. */
  double state_results[9];        /* 16 */
  void* populations;              /* 88 */
  uint64_t population_capacity;   /* 96 */
  uint64_t population_count;      /* 104: written by the run */
  double* scratch_a;              /* 112 */
  uint64_t scratch_a_length;      /* 120 */
  uint64_t reserved_1;            /* 128 */
  double* scratch_b;              /* 136 */
  uint64_t scratch_b_length;      /* 144 */
  /* 152 + 1032 = 1184, the size the assertion checks; only the first 152 bytes have named meaning
     on this side. */
  unsigned char reserved_2[1032]; /* 152 */
} ovira_fixed_state_output_v1;

/* Three 8-byte fields make 24 bytes with no padding, and the entry-size assertion holds the
   eleven-element array to that. */
typedef struct ovira_fixed_source_workspace_entry_v1 {
  void* data;
  uint64_t capacity;
  uint64_t count; /* written by the run */
} ovira_fixed_source_workspace_entry_v1;

/* The header and reserved_0 take 16 bytes and the eleven entries take 11 * 24 = 264, ending at
   280; reserved_1 then brings the record to 280 + 1088 = 1368. */
typedef struct ovira_fixed_source_workspace_output_v1 { /* 1368 bytes */
  uint32_t struct_size;
  uint32_t version;
  uint64_t reserved_0;                               /* 8 */
  ovira_fixed_source_workspace_entry_v1 entries[11]; /* 16 */
  unsigned char reserved_1[1088];                    /* 280 */
} ovira_fixed_source_workspace_output_v1;

/* 8 header bytes and 136 reserved bytes put run_statistics at 144. Its six doubles end at 192, and
   1152 reserved bytes bring the record to 1344. */
typedef struct ovira_fixed_state_stats_v1 { /* 1344 bytes */
  uint32_t struct_size;
  uint32_t version;
  unsigned char reserved_0[136];  /* 8 */
  double run_statistics[6];       /* 144 */
  unsigned char reserved_1[1152]; /* 192 */
} ovira_fixed_state_stats_v1;

/* None of the fourteen calls initialises this record, so the caller zeroes it and writes
   struct_size and version itself before call 10. */
typedef struct ovira_fixed_state_thermal_components_v1 { /* 184 bytes */
  uint32_t struct_size;                                  /* 184, written by the caller */
  uint32_t version;                                      /* 60488, written by the caller */
  /* A byte offset o in the read list maps to values[(o - 8) / 8]: 8 is values[0], 40 is values[4]
     and 128 is values[15]. The ten reads therefore take indices 0, 1, 4, 5, 8, 9, 12, 13, 14 and
     15 of the 22. */
  double values[22]; /* 8: the caller reads offsets 8, 16, 40, 48, 72, 80, 104, 112, 120, 128 */
} ovira_fixed_state_thermal_components_v1;

/* Call 11 sets this record up and call 12 fills it; continuum_product_count at offset 16 is its
   only named field past the header. */
typedef struct ovira_fixed_state_product_diagnostic_counts_v1 { /* 32 bytes */
  uint32_t struct_size;
  uint32_t version;
  uint64_t reserved_0;              /* 8 */
  uint64_t continuum_product_count; /* 16 */
  uint64_t reserved_1;              /* 24 */
} ovira_fixed_state_product_diagnostic_counts_v1;

/* Call 13 writes these records into a caller array of capacity entries and reports how many it
   wrote through written. Since they have no struct_size or version, no init call precedes them. */
typedef struct ovira_fixed_continuum_product_diagnostic_v1 { /* 88 bytes, no header */
  int32_t index;                /* 0: 1-based index into the host's continuum_diagnostics */
  int32_t reserved_0;           /* 4 */
  unsigned char reserved_1[40]; /* 8 */
  double value;                 /* 48 */
  unsigned char reserved_2[32]; /* 56 */
} ovira_fixed_continuum_product_diagnostic_v1;

/* Each assertion stops the build if the compiler places a field elsewhere; with 4-byte pointers,
   for example, radiation_flux would land at 76 rather than 80. */
OVIRA_STATIC_ASSERT(sizeof(ovira_fixed_state_input_v1) == 352, "input size");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_input_v1, zone_state) == 8, "zone_state");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_input_v1, cfrac) == 56, "cfrac");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_input_v1, vturbi) == 64, "vturbi");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_input_v1, radiation_energy) == 72, "radiation_energy");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_input_v1, radiation_flux) == 80, "radiation_flux");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_input_v1, radiation_count) == 88, "radiation_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_input_v1, emission_energy) == 96, "emission_energy");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_input_v1, emission_flux) == 104, "emission_flux");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_input_v1, emission_count) == 112, "emission_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_input_v1, passthrough_words) == 120, "passthrough_words");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_input_v1, source_sequence_tag) == 144, "source_sequence_tag");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_input_v1, emult) == 152, "emult");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_input_v1, global_level_workspaces) == 160, "global_level_workspaces");

/* Only the fields the caller touches are pinned; the reserved arrays are covered by the size check
   alone. */
OVIRA_STATIC_ASSERT(sizeof(ovira_fixed_state_output_v1) == 1184, "output size");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_output_v1, state_results) == 16, "state_results");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_output_v1, populations) == 88, "populations");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_output_v1, population_capacity) == 96, "population_capacity");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_output_v1, population_count) == 104, "population_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_output_v1, scratch_a) == 112, "scratch_a");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_output_v1, scratch_a_length) == 120, "scratch_a_length");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_output_v1, scratch_b) == 136, "scratch_b");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_output_v1, scratch_b_length) == 144, "scratch_b_length");

/* The entry size is asserted on its own because sixteen header bytes plus eleven entries must end
   exactly where reserved_1 starts. */
OVIRA_STATIC_ASSERT(sizeof(ovira_fixed_source_workspace_output_v1) == 1368, "source workspace size");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_source_workspace_output_v1, entries) == 16, "entries");
OVIRA_STATIC_ASSERT(sizeof(ovira_fixed_source_workspace_entry_v1) == 24, "entry size");

OVIRA_STATIC_ASSERT(sizeof(ovira_fixed_state_stats_v1) == 1344, "stats size");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_stats_v1, run_statistics) == 144, "run_statistics");

/* These two checks together tie the thermal layout to OVIRA_FIXED_THERMAL_SIZE and to the value
   offsets the caller reads. */
OVIRA_STATIC_ASSERT(sizeof(ovira_fixed_state_thermal_components_v1) == 184, "thermal size");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_thermal_components_v1, values) == 8, "values");

OVIRA_STATIC_ASSERT(sizeof(ovira_fixed_state_product_diagnostic_counts_v1) == 32, "counts size");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_state_product_diagnostic_counts_v1, continuum_product_count) == 16, "count");

/* value sits at 48 because the 4-byte index, the 4-byte reserved_0 and the 40 reserved bytes
   precede it: 4 + 4 + 40 = 48. */
OVIRA_STATIC_ASSERT(sizeof(ovira_fixed_continuum_product_diagnostic_v1) == 88, "diagnostic size");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_continuum_product_diagnostic_v1, index) == 0, "index");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_continuum_product_diagnostic_v1, value) == 48, "value");

/* 1 */ OVIRA_LOCAL_ZONE_IMPORT int ovira_fixed_program_bundle_init_v1(ovira_fixed_program_bundle_v1* bundle);
/* 2 */ OVIRA_LOCAL_ZONE_IMPORT int ovira_fixed_state_context_create_from_bundle_v1(
    const ovira_fixed_program_bundle_v1* bundle, ovira_fixed_state_context** context, char* error,
    size_t error_capacity);
/* 3 */ OVIRA_LOCAL_ZONE_IMPORT int ovira_fixed_state_context_set_runtime_line_tau_v1(
    ovira_fixed_state_context* context, uint64_t word0, uint64_t word1, uint64_t word2, char* error,
    size_t error_capacity);
/* 4 */ OVIRA_LOCAL_ZONE_IMPORT int ovira_fixed_state_context_set_source_leveltemp_energy_v06481231(
    ovira_fixed_state_context* context, void* workspace, size_t capacity, char* error, size_t error_capacity);
/* 5 */ OVIRA_LOCAL_ZONE_IMPORT int ovira_fixed_state_input_init_v1(ovira_fixed_state_input_v1* input);
/* 6 */ OVIRA_LOCAL_ZONE_IMPORT int ovira_fixed_state_output_init_v1(ovira_fixed_state_output_v1* output);
/* 7 */ OVIRA_LOCAL_ZONE_IMPORT int ovira_fixed_source_workspace_output_init_v1(
    ovira_fixed_source_workspace_output_v1* output);
/* 8 */ OVIRA_LOCAL_ZONE_IMPORT int ovira_fixed_state_stats_init_v1(ovira_fixed_state_stats_v1* stats);
/* 9 */ OVIRA_LOCAL_ZONE_IMPORT int ovira_fixed_state_run_with_source_workspaces_v1(
    ovira_fixed_state_context* context, const ovira_fixed_state_input_v1* input, ovira_fixed_state_output_v1* output,
    ovira_fixed_source_workspace_output_v1* source_output, ovira_fixed_state_stats_v1* stats, char* error,
    size_t error_capacity);
/* 10 */ OVIRA_LOCAL_ZONE_IMPORT int ovira_fixed_state_get_last_thermal_components_v1(
    ovira_fixed_state_context* context, ovira_fixed_state_thermal_components_v1* thermal, char* error,
    size_t error_capacity);
/* 11 */ OVIRA_LOCAL_ZONE_IMPORT int ovira_fixed_state_product_diagnostic_counts_init_v1(
    ovira_fixed_state_product_diagnostic_counts_v1* counts);
/* 12 */ OVIRA_LOCAL_ZONE_IMPORT int ovira_fixed_state_get_last_product_diagnostic_counts_v1(
    ovira_fixed_state_context* context, ovira_fixed_state_product_diagnostic_counts_v1* counts, char* error,
    size_t error_capacity);
/* 13 */ OVIRA_LOCAL_ZONE_IMPORT int ovira_fixed_state_get_last_continuum_product_diagnostics_v1(
    ovira_fixed_state_context* context, ovira_fixed_continuum_product_diagnostic_v1* records, size_t capacity,
    size_t* written, char* error, size_t error_capacity);
/* 14 */ OVIRA_LOCAL_ZONE_IMPORT void ovira_fixed_state_context_destroy(ovira_fixed_state_context* context);

/* The fourteen functions in the order above: X(name) for each. */
#define OVIRA_LOCAL_ZONE_FUNCTIONS(X)                                \
  X(ovira_fixed_program_bundle_init_v1)                              \
  X(ovira_fixed_state_context_create_from_bundle_v1)                 \
  X(ovira_fixed_state_context_set_runtime_line_tau_v1)               \
  X(ovira_fixed_state_context_set_source_leveltemp_energy_v06481231) \
  X(ovira_fixed_state_input_init_v1)                                 \
  X(ovira_fixed_state_output_init_v1)                                \
  X(ovira_fixed_source_workspace_output_init_v1)                     \
  X(ovira_fixed_state_stats_init_v1)                                 \
  X(ovira_fixed_state_run_with_source_workspaces_v1)                 \
  X(ovira_fixed_state_get_last_thermal_components_v1)                \
  X(ovira_fixed_state_product_diagnostic_counts_init_v1)             \
  X(ovira_fixed_state_get_last_product_diagnostic_counts_v1)         \
  X(ovira_fixed_state_get_last_continuum_product_diagnostics_v1)     \
  X(ovira_fixed_state_context_destroy)

#ifdef __cplusplus
}
#endif

#endif
