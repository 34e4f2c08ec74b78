// Fixed-layout records of a lowered program. The bundle hands arrays of them
// to the local-zone solver library, so every offset and width is binding;
// gaps are named and zero.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovira_atdb_runtime {

struct ElementRecord {
  std::int32_t element_index = 0;  // 0-based position in the active element list
  std::int32_t z = 0;
  double abundance = 0.0;
  std::int32_t row_count = 0;
  std::int32_t group_count = 0;
  std::int32_t ion_count = 0;
  std::int32_t last_row = 0;
  std::int32_t first_record = 0;  // 0-based index in program_records
  std::int32_t record_count = 0;
};

struct CompactRowRecord {
  std::int32_t element_index = 0;
  std::int32_t row = 0;  // 1-based within the element
  std::int32_t group = 0;
  std::int32_t ion_ordinal = 0;
  std::int32_t charge = 0;
  std::int32_t reserved_0 = 0;
  double first_row_flag = 0.0;
  double energy = 0.0;
  double weight = 0.0;
  std::int32_t qn_first = 0;
  std::int32_t qn_third = 0;
  std::int32_t level_number = 0;
  std::int32_t reserved_1 = 0;
};

struct ProgramRecord {
  std::int64_t program_key = 0;
  std::int64_t record = 0;
  std::int32_t next_in_element = 0;
  std::int32_t element_index = 0;
  std::int32_t native_kind = 0;
  std::int32_t data_type = 0;
  std::int32_t rate_type = 0;
  std::int32_t ion_ordinal = 0;
  std::int32_t ion_number = 0;
  std::int32_t lower_row = 0;
  std::int32_t upper_row = 0;
  std::int32_t reserved_0 = 0;
  std::int64_t reals_offset = 0;
  std::int64_t reals_length = 0;
  std::int64_t integers_offset = 0;
  std::int64_t integers_length = 0;
  double factor = 0.0;
  double energy = 0.0;
  double atomic_mass = 0.0;
  double width = 0.0;
  std::int32_t line_index = 0;
  std::int32_t continuum_index = 0;
  std::int32_t active = 0;
  std::int32_t reserved_1 = 0;
};

struct TerminalLevelRecord {
  std::int32_t element_index = 0;
  std::int32_t ion_number = 0;
  std::int32_t first_row = 0;
  std::int32_t level_count = 0;
  double energy = 0.0;
  double weight = 0.0;
};

struct LeveltempLevelRecord {
  std::int32_t element_index = 0;
  std::int32_t ion_number = 0;
  std::int32_t level = 0;
  std::int32_t reserved_0 = 0;
  std::int64_t level_record = 0;
  double energy = 0.0;
  double weight = 0.0;
};

// Kept in the storage only; not carried by the bundle.
struct ElementSummary {
  std::int32_t element_index = 0;
  std::int32_t z = 0;
  double abundance = 0.0;
  std::int32_t row_offset = 0;  // 0-based position of the element's first compact row
  std::int32_t row_count = 0;
  std::int32_t ion_count = 0;
};

static_assert(sizeof(ElementRecord) == 40);
static_assert(offsetof(ElementRecord, element_index) == 0);
static_assert(offsetof(ElementRecord, z) == 4);
static_assert(offsetof(ElementRecord, abundance) == 8);
static_assert(offsetof(ElementRecord, row_count) == 16);
static_assert(offsetof(ElementRecord, group_count) == 20);
static_assert(offsetof(ElementRecord, ion_count) == 24);
static_assert(offsetof(ElementRecord, last_row) == 28);
static_assert(offsetof(ElementRecord, first_record) == 32);
static_assert(offsetof(ElementRecord, record_count) == 36);

static_assert(sizeof(CompactRowRecord) == 64);
static_assert(offsetof(CompactRowRecord, element_index) == 0);
static_assert(offsetof(CompactRowRecord, row) == 4);
static_assert(offsetof(CompactRowRecord, group) == 8);
static_assert(offsetof(CompactRowRecord, ion_ordinal) == 12);
static_assert(offsetof(CompactRowRecord, charge) == 16);
static_assert(offsetof(CompactRowRecord, first_row_flag) == 24);
static_assert(offsetof(CompactRowRecord, energy) == 32);
static_assert(offsetof(CompactRowRecord, weight) == 40);
static_assert(offsetof(CompactRowRecord, qn_first) == 48);
static_assert(offsetof(CompactRowRecord, qn_third) == 52);
static_assert(offsetof(CompactRowRecord, level_number) == 56);

static_assert(sizeof(ProgramRecord) == 136);
static_assert(offsetof(ProgramRecord, program_key) == 0);
static_assert(offsetof(ProgramRecord, record) == 8);
static_assert(offsetof(ProgramRecord, next_in_element) == 16);
static_assert(offsetof(ProgramRecord, element_index) == 20);
static_assert(offsetof(ProgramRecord, native_kind) == 24);
static_assert(offsetof(ProgramRecord, data_type) == 28);
static_assert(offsetof(ProgramRecord, rate_type) == 32);
static_assert(offsetof(ProgramRecord, ion_ordinal) == 36);
static_assert(offsetof(ProgramRecord, ion_number) == 40);
static_assert(offsetof(ProgramRecord, lower_row) == 44);
static_assert(offsetof(ProgramRecord, upper_row) == 48);
static_assert(offsetof(ProgramRecord, reals_offset) == 56);
static_assert(offsetof(ProgramRecord, reals_length) == 64);
static_assert(offsetof(ProgramRecord, integers_offset) == 72);
static_assert(offsetof(ProgramRecord, integers_length) == 80);
static_assert(offsetof(ProgramRecord, factor) == 88);
static_assert(offsetof(ProgramRecord, energy) == 96);
static_assert(offsetof(ProgramRecord, atomic_mass) == 104);
static_assert(offsetof(ProgramRecord, width) == 112);
static_assert(offsetof(ProgramRecord, line_index) == 120);
static_assert(offsetof(ProgramRecord, continuum_index) == 124);
static_assert(offsetof(ProgramRecord, active) == 128);

static_assert(sizeof(TerminalLevelRecord) == 32);
static_assert(offsetof(TerminalLevelRecord, element_index) == 0);
static_assert(offsetof(TerminalLevelRecord, ion_number) == 4);
static_assert(offsetof(TerminalLevelRecord, first_row) == 8);
static_assert(offsetof(TerminalLevelRecord, level_count) == 12);
static_assert(offsetof(TerminalLevelRecord, energy) == 16);
static_assert(offsetof(TerminalLevelRecord, weight) == 24);

static_assert(sizeof(LeveltempLevelRecord) == 40);
static_assert(offsetof(LeveltempLevelRecord, element_index) == 0);
static_assert(offsetof(LeveltempLevelRecord, ion_number) == 4);
static_assert(offsetof(LeveltempLevelRecord, level) == 8);
static_assert(offsetof(LeveltempLevelRecord, level_record) == 16);
static_assert(offsetof(LeveltempLevelRecord, energy) == 24);
static_assert(offsetof(LeveltempLevelRecord, weight) == 32);

}  // namespace ovira_atdb_runtime
