// The lint of the C interface: its options record read into LintOptions,
// and the report as the JSON text of ovira/atdb_lint.h.
#pragma once

#include <string>

#include "ovira/atdb_lint.h"
#include "ovira/atdb_lint.hpp"

namespace ovira_atdb_runtime {

// The record's severity, texts, tolerances and limit; the parameters file
// is the caller's to read. Throws std::runtime_error on a record of another
// size or a severity outside 0..2.
LintOptions lint_options_from(const ovira_final_recompute_lint_options_v1& options);

std::string lint_json(const LintReport& report);

}  // namespace ovira_atdb_runtime
