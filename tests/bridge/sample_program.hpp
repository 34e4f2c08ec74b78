// A small lowered program built by hand: one element (hydrogen) with three
// compact rows, a line record and a continuum record (threshold 13.6 eV).
#pragma once

#include "ovira/program_storage.hpp"

namespace ovira_test {

// Returns a fresh value on each call, so a test can edit its copy without touching another test's
// program.
inline ovira_atdb_runtime::ProgramStorage sample_program() {
  using namespace ovira_atdb_runtime;
  ProgramStorage p;
  p.name = "v067_runtime_atdb_7";
  ElementRecord e{};
  e.z = 1;
  e.abundance = 1.0;
  e.row_count = 3;
  e.group_count = 1;
  e.ion_count = 1;
  // With one element, last_row equals row_count, and the three rows are the whole compact_rows
  // array.
  e.last_row = 3;
  // Two records here match the two entries of program_records; the bundle checks refuse a sum that
  // differs.
  e.record_count = 2;
  p.element_records = {e};
  const double energies[3] = {0.0, 10.2, 12.09};
  const double weights[3] = {2.0, 8.0, 18.0};
  for (int r = 0; r < 3; ++r) {
    CompactRowRecord row{};
    // Rows are numbered from one, and only the first row carries first_row_flag 1.0.
    row.row = r + 1;
    row.first_row_flag = r == 0 ? 1.0 : 0.0;
    row.energy = energies[r];
    row.weight = weights[r];
    p.compact_rows.push_back(row);
  }
  ProgramRecord line{};
  line.program_key = 4;
  // Points at position 1 of program_records, where the continuum record sits.
  line.next_in_element = 1;
  line.lower_row = 1;
  line.upper_row = 2;
  line.energy = 10.2;
  // The line uses reals 0 and 1 (offset 0, length 2), and the continuum uses real 2 (offset 2,
  // length 1), so all 3 reals are covered.
  line.reals_length = 2;
  line.line_index = 1;
  line.active = 1;
  ProgramRecord continuum{};
  continuum.program_key = 8;
  continuum.next_in_element = -1;
  continuum.lower_row = 1;
  continuum.energy = 13.6;
  continuum.reals_offset = 2;
  continuum.reals_length = 1;
  // The continuum's one integer is integers[0], the only entry of p.integers.
  continuum.integers_length = 1;
  continuum.continuum_index = 1;
  continuum.active = 1;
  p.program_records = {line, continuum};
  p.reals = {0.4162, 6.265e8, 6.3e-18};
  p.integers = {1};
  TerminalLevelRecord top{};
  top.ion_number = 1;
  top.first_row = 1;
  top.level_count = 3;
  top.energy = 12.09;
  top.weight = 18.0;
  p.terminal_levels = {top};
  for (int l = 1; l <= 3; ++l) {
    LeveltempLevelRecord level{};
    level.ion_number = 1;
    level.level = l;
    level.level_record = 2 + l;
    // Leveltemp levels reuse the compact rows' energies and weights, so level l matches row l.
    level.energy = energies[l - 1];
    level.weight = weights[l - 1];
    p.leveltemp_levels.push_back(level);
  }
  p.structure_record_count = 5;
  p.database_line_count = 1;
  p.database_continuum_count = 1;
  return p;
}

}  // namespace ovira_test
