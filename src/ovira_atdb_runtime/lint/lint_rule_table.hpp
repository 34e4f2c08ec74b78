// The lint rules by position: the pass names a rule by its Rule value, the
// table of lint_rule_table.cpp holds its ID, name, severity and summary at
// the same position.
#pragma once

#include <cstddef>

#include "ovira/atdb_lint.hpp"

namespace ovira_atdb_runtime {

enum class Rule : std::size_t {
  duplicate_level,
  ground_energy,
  level_energy,
  level_weight,
  ionization_energy,
  level_order,
  dangling_reference,
  level_count,
  unreached_record,
  short_payload,
  line_direction,
  line_values,
  line_strength,
  duplicate_line,
  no_way_down,
  missing_photoionization,
  cross_section,
  continuum_threshold,
  rate_values,
  unread_data_type,
};
inline constexpr std::size_t kRuleCount = static_cast<std::size_t>(Rule::unread_data_type) + 1;

const LintRule& rule_of(Rule rule);

}  // namespace ovira_atdb_runtime
