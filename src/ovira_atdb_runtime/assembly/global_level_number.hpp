// The database-wide number of a level, shared by every identity record.
#pragma once

#include <cstdint>

namespace ovira_atdb_runtime {

struct Derived;
struct LevelValue;

// The level number at position local_level of the ion's level sequence when
// there is one; otherwise the number of the level record behind value;
// otherwise 0. A result <= 0 means the level has no global number.
std::int32_t global_level_number(const Derived& derived, int ion, int local_level, const LevelValue* value);

}  // namespace ovira_atdb_runtime
