// The stock parameter contract: kind, default and inclusive limits of each of
// the 59 stock parameters, and the check of a numeric value against them.
#pragma once

#include <cstdint>

#include "ovira/export.h"

namespace ovira_parameter_contract {

enum class RuleKind : std::int32_t { Real = 0, Integer = 1, String = 2 };

struct Rule {
  const char* name;
  RuleKind kind;
  const char* default_text;
  bool has_min;
  double min;
  bool has_max;
  double max;
};

inline constexpr int kRuleCount = 59;

OVIRA_API extern const Rule kRules[kRuleCount];

// Returns normally when value satisfies rule; otherwise throws
// std::runtime_error with rule.name followed by " must be finite",
// " must be an integer", " below stock OVIRA minimum" or
// " above stock OVIRA maximum" (first failing test wins).
OVIRA_API void validate_numeric(const Rule& rule, double value);

// The rule named exactly key, or null.
OVIRA_API const Rule* find_rule(const char* key);

}  // namespace ovira_parameter_contract
