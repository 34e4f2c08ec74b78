#include <string>

#include "layout/element_symbols.hpp"
#include "layout/layout.hpp"
#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {

std::string normalized_ion_label(const Block& block) {
  std::string label = trim(block.label);
  if (!label.empty()) return label;
  // Unlabelled ions are named after the element and the ion's tag: o_3, z31_2.
  std::string name;
  if (block.z >= 1 && block.z <= 30) {
    name = symbol_for_z(block.z);
  } else {
    name = 'z';
    name += std::to_string(block.z);
  }
  name += '_';
  name += std::to_string(block.ion_number);
  return name;
}

}  // namespace ovira_atdb_runtime
