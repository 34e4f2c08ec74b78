#include "assembly/global_level_number.hpp"

#include "layout/layout.hpp"
#include "pointer_table/pointer_table.hpp"

namespace ovira_atdb_runtime {

std::int32_t global_level_number(const Derived& derived, int ion, int local_level, const LevelValue* value) {
  // The local level indexes the sequence as a position: the two agree for
  // ions whose level records come in local-level order.
  if (const std::int32_t number = derived.sequence_level(local_level, ion); number > 0) return number;
  return value != nullptr ? derived.level_of(value->record) : 0;
}

}  // namespace ovira_atdb_runtime
