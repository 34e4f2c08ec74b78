// The bundled example: a small synthetic atomic database (H, He, C, N, O and
// Fe, several ions each, invented hydrogen-like level structures) and a
// parameters file that activates H, He, C, O and Fe.
#pragma once

#include <filesystem>
#include <string>

#include "writer/atdb_fits_writer.hpp"

namespace ovira_tool {

ovira_atdb_writer::PackedAtdb example_database();

std::string example_parameters_json();

// Writes DIR/atdb.fits and DIR/params.json, creating DIR when needed.
void write_example(const std::filesystem::path& dir);

}  // namespace ovira_tool
