/* The lowered program as the local-zone solver library receives it: one
 * 168-byte record of borrowed pointers and counts, and the five fixed-layout
 * record types it points to. Shared with libovira_local_zone, so every
 * offset and width is binding; gaps are named and zero. Plain C, so that the
 * solver side reads its input without a C++ header. */
#ifndef OVIRA_FIXED_PROGRAM_BUNDLE_H
#define OVIRA_FIXED_PROGRAM_BUNDLE_H

#include <stddef.h>
#include <stdint.h>

#include "ovira/static_assert.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One per active element, in active-element order. */
typedef struct ovira_fixed_element_record_v1 { /* 40 bytes */
  /* Position of the element in the active list, counted from 0. Compact rows, program records,
     terminal and leveltemp records carry this same index to point back at their element. */
  int32_t element_index;                       /* 0: 0-based position in the active element list */
  int32_t z;                                   /* 4 */
  double abundance;                            /* 8 */
  /* Number of compact rows of this element; the rows themselves are numbered from 1 to row_count. */
  int32_t row_count;                           /* 16 */
  int32_t group_count;                         /* 20 */
  int32_t ion_count;                           /* 24 */
  int32_t last_row;                            /* 28 */
  /* Start of this element's records in program_records, a 0-based array index, unlike the 1-based
     compact rows; first_record 7, for example, names program_records[7]. */
  int32_t first_record;                        /* 32: 0-based index in program_records */
  /* Count of program records that belong to this element, read together with first_record. */
  int32_t record_count;                        /* 36 */
} ovira_fixed_element_record_v1;

/* One per compact row of an element, rows 1 to row_count. */
typedef struct ovira_fixed_compact_row_record_v1 { /* 64 bytes */
  /* The 0-based element position, equal to element_index of the element record this row belongs
     to. */
  int32_t element_index;                           /* 0 */
  /* Counted from 1, so the value 0 never names a row; lower_row and upper_row of program records
     use 0 to mean "no row". */
  int32_t row;                                     /* 4: 1-based within the element */
  int32_t group;                                   /* 8 */
  int32_t ion_ordinal;                             /* 12 */
  int32_t charge;                                  /* 16 */
  /* Filler that puts first_row_flag, a double, on an 8-byte boundary at offset 24; kept zero like
     every named gap. */
  int32_t reserved_0;                              /* 20 */
  /* Held as a double, not an integer, and exactly 1.0 or 0.0. */
  double first_row_flag;                           /* 24: 1.0 for row 1, else 0.0 */
  double energy;                                   /* 32 */
  double weight;                                   /* 40 */
  int32_t qn_first;                                /* 48 */
  int32_t qn_third;                                /* 52 */
  /* A real global level number is nonzero, so 0 alone marks a row without one. */
  int32_t level_number;                            /* 56: global level number, 0 when none */
  /* Filler that rounds the record to 64 bytes, a multiple of 8, so each record in an array keeps
     its doubles aligned. */
  int32_t reserved_1;                              /* 60 */
} ovira_fixed_compact_row_record_v1;

/* One per lowered database record; element after element. */
typedef struct ovira_fixed_program_record_v1 { /* 136 bytes */
  /* Derived from the record's place: the record at 0-based index 0 has position 1 and key 4, and
     index 5 has key 24. Dividing by 4 and subtracting 1 gives the index back. */
  int64_t program_key;                         /* 0: 4 x 1-based position in program_records */
  /* Number of the source record in the database, independent of the record's place in
     program_records. */
  int64_t record;                              /* 8: database record number */
  /* Chains an element's records by 0-based index; follow it until -1. Mixing this 0-based index
     with program_key's 1-based position gives an off-by-one. */
  int32_t next_in_element;                     /* 16: 0-based index, -1 for an element's last record */
  int32_t element_index;                       /* 20 */
  int32_t native_kind;                         /* 24 */
  int32_t data_type;                           /* 28 */
  int32_t rate_type;                           /* 32 */
  int32_t ion_ordinal;                         /* 36 */
  int32_t ion_number;                          /* 40 */
  /* Compact rows are numbered from 1 within the element, so 0 cannot name a row and marks a record
     with no lower row; upper_row works the same way. */
  int32_t lower_row;                           /* 44: compact row, 0 when none */
  int32_t upper_row;                           /* 48: compact row, 0 when none */
  /* Filler placing reals_offset, an int64, at offset 56 on an 8-byte boundary. */
  int32_t reserved_0;                          /* 52 */
  /* The record's reals run from reals[reals_offset] through reals[reals_offset + reals_length -
     1]; offset 10 with length 3 covers reals 10, 11 and 12. The slice must end at or before
     reals_count for the read to stay inside the array. */
  int64_t reals_offset;                        /* 56: index into the bundle's reals */
  int64_t reals_length;                        /* 64 */
  /* Same scheme as reals_offset and reals_length, indexing the bundle's integers array of
     integers_count entries. */
  int64_t integers_offset;                     /* 72: index into the bundle's integers */
  int64_t integers_length;                     /* 80 */
  double factor;                               /* 88 */
  double energy;                               /* 96: eV */
  double atomic_mass;                          /* 104 */
  double width;                                /* 112 */
  int32_t line_index;                          /* 120 */
  int32_t continuum_index;                     /* 124 */
  /* An inert record still occupies its slot in program_records and is counted in
     program_records_count, so the indices of the records after it do not shift. */
  int32_t active;                              /* 128: 1, or 0 for an inert record */
  /* Filler that rounds the record to 136 bytes, a multiple of 8. */
  int32_t reserved_1;                          /* 132 */
} ovira_fixed_program_record_v1;

