/* The lowered program as the local-zone solver library receives it: one
 * 168-byte record of borrowed pointers and counts. Shared with
 * libovira_local_zone; every offset is part of that interface. The records
 * the pointers lead to are laid out in ovira/program_records.hpp. */
#ifndef OVIRA_FIXED_PROGRAM_BUNDLE_H
#define OVIRA_FIXED_PROGRAM_BUNDLE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovira_fixed_program_bundle_v1 {
  uint64_t header;                  /* 0: written by ovira_fixed_program_bundle_init_v1 */
  const char* name;                 /* 8 */
  int32_t program_mode;             /* 16: 1 */
  int32_t reserved_0;               /* 20: as the init function left it */
  int64_t structure_record_count;   /* 24 */
  int64_t unsupported_type_count;   /* 32 */
  int64_t database_line_count;      /* 40 */
  int64_t database_continuum_count; /* 48 */
  const void* element_records;      /* 56: ElementRecord[] (40 bytes each) */
  int64_t element_records_count;    /* 64 */
  const void* compact_rows;         /* 72: CompactRowRecord[] (64 bytes each) */
  int64_t compact_rows_count;       /* 80 */
  const void* program_records;      /* 88: ProgramRecord[] (136 bytes each) */
  int64_t program_records_count;    /* 96 */
  const double* reals;              /* 104 */
  int64_t reals_count;              /* 112 */
  const int64_t* integers;          /* 120 */
  int64_t integers_count;           /* 128 */
  const void* terminal_levels;      /* 136: TerminalLevelRecord[] (32 bytes each) */
  int64_t terminal_levels_count;    /* 144 */
  const void* leveltemp_levels;     /* 152: LeveltempLevelRecord[] (40 bytes each) */
  int64_t leveltemp_levels_count;   /* 160 */
} ovira_fixed_program_bundle_v1;

#ifdef __cplusplus
#define OVIRA_BUNDLE_STATIC_ASSERT static_assert
#else
#define OVIRA_BUNDLE_STATIC_ASSERT _Static_assert
#endif

OVIRA_BUNDLE_STATIC_ASSERT(sizeof(ovira_fixed_program_bundle_v1) == 168, "bundle size");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, header) == 0, "header");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, name) == 8, "name");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, program_mode) == 16, "program_mode");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, structure_record_count) == 24,
                           "structure_record_count");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, unsupported_type_count) == 32,
                           "unsupported_type_count");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, database_line_count) == 40, "database_line_count");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, database_continuum_count) == 48,
                           "database_continuum_count");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, element_records) == 56, "element_records");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, element_records_count) == 64,
                           "element_records_count");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, compact_rows) == 72, "compact_rows");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, compact_rows_count) == 80, "compact_rows_count");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, program_records) == 88, "program_records");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, program_records_count) == 96,
                           "program_records_count");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, reals) == 104, "reals");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, reals_count) == 112, "reals_count");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, integers) == 120, "integers");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, integers_count) == 128, "integers_count");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, terminal_levels) == 136, "terminal_levels");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, terminal_levels_count) == 144,
                           "terminal_levels_count");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, leveltemp_levels) == 152, "leveltemp_levels");
OVIRA_BUNDLE_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, leveltemp_levels_count) == 160,
                           "leveltemp_levels_count");

#ifdef __cplusplus
}
#endif

#endif
