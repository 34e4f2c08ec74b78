// Which database records of the active elements get lowered.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <unordered_set>
#include <vector>

namespace ovira_atdb_runtime {

class AtdbReader;
struct Derived;

struct RecordCollection {
  // Per active Z: its records of active data types, ascending and distinct.
  std::map<std::int32_t, std::vector<std::int32_t>> records_by_z;
  // Data types outside the active set met on the rate chains of active ions
  // (element, ion and level chains excepted).
  std::set<std::int32_t> unsupported_types;
};

// Walks every rate-type chain of every ion of an active element. Fails with
// "ATDB record outside range", "ATDB record self-cycle" or "ATDB record cycle".
RecordCollection collect_records(const AtdbReader& reader, const Derived& derived,
                                 const std::unordered_set<std::int32_t>& active);

}  // namespace ovira_atdb_runtime