/* One per ion: its top level. */
typedef struct ovira_fixed_terminal_level_record_v1 { /* 32 bytes */
  /* The 0-based element position, matching the element record of the ion's element. */
  int32_t element_index;                              /* 0 */
  int32_t ion_number;                                 /* 4 */
  int32_t first_row;                                  /* 8 */
  int32_t level_count;                                /* 12 */
  double energy;                                      /* 16 */
  double weight;                                      /* 24 */
} ovira_fixed_terminal_level_record_v1;

/* One per level 1 to level_count of every ion. */
typedef struct ovira_fixed_leveltemp_level_record_v1 { /* 40 bytes */
  int32_t element_index;                               /* 0 */
  int32_t ion_number;                                  /* 4 */
  /* Level number counted from 1, running up to the ion's level_count. */
  int32_t level;                                       /* 8 */
  /* Filler placing level_record, an int64, on an 8-byte boundary at offset 16. */
  int32_t reserved_0;                                  /* 12 */
  /* A database record number, like the record field of program records, not an index into any
     array of this bundle. */
  int64_t level_record;                                /* 16: database record of the level */
  double energy;                                       /* 24 */
  double weight;                                       /* 32 */
} ovira_fixed_leveltemp_level_record_v1;

/* Each array pointer is followed by an int64 count of records, not bytes; 3 element records, for
   example, span 120 bytes. The pointers are borrowed, so the arrays must outlive every reader of
   the bundle. */
typedef struct ovira_fixed_program_bundle_v1 {
  uint64_t header;                                               /* 0: written by ovira_fixed_program_bundle_init_v1 */
  const char* name;                                              /* 8 */
  int32_t program_mode;                                          /* 16: 1 */
  int32_t reserved_0;                                            /* 20: as the init function left it */
  int64_t structure_record_count;                                /* 24 */
  int64_t unsupported_type_count;                                /* 32 */
  int64_t database_line_count;                                   /* 40 */
  int64_t database_continuum_count;                              /* 48 */
  /* One record per active element, in order, so the record at index i carries element_index i. */
  const ovira_fixed_element_record_v1* element_records;          /* 56 */
  int64_t element_records_count;                                 /* 64 */
  const ovira_fixed_compact_row_record_v1* compact_rows;         /* 72 */
  int64_t compact_rows_count;                                    /* 80 */
  /* Laid out element after element; each element record's first_record and record_count index into
     this array. */
  const ovira_fixed_program_record_v1* program_records;          /* 88 */
  int64_t program_records_count;                                 /* 96 */
  /* A flat pool shared by all program records, each of which reads its own slice through
     reals_offset and reals_length. */
  const double* reals;                                           /* 104 */
  int64_t reals_count;                                           /* 112 */
  const int64_t* integers;                                       /* 120 */
  int64_t integers_count;                                        /* 128 */
  /* One record per ion, found by element_index and ion_number rather than by position. */
  const ovira_fixed_terminal_level_record_v1* terminal_levels;   /* 136 */
  int64_t terminal_levels_count;                                 /* 144 */
  const ovira_fixed_leveltemp_level_record_v1* leveltemp_levels; /* 152 */
  int64_t leveltemp_levels_count;                                /* 160 */
} ovira_fixed_program_bundle_v1;

/* Each assertion fails the build when a compiler lays a record out differently, instead of letting
   the two libraries read the same bytes differently. The sizes also fix the array strides, so
   element record k starts at byte 40k. */
OVIRA_STATIC_ASSERT(sizeof(ovira_fixed_element_record_v1) == 40, "element record size");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_element_record_v1, element_index) == 0, "element_index");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_element_record_v1, z) == 4, "z");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_element_record_v1, abundance) == 8, "abundance");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_element_record_v1, row_count) == 16, "row_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_element_record_v1, group_count) == 20, "group_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_element_record_v1, ion_count) == 24, "ion_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_element_record_v1, last_row) == 28, "last_row");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_element_record_v1, first_record) == 32, "first_record");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_element_record_v1, record_count) == 36, "record_count");

/* The reserved fields are asserted too, which proves the compiler added no padding of its own.
   Hidden padding would shift the later offsets and fail these checks. */
