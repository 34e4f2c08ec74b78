#include "assembly/global_level_number.hpp"

#include <cstddef>

#include "layout/layout.hpp"
#include "reader/pointer_table.hpp"

namespace ovira_atdb_runtime {

std::int32_t global_level_number(const Derived& derived, int ion, int local_level, const LevelValue* value) {
  // The local level indexes the sequence as a position: the two agree for
  // ions whose level records come in local-level order.
  const auto& sequence = derived.sequence_ion_level;
  if (local_level > 0 && static_cast<std::size_t>(local_level) < sequence.size() && ion > 0 &&
      static_cast<std::size_t>(ion) < sequence[local_level].size() && sequence[local_level][ion] > 0) {
    return sequence[local_level][ion];
  }
  if (value != nullptr && value->record >= 0 && static_cast<std::size_t>(value->record) < derived.record_level.size()) {
    return derived.record_level[value->record];
  }
  return 0;
}

}  // namespace ovira_atdb_runtime
