// The line lowerer's damping search over the binemis chains, and the
// lower_record overloads that use it. One search serves every record
// lowered from one reader and one pointer table; it must not outlive them or
// be shared with another database.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "lowering/binemis_chains.hpp"
#include "lowering/lower_record.hpp"

namespace ovira_atdb_runtime {

// The line lowerer's damping search: the width offered to a line's upper
// level by the ion's damping records (rate type 41), answered from the ion's
// walk in BinemisChains. Each line gets exactly the width or the failure the
// walk for that line alone would give: a failure of the walk (a reader
// failure, a self-cycle, a cycle) reaches only the lines whose level got no
// offer before it.
class BinemisDamping {
 public:
  // With walks of its own.
  BinemisDamping();
  // With walks shared with the line identities of the same lowering.
  explicit BinemisDamping(BinemisChains& shared);

  // Width of the first damping record of `ion` whose second integer is
  // `upper_level`; nullopt when the walk ends without a match. Throws the
  // walk's failure when it lies before any match.
  std::optional<double> width_for(const AtdbReader& reader, const Derived& derived, int ion, int upper_level);

 private:
  std::unique_ptr<BinemisChains> own_;
  BinemisChains* chains_;
};

// lower_record with a damping search that lives as long as the lowering of
// one database; the plain overload uses a fresh search for every record.
LoweredRecord lower_record(const AtdbReader& reader, const Derived& derived, const Layout& layout, int record,
                           int element_index, const std::unordered_map<std::int32_t, std::int32_t>& ion_of_record,
                           BinemisDamping& damping);

// The same into `lowered`, whose vectors keep their capacity from the
// record lowered into it before: a loop over records allocates only while
// the largest payload so far grows. On a failure `lowered` is unspecified.
void lower_record_into(const AtdbReader& reader, const Derived& derived, const Layout& layout, int record,
                       int element_index, const std::unordered_map<std::int32_t, std::int32_t>& ion_of_record,
                       BinemisDamping& damping, LoweredRecord& lowered);

}  // namespace ovira_atdb_runtime
