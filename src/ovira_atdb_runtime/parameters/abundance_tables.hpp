// The built-in element abundance tables and the per-element factor keys.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace ovira_atdb_runtime {

inline constexpr std::size_t kAbundanceElementCount = 30;

// Abundance by number relative to hydrogen, index Z - 1.
using AbundanceTable = std::array<double, kAbundanceElementCount>;

extern const AbundanceTable kAbundOdef;  // the default table
extern const AbundanceTable kAbundAngr;
extern const AbundanceTable kAbundAspl;
extern const AbundanceTable kAbundFeld;
extern const AbundanceTable kAbundAneb;
extern const AbundanceTable kAbundGrsa;
extern const AbundanceTable kAbundWilm;
extern const AbundanceTable kAbundLodd;
extern const AbundanceTable kAbundLpgp;
extern const AbundanceTable kAbundLpgs;

// Parameters-file keys of the per-element factors ("habund" ... "znabund"), index Z - 1.
extern const std::array<const char*, kAbundanceElementCount> kAbundanceKeys;

// The table of an already lowered, at most four-character name ("lgpp" and
// "lgps" are accepted spellings of "lpgp" and "lpgs"); null when unknown.
const AbundanceTable* find_abundance_table(std::string_view name);

}  // namespace ovira_atdb_runtime
