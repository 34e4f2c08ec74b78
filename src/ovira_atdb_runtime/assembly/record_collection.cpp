/*
 * Gathers, per active element Z, the database records reached along every rate-type chain of each
 * of its ions, keeping those of active data types and noting other data types met off the
 * structure chains. ChainCursor walks each chain under limits that turn a loop into an error, and
 * the per-Z lists are then sorted and deduplicated because several ions and chains can reach the
 * same record.
 */
#include "assembly/record_collection.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "format/atdb_format.hpp"
#include "lowering/data_types.hpp"
#include "pointer_table/chain_cursor.hpp"
#include "pointer_table/pointer_table.hpp"
#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {
namespace {

using ovira_atdb_format::kElementRateType;
using ovira_atdb_format::kIonRateType;
using ovira_atdb_format::kLevelRateType;

// Element, ion and level chains carry structure records, whose inactive data types are not
// reported as unsupported.
bool is_structure_rate_type(int rate_type) {
  return rate_type == kElementRateType || rate_type == kIonRateType || rate_type == kLevelRateType;
}

// The chain continues while the records have the ion's record as parent.
void collect_chain(const AtdbReader& reader, const Derived& derived, int ion, int rate_type,
                   std::vector<std::int32_t>& records, std::set<std::int32_t>& unsupported) {
  const std::size_t header_count = reader.header_count();
  // A chain longer than the record list has looped.
  const ChainLimits limits{static_cast<std::int64_t>(header_count), "ATDB record self-cycle", "ATDB record cycle"};
  for (ChainCursor chain(derived, rate_type, ion, derived.ion_record_of(ion), limits); !chain.done(); chain.advance()) {
    const std::int32_t r = chain.record();
    // Checked before header(r) is read, so a chain link past the header list never indexes outside
    // it.
    if (static_cast<std::size_t>(r) >= header_count) throw std::runtime_error("ATDB record outside range");
    const std::int32_t data_type = reader.header(r).data_type;
    if (is_active_type(data_type)) {
      records.push_back(r);
    } else if (!is_structure_rate_type(rate_type)) {
      unsupported.insert(data_type);
    }
  }
}

}  // namespace

RecordCollection collect_records(const AtdbReader& reader, const Derived& derived,
                                 const std::unordered_set<std::int32_t>& active) {
  RecordCollection collection;
  for (int ion = 1; ion <= derived.ion_count; ++ion) {
    const std::int32_t z = derived.z_of(ion);
    // Ions of inactive elements add nothing and create no map entry, so records_by_z holds only
    // active Z values that have at least one ion.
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
