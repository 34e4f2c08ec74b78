/*
 * Fills the run-state identity records for levels, compact rows, rates, lines and continua from a
 * block, the layout's level values and a record's header and payload. Levels are looked up with
 * find_level by ion and local level; a missing level leaves the label, energy and quantum-number
 * fields at their defaults. Both continuum builders share one private helper and differ only in
 * where the continuum number and the fallback threshold come from. BinemisIndex answers
 * upper-level lookups from a BinemisChains walk that it either owns or shares. Every identity
 * carries the block's ion label, computed when the block has none stored.
 */
#include "assembly/identity_builders.hpp"

#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>

#include "assembly/global_level_number.hpp"
#include "format/atdb_format.hpp"
#include "layout/layout.hpp"
#include "lowering/binemis_chains.hpp"
#include "lowering/lower_record.hpp"
#include "pointer_table/pointer_table.hpp"
#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {
namespace {

// Divided by an energy in electronvolts, it gives a wavelength in angstroms: 10 eV gives about
// 1239.84.
constexpr double kAngstromElectronVolt = 12398.419843320025;
using ovira_atdb_format::kBinemisRateType;

// The label every identity of the block carries: the one build_layout
// stored, computed for a block assembled by hand.
std::string ion_label_of(const Block& block) {
  return block.ion_label.empty() ? normalized_ion_label(block) : block.ion_label;
}

// (local level, other) of a continuum record: the second-to-last integer
// and the fourth-to-last, as the stock continuum rows name them.
std::pair<std::int32_t, std::int32_t> continuum_level_and_other(std::span<const std::int64_t> ints) {
  const std::size_t n = ints.size();
  // With fewer than two integers the level defaults to 1 and there is no other. With ints {7, 3,
  // 5, 2, 9}, n is 5, so the level is ints[3] = 2 and the other is ints[1] = 3.
  if (n < 2) return {1, 0};
  const auto level = static_cast<std::int32_t>(ints[n - 2]);
  const auto other = n >= 4 ? static_cast<std::int32_t>(ints[n - 4]) : 0;
  return {level, other};
}

ovira_run_state::RrcIdentityState continuum_identity(const Derived& derived, const Layout& layout,
                                                     std::int32_t continuum, int record, const AtdbRecordHeader& header,
                                                     int ion, const Block& block, std::span<const std::int64_t> ints,
                                                     double fallback_threshold) {
  // The level comes from the record's integers, so the same helper serves both record and listed
  // continua.
  const auto [level, other] = continuum_level_and_other(ints);
  const LevelValue* value = find_level(layout, ion, level);
  ovira_run_state::RrcIdentityState identity;
  identity.continuum_number = continuum;
  identity.level_number = global_level_number(derived, ion, level, value);
  identity.threshold_energy = fallback_threshold;
  // The threshold is the level's ionization energy minus its energy, e.g. 13.6 - 3.4 = 10.2, used
  // only when finite. Otherwise the caller's fallback stays.
  if (value != nullptr && std::isfinite(value->ionization_energy - value->energy)) {
    identity.threshold_energy = value->ionization_energy - value->energy;
  }
  identity.ion_label = ion_label_of(block);
  if (value != nullptr) identity.level_label = value->label;
  identity.continuum_kind = "continuum";
  identity.local_level = level;
  // Summed in 64 bits before narrowing: with level_count 10 and other 3 the target is 12. An other
  // of 0 or below gives 0.
  identity.target_level = other > 0 ? static_cast<std::int32_t>(std::int64_t{block.level_count} + other - 1) : 0;
  identity.rate_type = header.rate_type;
  identity.record = record;
  return identity;
}

}  // namespace

// z is written both as z and as key_z, and z and level are narrowed to 16 bits without a range
// check.
ovira_run_state::LevelIdentityState row_level_identity(int z, const LevelValue& value, const Block& block, int level,
                                                       std::int32_t level_number) {
  ovira_run_state::LevelIdentityState identity;
  identity.level_number = level_number;
  identity.z = static_cast<std::int16_t>(z);
  identity.energy = value.energy;
  identity.ion_label = ion_label_of(block);
  identity.key_z = static_cast<std::int16_t>(z);
  identity.level_label = value.label;
  identity.local_level = static_cast<std::int16_t>(level);
  return identity;
}

// Builds the same record as row_level_identity; only the argument order differs.
ovira_run_state::LevelIdentityState ion_level_identity(int z, const Block& block, int level, const LevelValue& value,
                                                       std::int32_t level_number) {
  return row_level_identity(z, value, block, level, level_number);
}

ovira_run_state::CompactRowMetadataState row_metadata(int element_index, int row_number, const Row& row,
                                                      const Block& block, const LevelValue& value,
                                                      std::int32_t level_number) {
  ovira_run_state::CompactRowMetadataState metadata;
  metadata.element_index = element_index;
  metadata.row = row_number;
  metadata.group = row.group;
  metadata.ion_ordinal = row.ion_ordinal;
  // The charge is ion_number - 1, clamped at 0: an ion_number of 3 gives 2, and 0 or below gives
  // 0.
  metadata.charge = block.ion_number < 1 ? 0 : block.ion_number - 1;
  metadata.energy = value.energy;
  metadata.weight = value.weight;
  metadata.qn_first = value.qn_first;
  metadata.qn_third = value.qn_third;
  metadata.level_number = level_number;
  metadata.ion_label = ion_label_of(block);
  metadata.level_label = value.label;
  return metadata;
}

