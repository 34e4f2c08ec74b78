// Reads a saved `lower --json` dump back into the program storage it was
// written from, every field and array included.
#pragma once

#include <string>

#include "ovira/program_storage.hpp"

namespace ovira_tool {

// Throws std::runtime_error on text that is not such a dump.
ovira_atdb_runtime::ProgramStorage read_program_dump(const std::string& text);

}  // namespace ovira_tool
