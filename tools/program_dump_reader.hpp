// Reads a saved `lower --json` dump back into a program storage, as far as a
// comparison needs it: element records, program record numbers, terminal and
// leveltemp levels, row metadata and the identity records. Payload arrays,
// compact rows and row level sets stay empty.
#pragma once

#include <string>

#include "ovira/program_storage.hpp"

namespace ovira_tool {

// Throws std::runtime_error on text that is not such a dump.
ovira_atdb_runtime::ProgramStorage read_program_dump(const std::string& text);

}  // namespace ovira_tool
