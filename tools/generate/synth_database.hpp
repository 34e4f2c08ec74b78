// Synthetic atomic databases at production scale: all 30 elements with every
// ion, level counts growing with the electron count, lines, continua,
// collision, recombination and damping records, so that a run with every
// element active lowers the whole file. Values are invented but plausible.
#pragma once

#include <cstdint>
#include <filesystem>

#include "writer/atdb_fits_writer.hpp"

namespace ovira_tool {

enum class SynthLayout { fixed, varlen };

struct SynthOptions {
  // Exact number of records of the database.
  std::int64_t records = 1000000;
  std::uint64_t seed = 1;
  SynthLayout layout = SynthLayout::fixed;
};

// The packed vectors of the database; the same options give the same bytes.
// Throws std::invalid_argument when `records` is below the smallest database
// that still holds every ion of the 30 elements.
ovira_atdb_writer::PackedAtdb synth_database(const SynthOptions& options);

// The smallest record count synth_database accepts.
std::int64_t synth_minimum_records();

// The table forms of the layout: fixed rows of 10 pointer values and of 1024
// payload values, or one variable-length row per record in every table.
ovira_atdb_writer::AtdbWriterOptions synth_writer_options(const ovira_atdb_writer::PackedAtdb& packed,
                                                          SynthLayout layout);

void write_synth_database(const std::filesystem::path& path, const SynthOptions& options);

}  // namespace ovira_tool
