/*
 * Fills a solver-library program bundle whose pointer fields point straight into this storage's
 * vectors and its name string, so the bundle stays usable only while the storage lives and none of
 * those vectors or the name is changed or resized.
 */
#include <cstring>

#include "local_zone_interface/local_zone_interface.h"
#include "ovira/program_storage.hpp"

namespace ovira_atdb_runtime {

ovira_fixed_program_bundle_v1 ProgramStorage::bundle() const {
  ovira_fixed_program_bundle_v1 bundle;
  // Zeroing first leaves every field the code below does not set, padding included, at zero before
  // the library's init writes its own part.
  std::memset(&bundle, 0, sizeof bundle);
  // The header (and the gap after program_mode) belong to the solver library.
  ovira_fixed_program_bundle_init_v1(&bundle);
  bundle.name = name.c_str();
  bundle.program_mode = 1;
  bundle.structure_record_count = structure_record_count;
  bundle.unsupported_type_count = unsupported_type_count;
  bundle.database_line_count = database_line_count;
  bundle.database_continuum_count = database_continuum_count;
  // Each array goes as a data pointer plus an element count; an empty vector may give any pointer
  // with count 0, so a reader must go by the count.
  bundle.element_records = element_records.data();
  bundle.element_records_count = static_cast<std::int64_t>(element_records.size());
  bundle.compact_rows = compact_rows.data();
  bundle.compact_rows_count = static_cast<std::int64_t>(compact_rows.size());
  bundle.program_records = program_records.data();
  bundle.program_records_count = static_cast<std::int64_t>(program_records.size());
  bundle.reals = reals.data();
  bundle.reals_count = static_cast<std::int64_t>(reals.size());
  bundle.integers = integers.data();
  bundle.integers_count = static_cast<std::int64_t>(integers.size());
  bundle.terminal_levels = terminal_levels.data();
  bundle.terminal_levels_count = static_cast<std::int64_t>(terminal_levels.size());
  bundle.leveltemp_levels = leveltemp_levels.data();
  bundle.leveltemp_levels_count = static_cast<std::int64_t>(leveltemp_levels.size());
  return bundle;
}

}  // namespace ovira_atdb_runtime