// The endpoints are copied as given, first as the lower and second as the upper endpoint.
ovira_run_state::RateIdentityState rate_identity(std::int64_t record, const AtdbRecordHeader& header, int z,
                                                 const Block& block, std::pair<int, int> endpoints) {
  ovira_run_state::RateIdentityState identity;
  identity.record = record;
  identity.z = static_cast<std::int16_t>(z);
  identity.ion_number = static_cast<std::int16_t>(block.ion_number);
  identity.level_count = static_cast<std::int16_t>(block.level_count);
  identity.data_type = header.data_type;
  identity.rate_type = header.rate_type;
  identity.lower_endpoint = endpoints.first;
  identity.upper_endpoint = endpoints.second;
  return identity;
}

// own_ holds the chains and chains_ points into it, so the walks live exactly as long as the
// index.
BinemisIndex::BinemisIndex(const AtdbReader& reader, const Derived& derived)
    : reader_(reader), derived_(derived), own_(std::make_unique<BinemisChains>()), chains_(own_.get()) {}

// own_ stays empty; shared must outlive this index, and clearing it drops the walks the index
// answers from.
BinemisIndex::BinemisIndex(const AtdbReader& reader, const Derived& derived, BinemisChains& shared)
    : reader_(reader), derived_(derived), chains_(&shared) {}

std::optional<BinemisIndex::Match> BinemisIndex::find(int ion, std::int32_t upper) {
  // The chain maps each upper level to the (third, fourth) reals of its first matching record.
  const BinemisChain& chain = chains_->of_ion(reader_, derived_, ion);
  if (const auto match = chain.first_third_and_fourth.find(upper); match != chain.first_third_and_fourth.end()) {
    return Match{match->second.first, match->second.second};
  }
  // With no match, a failure that cut the walk short is rethrown before nothing is returned, so a
  // miss behind a broken chain is never silent.
  chain.throw_if_cut_short("Type-86 binemis record self-cycle", "Type-86 binemis record cycle");
  return std::nullopt;
}

ovira_run_state::LineIdentityState line_identity(const AtdbReader& reader, const Derived& derived, const Layout& layout,
                                                 int record, const AtdbRecordHeader& header, int /*z: block.z*/, int ion,
                                                 const Block& block, std::span<const double> reals,
                                                 std::span<const std::int64_t> ints, const LoweredRecord& lowered,
                                                 BinemisIndex& binemis) {
  ovira_run_state::LineIdentityState identity;
  identity.line_number = derived.line_of(record);
  // The first real gives the wavelength (its sign dropped); otherwise a positive lowered energy
  // gives it through the constant. Otherwise the default stays.
  if (!reals.empty()) {
    identity.wavelength = std::fabs(reals[0]);
  } else if (lowered.record.energy > 0.0) {
    identity.wavelength = kAngstromElectronVolt / lowered.record.energy;
  }
  // Without two integers the line runs from level 1 to the block's last level.
  std::int32_t lower = 1;
  std::int32_t upper = block.level_count;
  if (ints.size() >= 2) {
    lower = static_cast<std::int32_t>(ints[0]);
    upper = static_cast<std::int32_t>(ints[1]);
  }
  const LevelValue* lower_value = find_level(layout, ion, lower);
  const LevelValue* upper_value = find_level(layout, ion, upper);
  identity.ion_label = ion_label_of(block);
  if (lower_value != nullptr) identity.lower_label = lower_value->label;
  if (upper_value != nullptr) identity.upper_label = upper_value->label;
  identity.rate_type = header.rate_type;
  identity.data_type = header.data_type;
  identity.atomic_mass = block_atomic_mass(reader, derived, block);
  // The third real is only the default primary value: a binemis match below overrides it.
  if (reals.size() >= 3) identity.primary_value = reals[2];
  // The lookup runs only for positive ion and upper values, and only when the database holds
  // records of the binemis rate type or higher. It may throw through find.
  if (ion > 0 && upper > 0 && derived.max_rate_type >= kBinemisRateType) {
    if (const auto match = binemis.find(ion, upper)) {
      identity.binemis_value = match->binemis_value;
      identity.primary_value = match->primary_value;
    }
  }
  identity.record = record;
  identity.lower_level = lower;
  identity.upper_level = upper;
  if (lower_value != nullptr) {
    identity.lower_energy = lower_value->energy;
    identity.lower_weight = lower_value->weight;
    identity.lower_extra_real = lower_value->extra_real;
    identity.lower_qn_first = lower_value->qn_first;
    identity.lower_qn_second = lower_value->qn_second;
    identity.lower_qn_third = lower_value->qn_third;
  }
  if (upper_value != nullptr) {
    identity.upper_energy = upper_value->energy;
    identity.upper_weight = upper_value->weight;
    identity.upper_extra_real = upper_value->extra_real;
    identity.upper_qn_first = upper_value->qn_first;
    identity.upper_qn_second = upper_value->qn_second;
    identity.upper_qn_third = upper_value->qn_third;
  }
  return identity;
}

// The continuum number comes from the derived tables, and the lowered record's energy is the
// threshold when the level gives none.
ovira_run_state::RrcIdentityState record_continuum_identity(const Derived& derived, const Layout& layout, int record,
                                                            const AtdbRecordHeader& header, int ion, const Block& block,
                                                            std::span<const std::int64_t> ints,
                                                            const LoweredRecord& lowered) {
  return continuum_identity(derived, layout, derived.continuum_of(record), record, header, ion, block, ints,
                            lowered.record.energy);
}

// The caller supplies the continuum number, and the threshold falls back to 0 when the level gives
// none.
ovira_run_state::RrcIdentityState listed_continuum_identity(const Derived& derived, const Layout& layout, int continuum,
                                                            int record, const AtdbRecordHeader& header, int ion,
                                                            const Block& block, std::span<const std::int64_t> ints) {
  return continuum_identity(derived, layout, continuum, record, header, ion, block, ints, 0.0);
}

}  // namespace ovira_atdb_runtime