OVIRA_STATIC_ASSERT(sizeof(ovira_fixed_compact_row_record_v1) == 64, "compact row record size");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_compact_row_record_v1, element_index) == 0, "element_index");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_compact_row_record_v1, row) == 4, "row");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_compact_row_record_v1, group) == 8, "group");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_compact_row_record_v1, ion_ordinal) == 12, "ion_ordinal");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_compact_row_record_v1, charge) == 16, "charge");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_compact_row_record_v1, reserved_0) == 20, "reserved_0");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_compact_row_record_v1, first_row_flag) == 24, "first_row_flag");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_compact_row_record_v1, energy) == 32, "energy");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_compact_row_record_v1, weight) == 40, "weight");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_compact_row_record_v1, qn_first) == 48, "qn_first");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_compact_row_record_v1, qn_third) == 52, "qn_third");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_compact_row_record_v1, level_number) == 56, "level_number");
/* The offset 60 of reserved_1, together with the size of 64, shows there is no tail padding after
   the last field. */
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_compact_row_record_v1, reserved_1) == 60, "reserved_1");

/* A stride of 136 bytes, so program record k starts at byte 136k; the record at k = 2 starts at
   byte 272 and has program_key 12. */
OVIRA_STATIC_ASSERT(sizeof(ovira_fixed_program_record_v1) == 136, "program record size");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, program_key) == 0, "program_key");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, record) == 8, "record");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, next_in_element) == 16, "next_in_element");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, element_index) == 20, "element_index");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, native_kind) == 24, "native_kind");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, data_type) == 28, "data_type");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, rate_type) == 32, "rate_type");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, ion_ordinal) == 36, "ion_ordinal");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, ion_number) == 40, "ion_number");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, lower_row) == 44, "lower_row");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, upper_row) == 48, "upper_row");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, reserved_0) == 52, "reserved_0");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, reals_offset) == 56, "reals_offset");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, reals_length) == 64, "reals_length");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, integers_offset) == 72, "integers_offset");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, integers_length) == 80, "integers_length");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, factor) == 88, "factor");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, energy) == 96, "energy");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, atomic_mass) == 104, "atomic_mass");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, width) == 112, "width");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, line_index) == 120, "line_index");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, continuum_index) == 124, "continuum_index");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, active) == 128, "active");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_record_v1, reserved_1) == 132, "reserved_1");

/* 32 bytes with no gaps: four int32 fields, then two doubles starting at offset 16. */
OVIRA_STATIC_ASSERT(sizeof(ovira_fixed_terminal_level_record_v1) == 32, "terminal level record size");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_terminal_level_record_v1, element_index) == 0, "element_index");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_terminal_level_record_v1, ion_number) == 4, "ion_number");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_terminal_level_record_v1, first_row) == 8, "first_row");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_terminal_level_record_v1, level_count) == 12, "level_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_terminal_level_record_v1, energy) == 16, "energy");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_terminal_level_record_v1, weight) == 24, "weight");

/* Reserved_0 at offset 12 is what lets level_record start on the 8-byte boundary at 16. */
OVIRA_STATIC_ASSERT(sizeof(ovira_fixed_leveltemp_level_record_v1) == 40, "leveltemp level record size");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_leveltemp_level_record_v1, element_index) == 0, "element_index");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_leveltemp_level_record_v1, ion_number) == 4, "ion_number");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_leveltemp_level_record_v1, level) == 8, "level");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_leveltemp_level_record_v1, reserved_0) == 12, "reserved_0");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_leveltemp_level_record_v1, level_record) == 16, "level_record");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_leveltemp_level_record_v1, energy) == 24, "energy");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_leveltemp_level_record_v1, weight) == 32, "weight");

/* Any change to the bundle changes this size or the offsets below, which the solver library reads
   as fixed. */
OVIRA_STATIC_ASSERT(sizeof(ovira_fixed_program_bundle_v1) == 168, "bundle size");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, header) == 0, "header");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, name) == 8, "name");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, program_mode) == 16, "program_mode");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, structure_record_count) == 24, "structure_record_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, unsupported_type_count) == 32, "unsupported_type_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, database_line_count) == 40, "database_line_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, database_continuum_count) == 48,
                    "database_continuum_count");
/* Array pointers and their counts alternate in 8-byte fields from offset 56, so the pointer of
   pair n sits at 56 + 16n; leveltemp_levels, pair 6, is at 152. */
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, element_records) == 56, "element_records");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, element_records_count) == 64, "element_records_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, compact_rows) == 72, "compact_rows");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, compact_rows_count) == 80, "compact_rows_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, program_records) == 88, "program_records");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, program_records_count) == 96, "program_records_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, reals) == 104, "reals");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, reals_count) == 112, "reals_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, integers) == 120, "integers");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, integers_count) == 128, "integers_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, terminal_levels) == 136, "terminal_levels");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, terminal_levels_count) == 144, "terminal_levels_count");
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, leveltemp_levels) == 152, "leveltemp_levels");
/* The last field ends at byte 168, exactly the asserted size, so the bundle has no tail padding. */
OVIRA_STATIC_ASSERT(offsetof(ovira_fixed_program_bundle_v1, leveltemp_levels_count) == 160, "leveltemp_levels_count");

#ifdef __cplusplus
}
#endif

#endif
