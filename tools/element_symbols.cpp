#include "element_symbols.hpp"

namespace ovira_tool {

const char* element_symbol(int z) {
  static constexpr const char* kSymbols[] = {"?",  "H",  "He", "Li", "Be", "B",  "C",  "N",  "O", "F",  "Ne",
                                             "Na", "Mg", "Al", "Si", "P",  "S",  "Cl", "Ar", "K", "Ca", "Sc",
                                             "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn"};
  return z >= 1 && z <= 30 ? kSymbols[z] : kSymbols[0];
}

std::string ion_name(int z, int ion_number) {
  static constexpr const char* kTens[] = {"", "X", "XX", "XXX", "XL", "L", "LX", "LXX", "LXXX", "XC"};
  static constexpr const char* kUnits[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
  const std::string element = z >= 1 && z <= 30 ? element_symbol(z) : "Z=" + std::to_string(z);
  if (ion_number < 1 || ion_number > 99) return element + " ion " + std::to_string(ion_number);
  return element + " " + kTens[ion_number / 10] + kUnits[ion_number % 10];
}

}  // namespace ovira_tool
