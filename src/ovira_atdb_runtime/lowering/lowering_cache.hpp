// The per-lowering cache of the line lowerer's damping search, and the
// lower_record overload that uses it. One cache serves every record lowered
// from one reader and one pointer table; it must not outlive them or be
// shared with another database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "lowering/lower_record.hpp"

namespace ovira_atdb_runtime {

// Walks the chain of an ion's damping records (rate type 41) once, on the
// first line of the ion that asks, and answers every later line from a map
// of upper level to the width of the first matching record. Failures of the
// walk (a reader failure, a self-cycle, a cycle) are remembered with their
// position, so each line gets exactly the width or the failure the walk for
// that line alone would give.
class DampingCache {
 public:
  // Width of the first damping record of `ion` whose second integer is
  // `upper_level`; nullopt when the walk ends without a match. Throws the
  // walk's failure when it lies before any match.
  std::optional<double> width_for(const AtdbReader& reader, const Derived& derived, int ion, int upper_level);

 private:
  struct IonWalk {
    std::unordered_map<std::int32_t, double> first_width;  // upper level -> width
    bool failed = false;
    std::string failure;
  };

  const IonWalk& walk_for(const AtdbReader& reader, const Derived& derived, int ion);

  std::unordered_map<int, IonWalk> walks_;
};

// lower_record with a damping cache that lives as long as the lowering of
// one database; the plain overload uses a fresh cache for every record.
LoweredRecord lower_record(const AtdbReader& reader, const Derived& derived, const Layout& layout, int record,
                           int element_index, const std::unordered_map<std::int32_t, std::int32_t>& ion_of_record,
                           DampingCache& damping);

}  // namespace ovira_atdb_runtime
