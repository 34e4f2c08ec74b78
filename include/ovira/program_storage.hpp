// The owned result of a whole-database lowering and its bundle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ovira/export.h"
#include "ovira/fixed_program_bundle.h"
#include "ovira/program_records.hpp"
#include "ovira/identity_records.hpp"

namespace ovira_atdb_runtime {

// A default-constructed storage is a valid empty program.
struct OVIRA_API ProgramStorage {
  // Name text of the program; a bundle made from this storage must carry a non-null name to pass
  // validate_bundle.
  std::string name;
  // If these records become the bundle's element_records, each one's element_index must equal its
  // position, and the sums of their row_count and record_count must equal the compact row and
  // program record counts.
  std::vector<ElementRecord> element_records;
  std::vector<CompactRowRecord> compact_rows;
  std::vector<ProgramRecord> program_records;
  std::vector<TerminalLevelRecord> terminal_levels;
  std::vector<LeveltempLevelRecord> leveltemp_levels;
  // Program records address reals and integers by offset and length, and validate_bundle requires
  // each span to lie wholly inside the bundle's reals_count and integers_count.
  std::vector<double> reals;
  std::vector<std::int64_t> integers;
  std::vector<ovira_run_state::LevelIdentityState> row_level_identities;
  std::vector<ovira_run_state::LevelIdentityState> ion_level_identities;
  std::vector<ovira_run_state::RateIdentityState> rate_identities;
  std::vector<ovira_run_state::LineIdentityState> line_identities;
  std::vector<ovira_run_state::RrcIdentityState> record_continuum_identities;
  std::vector<ovira_run_state::RrcIdentityState> continuum_identities;
  std::vector<ElementSummary> element_summaries;
  std::vector<ovira_run_state::CompactRowMetadataState> row_metadata;
  std::vector<std::vector<std::int32_t>> row_level_sets;
  std::vector<std::vector<std::uint8_t>> row_level_terminal_flags;
  std::int64_t structure_record_count = 0;
  // validate_bundle refuses any bundle whose unsupported_type_count is not 0, so such a program
  // cannot create a solver context.
  std::int64_t unsupported_type_count = 0;
  std::int64_t database_line_count = 0;
  std::int64_t database_continuum_count = 0;
  std::vector<std::int32_t> unsupported_types;

  // Borrows this storage's memory: valid while the storage lives unchanged.
  ovira_fixed_program_bundle_v1 bundle() const;
};

}  // namespace ovira_atdb_runtime
