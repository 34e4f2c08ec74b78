/*
 * Supplies an ion's atomic mass. A positive finite second real of the ion record is used when that
 * record's parent is above 0. Otherwise the mass comes from a fixed table for Z 1..30, or else it
 * is twice Z with a floor of 1.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "layout/layout.hpp"
#include "pointer_table/pointer_table.hpp"
#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {

// Indexed by Z. Entry 0 is unused, because only z in 1..30 reads the table.
const double kAtomicMass[31] = {0.0,     1.00794,    4.002602, 6.941,       9.012182, 10.811,     12.0107, 14.0067,
                                15.9994, 18.9984032, 20.1797,  22.98976928, 24.305,   26.9815386, 28.0855, 30.973762,
                                32.065,  35.453,     39.948,   39.0983,     40.078,   44.955912,  47.867,  50.9415,
                                51.9961, 54.938045,  55.845,   58.933195,   58.6934,  63.546,     65.38};

double source_atomic_mass_for_ion(const AtdbReader& reader, const Derived& derived, int ion, int z) {
  // The ion record's second real, when usable, overrides the element table.
  const int record = derived.ion_record_of(ion);
  if (derived.parent_of(record) > 0) {
    const auto reals = reader.reals_view(record);
    if (reals.size() >= 2 && std::isfinite(reals[1]) && reals[1] > 0.0) return reals[1];
  }
  if (z >= 1 && z <= 30) return kAtomicMass[z];
  // Beyond the table, Z=31 gives 62.0, while Z=0 or below gives 1.0.
  return std::max(2.0 * static_cast<double>(z), 1.0);
}

double block_atomic_mass(const AtdbReader& reader, const Derived& derived, const Block& block) {
  // Every mass the source gives is positive: 0 means not stored.
  return block.atomic_mass > 0.0 ? block.atomic_mass : source_atomic_mass_for_ion(reader, derived, block.ion, block.z);
}

}  // namespace ovira_atdb_runtime
