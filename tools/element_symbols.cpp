/*
 * Turns an atomic number into its symbol and an ion tag into a spectroscopic name, falling back to
 * "?" or "Z=<z>" when the library gives no symbol.
 */
#include "element_symbols.hpp"

#include "ovira/elements.h"

namespace ovira_tool {

const char* element_symbol(int z) {
  const char* symbol = ovira_final_recompute_element_symbol_v1(z);
  return symbol == nullptr ? "?" : symbol;
}

std::string ion_name(int z, int ion_number) {
  static constexpr const char* kTens[] = {"", "X", "XX", "XXX", "XL", "L", "LX", "LXX", "LXXX", "XC"};
  static constexpr const char* kUnits[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
  const char* symbol = ovira_final_recompute_element_symbol_v1(z);
  const std::string element = symbol != nullptr ? symbol : "Z=" + std::to_string(z);
  if (ion_number < 1 || ion_number > 99) return element + " ion " + std::to_string(ion_number);
  // Tag 17 takes kTens[1] "X" and kUnits[7] "VII", giving "XVII"; tag 40 takes "XL" and an empty
  // unit.
  return element + " " + kTens[ion_number / 10] + kUnits[ion_number % 10];
}

}  // namespace ovira_tool
