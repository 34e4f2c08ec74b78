// The pointer table: the structure implicit in the order and rate types of
// the flat record list, as chains, parents and dense numberings. Every
// vector is 1-based with an unused slot 0; 0 means "none".
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ovira_atdb_runtime {

class AtdbReader;

inline constexpr std::array<int, 2> kContinuumRateTypes{7, 1};
inline constexpr std::array<int, 3> kLineRateTypes{4, 9, 14};
inline constexpr std::array<int, 5> kGroupedRateTypes{6, 8, 3, 5, 40};

struct Derived {
  int max_rate_type = 0;
  int ion_count = 0;
  int element_count = 0;
  int level_count = 0;
  int line_count = 0;
  int continuum_count = 0;
  std::vector<std::int32_t> record_parent;
  std::vector<std::int32_t> record_next;
  std::vector<std::int32_t> record_line;
  std::vector<std::int32_t> record_continuum;
  std::vector<std::int32_t> record_level_continuum;
  std::vector<std::int32_t> type_first_record;
  std::vector<std::int32_t> line_record;
  std::vector<std::int32_t> continuum_record;
  std::vector<std::int32_t> level_sequence;
  std::vector<std::int32_t> ion_level_count;
  std::vector<std::vector<std::int32_t>> type_ion_first_record;  // [rate type][ion]
  std::vector<std::vector<std::int32_t>> sequence_ion_level;     // [position][ion]
  std::vector<std::int32_t> element_record;
  std::vector<std::int32_t> ion_record;
  std::vector<std::int32_t> ion_z;
  std::vector<std::int32_t> ion_tag;
  std::vector<std::int32_t> level_record;
  std::vector<std::int32_t> record_level;
};

Derived build_pointers(AtdbReader& reader);

}  // namespace ovira_atdb_runtime
