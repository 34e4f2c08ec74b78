// Checks of the tool's numeric options. Their messages name what is wanted
// and repeat the value given ("--jobs: must be a whole number from 1 to 64:
// abc"), where CLI11's own ranges print the limits of a double in full.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>

namespace ovira_tool {

// A whole number from min to max.
CLI::Validator whole_number_check(std::int64_t min, std::int64_t max);

// A finite number above 0 ("must be finite and positive").
CLI::Validator positive_finite_check();

// A finite number of at least 0 ("must be finite and not negative").
CLI::Validator non_negative_finite_check();

}  // namespace ovira_tool
