/*
 * Builds the tables that list a lowered program's levels, lines or continua, for every ion or for
 * one. Each builder walks one record vector of the ProgramStorage, maps each entry to its element
 * and ion through a Names index, and formats one row per entry with format_double for numbers. An
 * ion_tag of 0 keeps every ion.
 */
#include "program_listings.hpp"

#include <string>

#include "element_symbols.hpp"
#include "dump/program_names.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

Table levels(const ovira_atdb_runtime::ProgramStorage& p, const Names& names, int ion_tag) {
  Table table{{{"element", "element", false},
               {"ion", "ion", false},
               {"level", "level", true},
               {"label", "label", false},
               {"energy_eV", "energy [eV]", true},
               {"weight", "weight", true}},
              {}};
  for (const auto& l : p.leveltemp_levels) {
    // Filters on the level's stored ion number, whereas lines and continua derive the ion from the
    // record's ion label.
    if (ion_tag != 0 && l.ion_number != ion_tag) continue;
    // The element comes from the level's element index. The label lookup below also needs the
    // ion's label for that element.
    const int z = names.z_of(l.element_index);
    table.rows.push_back({element_symbol(z), ion_name(z, l.ion_number), std::to_string(l.level),
                          names.level_label(z, names.ion_label_of(z, l.ion_number), l.level), format_double(l.energy),
                          format_double(l.weight)});
  }
  return table;
}

Table lines(const ovira_atdb_runtime::ProgramStorage& p, const Names& names, int ion_tag) {
  Table table{{{"element", "element", false},
               {"ion", "ion", false},
               {"wavelength_A", "wavelength [Å]", true},
               {"lower", "lower", false},
               {"upper", "upper", false},
               {"rate", "rate", true},
               {"binemis_value", "binemis value", true},
               {"data_type", "data type", true},
               {"rate_type", "rate type", true}},
              {}};
  for (const auto& l : p.line_identities) {
    // The element comes from the line's record, and the ion from that element and the line's ion
    // label.
    const int z = names.z_of_record(l.record);
    const int ion = names.ion_of(z, l.ion_label);
    if (ion_tag != 0 && ion != ion_tag) continue;
    table.rows.push_back({element_symbol(z), ion_name(z, ion), format_double(l.wavelength),
                          level_text(l.lower_label, l.lower_level), level_text(l.upper_label, l.upper_level),
                          format_double(l.primary_value), format_double(l.binemis_value), std::to_string(l.data_type),
                          std::to_string(l.rate_type)});
  }
  return table;
}

Table continua(const ovira_atdb_runtime::ProgramStorage& p, const Names& names, int ion_tag) {
  Table table{{{"element", "element", false},
               {"ion", "ion", false},
               {"level", "level", true},
               {"label", "label", false},
               {"threshold_eV", "threshold [eV]", true},
               {"target_level", "target level", true},
               {"rate_type", "rate type", true}},
              {}};
  for (const auto& c : p.record_continuum_identities) {
    // Maps record and ion label to element and ion the same way as for lines.
    const int z = names.z_of_record(c.record);
    const int ion = names.ion_of(z, c.ion_label);
    if (ion_tag != 0 && ion != ion_tag) continue;
    table.rows.push_back({element_symbol(z), ion_name(z, ion), std::to_string(c.local_level), c.level_label,
                          format_double(c.threshold_energy), std::to_string(c.target_level),
                          std::to_string(c.rate_type)});
  }
  return table;
}

}  // namespace

Table program_listing(const ovira_atdb_runtime::ProgramStorage& program, Listing listing, int ion_tag) {
  // Names is built once here and shared with whichever builder runs.
  const Names names(program);
  switch (listing) {
    case Listing::lines:
      return lines(program, names, ion_tag);
    case Listing::continua:
      return continua(program, names, ion_tag);
    case Listing::levels:
      // The levels case falls out of the switch, so the function returns on every path, including
      // a Listing value outside the listed cases.
      break;
  }
  return levels(program, names, ion_tag);
}

}  // namespace ovira_tool
