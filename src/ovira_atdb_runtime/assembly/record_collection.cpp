#include "assembly/record_collection.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "layout/layout.hpp"
#include "reader/atdb_reader.hpp"
#include "reader/pointer_table.hpp"

namespace ovira_atdb_runtime {
namespace {

bool is_structure_rate_type(int rate_type) {
  return rate_type == 11 || rate_type == 12 || rate_type == 13;
}

void collect_chain(const AtdbReader& reader, const Derived& derived, int ion, int rate_type,
                   std::vector<std::int32_t>& records, std::set<std::int32_t>& unsupported) {
  const auto& first = derived.type_ion_first_record;
  if (static_cast<std::size_t>(rate_type) >= first.size() || static_cast<std::size_t>(ion) >= first[rate_type].size()) {
    return;
  }
  const auto& parent = derived.record_parent;
  const std::int32_t ion_record = derived.ion_record[ion];
  const std::size_t header_count = reader.header_count();
  std::size_t steps = 0;
  std::int32_t r = first[rate_type][ion];
  while (r > 0 && static_cast<std::size_t>(r) < parent.size() && parent[r] == ion_record) {
    if (static_cast<std::size_t>(r) >= header_count) throw std::runtime_error("ATDB record outside range");
    const std::int32_t data_type = reader.header(r).data_type;
    if (is_active_type(data_type)) {
      records.push_back(r);
    } else if (!is_structure_rate_type(rate_type)) {
      unsupported.insert(data_type);
    }
    const std::int32_t next = derived.record_next[r];
    if (next == r) throw std::runtime_error("ATDB record self-cycle");
    if (++steps > header_count - 1) throw std::runtime_error("ATDB record cycle");
    r = next;
  }
}

}  // namespace

RecordCollection collect_records(const AtdbReader& reader, const Derived& derived,
                                 const std::unordered_set<std::int32_t>& active) {
  RecordCollection collection;
  for (int ion = 1; ion <= derived.ion_count; ++ion) {
    const std::int32_t z = derived.ion_z[ion];
    if (!active.contains(z)) continue;
    auto& records = collection.records_by_z[z];
    for (int rate_type = 1; rate_type <= derived.max_rate_type; ++rate_type) {
      collect_chain(reader, derived, ion, rate_type, records, collection.unsupported_types);
    }
  }
  for (auto& [z, records] : collection.records_by_z) {
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
  }
  return collection;
}

}  // namespace ovira_atdb_runtime
