/*
 * Checks solver outputs for NaN and infinities and throws with a message that names the first bad
 * value. require_finite scans one span. require_finite_run_outputs applies it to the fixed result
 * arrays and to the populations and each source output, each of which is bounded by both its count
 * and its capacity.
 */
#include "run/finite_results.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ovira_atdb_runtime {
namespace {

std::span<const double> written(const double* data, std::uint64_t count, std::uint64_t capacity) {
  // A null array gives an empty span, so nothing is checked. With a count of 12 and a capacity of
  // 8, only 8 values are read.
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(std::min(count, capacity))};
}

}  // namespace

void require_finite(std::span<const double> values, const char* prefix, const char* field) {
  const auto bad = std::find_if(values.begin(), values.end(), [](double value) { return !std::isfinite(value); });
  if (bad != values.end()) {
    // The index is the position within the span: {1.0, NaN} checked as populations gives
    // "<prefix>non-finite populations[1]".
    throw std::runtime_error(std::string(prefix) + "non-finite " + field + "[" + std::to_string(bad - values.begin()) +
                             "]");
  }
}

void require_finite_run_outputs(const SolverRunRecords& records, const char* prefix) {
  require_finite(records.output.state_results, prefix, "state_results");
  require_finite(records.stats.run_statistics, prefix, "run_statistics");
  require_finite(written(static_cast<const double*>(records.output.populations), records.output.population_count,
                         records.output.population_capacity),
                 prefix, "populations");
  for (const auto& entry : records.sources.entries) {
    require_finite(written(static_cast<const double*>(entry.data), entry.count, entry.capacity), prefix,
                   "source_outputs");
  }
}

}  // namespace ovira_atdb_runtime
