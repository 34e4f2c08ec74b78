#include "element_symbols.hpp"

namespace ovira_tool {

const char* element_symbol(int z) {
  static constexpr const char* kSymbols[] = {"?",  "H",  "He", "Li", "Be", "B",  "C",  "N",  "O", "F",  "Ne",
                                             "Na", "Mg", "Al", "Si", "P",  "S",  "Cl", "Ar", "K", "Ca", "Sc",
                                             "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn"};
  return z >= 1 && z <= 30 ? kSymbols[z] : kSymbols[0];
}

}  // namespace ovira_tool
