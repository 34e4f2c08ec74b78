// The pointer table: the structure implicit in the order and rate types of
// the flat record list, as chains, parents and dense numberings. Every
// vector is 1-based with an unused slot 0; 0 means "none".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovira_atdb_runtime {

class AtdbReader;

// Entry `index` of a 1-based table; 0 ("none") for slot 0 and for any index
// outside the table.
inline std::int32_t entry_or_none(const std::vector<std::int32_t>& table, std::int64_t index) {
  return index > 0 && static_cast<std::uint64_t>(index) < table.size() ? table[static_cast<std::size_t>(index)] : 0;
}

// The vectors stay public for the builder and for tests that bend a chain;
// readers go through the checked accessors, which answer 0 for a number
// outside the table instead of reading past it.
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

  // Per record.
  std::int32_t parent_of(std::int64_t record) const { return entry_or_none(record_parent, record); }
  std::int32_t next_of(std::int64_t record) const { return entry_or_none(record_next, record); }
  std::int32_t line_of(std::int64_t record) const { return entry_or_none(record_line, record); }
  std::int32_t continuum_of(std::int64_t record) const { return entry_or_none(record_continuum, record); }
  std::int32_t level_of(std::int64_t record) const { return entry_or_none(record_level, record); }
  // True for the numbers 1..N of the records the table covers.
  bool covers_record(std::int64_t record) const {
    return record > 0 && static_cast<std::uint64_t>(record) < record_parent.size();
  }

  // Per ion.
  std::int32_t ion_record_of(std::int64_t ion) const { return entry_or_none(ion_record, ion); }
  std::int32_t z_of(std::int64_t ion) const { return entry_or_none(ion_z, ion); }
  std::int32_t tag_of(std::int64_t ion) const { return entry_or_none(ion_tag, ion); }
  std::int32_t level_count_of(std::int64_t ion) const { return entry_or_none(ion_level_count, ion); }
  // First record of rate type `rate_type` whose parent is the ion's record.
  std::int32_t first_of(std::int64_t rate_type, std::int64_t ion) const {
    if (rate_type < 0 || static_cast<std::uint64_t>(rate_type) >= type_ion_first_record.size()) return 0;
    return entry_or_none(type_ion_first_record[static_cast<std::size_t>(rate_type)], ion);
  }
  // Level number of the ion's level at `position` of its level run.
  std::int32_t sequence_level(std::int64_t position, std::int64_t ion) const {
    if (position <= 0 || static_cast<std::uint64_t>(position) >= sequence_ion_level.size()) return 0;
    return entry_or_none(sequence_ion_level[static_cast<std::size_t>(position)], ion);
  }
};

Derived build_pointers(AtdbReader& reader);

}  // namespace ovira_atdb_runtime
