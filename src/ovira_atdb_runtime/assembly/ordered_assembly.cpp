#include "assembly/ordered_assembly.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "assembly/identity_builders.hpp"
#include "lowering/binemis_chains.hpp"
#include "lowering/binemis_damping.hpp"
#include "pointer_table/pointer_table.hpp"
#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {
namespace {

// For each element, the first record any element after it starts from: its
// element and ion records and its collected records. The elements before
// seldom read past their own records; when one does, the reader restores
// what it released.
std::vector<std::int32_t> release_points_of(const Derived& derived, const std::vector<ElementInput>& elements,
                                            int record_count) {
  std::unordered_map<std::int32_t, std::int32_t> first_of_z;
  const auto lower = [&](std::int32_t z, std::int32_t record) {
    if (record <= 0) return;
    const auto [it, added] = first_of_z.emplace(z, record);
    if (!added) it->second = std::min(it->second, record);
  };
  for (int ion = 1; ion <= derived.ion_count; ++ion) {
    const std::int32_t record = derived.ion_record_of(ion);
    lower(derived.z_of(ion), record);
    lower(derived.z_of(ion), derived.parent_of(record));
  }
  for (const ElementInput& element : elements) {
    if (element.records != nullptr && !element.records->empty()) lower(element.z, element.records->front());
  }
  std::vector<std::int32_t> points(elements.size(), record_count + 1);
  std::int32_t later = record_count + 1;
  for (std::size_t p = elements.size(); p-- > 0;) {
    points[p] = later;
    const auto found = first_of_z.find(elements[p].z);
    // An element without ions reads nothing but fails; it bounds nothing.
    if (found != first_of_z.end()) later = std::min(later, found->second);
  }
  return points;
}

}  // namespace

void assemble_elements_in_order(AtdbReader& reader, const Derived& derived, const std::vector<ElementInput>& elements,
                                const IonOfRecord& ion_of_record, RecordCollection& collection, AssemblyCursor& cursor,
                                ProgramStorage& storage) {
  BinemisChains binemis_chains;
  BinemisIndex binemis(reader, derived, binemis_chains);
  BinemisDamping damping(binemis_chains);
  const std::vector<std::int32_t> release_points = release_points_of(derived, elements, reader.record_count());
  for (std::size_t p = 0; p < elements.size(); ++p) {
    assemble_element(reader, derived, elements[p], ion_of_record, ChainCaches{damping, binemis}, cursor, storage);
    if (p + 1 < elements.size()) reader.release_before(release_points[p]);
    if (const auto found = collection.records_by_z.find(elements[p].z); found != collection.records_by_z.end()) {
      std::vector<std::int32_t>().swap(found->second);
    }
    cursor.continua_by_z.erase(elements[p].z);
    binemis_chains.clear();
  }
}

}  // namespace ovira_atdb_runtime
