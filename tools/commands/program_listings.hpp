// The levels, lines and continua of a lowered program as tables in database
// terms, one row per entry in the program's order.
#pragma once

#include "ovira/program_storage.hpp"
#include "json/table_output.hpp"

namespace ovira_tool {

enum class Listing { levels, lines, continua };

// Columns:
//   levels:   element, ion, level (local), label, energy [eV], weight (g)
//   lines:    element, ion, wavelength [Å], lower, upper (labels), rate
//             (the line's primary value), binemis value, data type, rate type
//   continua: element, ion, level (local), label, threshold [eV], target
//             level, rate type
// `ion_tag` 0 lists every ion; otherwise only the ion with that tag.
Table program_listing(const ovira_atdb_runtime::ProgramStorage& program, Listing listing, int ion_tag);

}  // namespace ovira_tool
