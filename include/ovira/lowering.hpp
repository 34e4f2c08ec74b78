// The whole-database lowering: atdb.fits and an abundance map in, an owned
// program out.
#pragma once

#include <filesystem>

#include "ovira/export.h"
#include "ovira/production_parameters.hpp"
#include "ovira/program_storage.hpp"

namespace ovira_atdb_runtime {

// Lowers the records of every element whose abundance in
// params.physical_abundances is positive. Throws std::runtime_error with the
// failing step's message; nothing of a failed call survives.
OVIRA_API ProgramStorage lower_atdb_in_memory(const std::filesystem::path& atdb,
                                              const ProductionParameters& params);

}  // namespace ovira_atdb_runtime
