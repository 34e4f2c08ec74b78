// Builders of the run-state identity records: each fills one record from
// what the lowering knows about a level, a compact row, a lowered record or a
// listed continuum.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lowering/binemis_chains.hpp"
#include "ovira/identity_records.hpp"

namespace ovira_atdb_runtime {

class AtdbReader;
struct AtdbRecordHeader;
struct Derived;
struct Layout;
struct Block;
struct Row;
struct LevelValue;
struct LoweredRecord;

ovira_run_state::LevelIdentityState row_level_identity(int z, const LevelValue& value, const Block& block, int level,
                                                       std::int32_t level_number);

ovira_run_state::LevelIdentityState ion_level_identity(int z, const Block& block, int level, const LevelValue& value,
                                                       std::int32_t level_number);

ovira_run_state::CompactRowMetadataState row_metadata(int element_index, int row_number, const Row& row,
                                                      const Block& block, const LevelValue& value,
                                                      std::int32_t level_number);

ovira_run_state::RateIdentityState rate_identity(std::int64_t record, const AtdbRecordHeader& header, int z,
                                                 const Block& block, std::pair<int, int> endpoints);

// The binemis values of the ion's rate-type-41 records by upper level,
// answered from the ion's walk in BinemisChains. Lookups give exactly what a
// fresh walk of the ion's chain from its first rate-type-41 record would
// give, failures included: a walk that ends in a failure before reaching a
// match rethrows it.
class BinemisIndex {
 public:
  struct Match {
    double binemis_value = 0.0;  // third real of the record
    double primary_value = 0.0;  // fourth real of the record
  };

  // With walks of its own.
  BinemisIndex(const AtdbReader& reader, const Derived& derived);
  // With walks shared with the damping search of the same lowering.
  BinemisIndex(const AtdbReader& reader, const Derived& derived, BinemisChains& shared);

  // The first record on the ion's chain whose second integer is upper (with
  // at least four reals), or nothing.
  std::optional<Match> find(int ion, std::int32_t upper);

 private:
  const AtdbReader& reader_;
  const Derived& derived_;
  std::unique_ptr<BinemisChains> own_;
  BinemisChains* chains_;
};

ovira_run_state::LineIdentityState line_identity(const AtdbReader& reader, const Derived& derived, const Layout& layout,
                                                 int record, const AtdbRecordHeader& header, int z, int ion,
                                                 const Block& block, std::span<const double> reals,
                                                 std::span<const std::int64_t> ints, const LoweredRecord& lowered,
                                                 BinemisIndex& binemis);

ovira_run_state::RrcIdentityState record_continuum_identity(const Derived& derived, const Layout& layout, int record,
                                                            const AtdbRecordHeader& header, int ion, const Block& block,
                                                            std::span<const std::int64_t> ints,
                                                            const LoweredRecord& lowered);

ovira_run_state::RrcIdentityState listed_continuum_identity(const Derived& derived, const Layout& layout, int continuum,
                                                            int record, const AtdbRecordHeader& header, int ion,
                                                            const Block& block, std::span<const std::int64_t> ints);

}  // namespace ovira_atdb_runtime
