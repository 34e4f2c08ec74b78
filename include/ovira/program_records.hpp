// The fixed-layout records of a lowered program under their C++ names. The
// layouts themselves are the C records of ovira/fixed_program_bundle.h, which
// the bundle hands to the local-zone solver library; here they are only
// checked to be plain data that may be copied byte for byte. Records built
// by value-initialisation ({}) start all zero, gaps included.
#pragma once

#include <cstdint>
#include <type_traits>

#include "ovira/fixed_program_bundle.h"

namespace ovira_atdb_runtime {

using ElementRecord = ovira_fixed_element_record_v1;
using CompactRowRecord = ovira_fixed_compact_row_record_v1;
using ProgramRecord = ovira_fixed_program_record_v1;
using TerminalLevelRecord = ovira_fixed_terminal_level_record_v1;
using LeveltempLevelRecord = ovira_fixed_leveltemp_level_record_v1;

template <class Record>
inline constexpr bool kPlainRecord = std::is_standard_layout_v<Record>&& std::is_trivially_copyable_v<Record>;
static_assert(kPlainRecord<ElementRecord>);
static_assert(kPlainRecord<CompactRowRecord>);
static_assert(kPlainRecord<ProgramRecord>);
static_assert(kPlainRecord<TerminalLevelRecord>);
static_assert(kPlainRecord<LeveltempLevelRecord>);
static_assert(kPlainRecord<ovira_fixed_program_bundle_v1>);

// Kept in the storage only; not carried by the bundle.
struct ElementSummary {
  std::int32_t element_index = 0;
  std::int32_t z = 0;
  double abundance = 0.0;
  std::int32_t row_offset = 0;  // 0-based position of the element's first compact row
  std::int32_t row_count = 0;
  std::int32_t ion_count = 0;
};

}  // namespace ovira_atdb_runtime
