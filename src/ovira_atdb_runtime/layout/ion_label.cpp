#include <string>

#include "layout/layout.hpp"
#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {

std::string normalized_ion_label(const Block& block) {
  std::string label = trim(block.label);
  if (!label.empty()) return label;
  // Unlabelled ions are named after the element and the ion's tag: o_3, z31_2.
  std::string name = (block.z >= 1 && block.z <= 30) ? std::string(symbol_for_z(block.z))
                                                      : "z" + std::to_string(block.z);
  return name + "_" + std::to_string(block.ion_number);
}

}  // namespace ovira_atdb_runtime
