// The one table of element symbols: the library's labels, the tool and the
// Python host all read it.
#include "layout/element_symbols.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "ovira/elements.h"

namespace ovira_atdb_runtime {
namespace {

// Indexed by Z. Entry 0 is the empty symbol, so the index equals the atomic number.
constexpr std::array<const char*, OVIRA_MAX_ATOMIC_NUMBER + 1> kSymbols{
    "",  "H",  "He", "Li", "Be", "B",  "C",  "N", "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",
    "S", "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V", "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn"};

struct ShortText {
  // Three chars hold a symbol of up to two letters plus the zero that value-initialization leaves
  // after them.
  char text[3];
};

// Built at compile time: ASCII upper-case letters shift to lower case, at most two characters per
// symbol, so "Cl" becomes "cl".
constexpr std::array<ShortText, kSymbols.size()> lower_case(const std::array<const char*, kSymbols.size()>& symbols) {
  std::array<ShortText, kSymbols.size()> lower{};
  for (std::size_t z = 0; z < symbols.size(); ++z) {
    for (std::size_t i = 0; i < 2 && symbols[z][i] != '\0'; ++i) {
      const char c = symbols[z][i];
      lower[z].text[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return lower;
}

constexpr auto kLowerCaseSymbols = lower_case(kSymbols);

// Z 0, negative Z and anything past OVIRA_MAX_ATOMIC_NUMBER are unknown.
bool known(std::int64_t z) {
  return z >= 1 && z <= OVIRA_MAX_ATOMIC_NUMBER;
}

}  // namespace

const char* symbol_for_z(int z) {
  return known(z) ? kLowerCaseSymbols[static_cast<std::size_t>(z)].text : "";
}

}  // namespace ovira_atdb_runtime

// C entry point that returns the capitalized symbol, such as "Fe" for 26. For an unknown Z it
// returns a null pointer, not an empty string.
extern "C" const char* ovira_final_recompute_element_symbol_v1(int32_t z) {
  return ovira_atdb_runtime::known(z) ? ovira_atdb_runtime::kSymbols[static_cast<std::size_t>(z)] : nullptr;
}
