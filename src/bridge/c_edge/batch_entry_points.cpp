// The batch entry: a table of zones, each one call of the prepared run entry
// on records this file fills, with buffers made once per call.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "c_edge/run_checks.hpp"
#include "c_edge/status_report.hpp"
#include "ovira/final_recompute.h"
#include "ovira/final_recompute_batch.h"
#include "ovira/parameter_contract.hpp"
#include "run/prepared_lowering.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class Record>
void check_header(const Record& record, std::uint32_t size) {
  if (record.struct_size < size) throw std::runtime_error("final-recompute struct size mismatch");
  if (record.abi_version != OVIRA_FINAL_RECOMPUTE_ABI_VERSION) throw std::runtime_error("final-recompute ABI mismatch");
}

void require_column(const void* column, const char* name) {
  if (column == nullptr) throw std::runtime_error(std::string("missing batch column ") + name);
}

// The program's buffer lengths, once every argument passed.
ovira_final_recompute_program_sizes_v1 check_batch(const ovira_final_recompute_program_v1* program,
                                                   const ovira_final_recompute_input_v1* template_input,
                                                   const ovira_final_recompute_zone_table_v1* table,
                                                   const ovira_final_recompute_batch_results_v1* results) {
  if (program == nullptr || template_input == nullptr || table == nullptr || results == nullptr) {
    throw std::runtime_error("null final-recompute batch argument");
  }
  check_header(*template_input, OVIRA_FINAL_RECOMPUTE_INPUT_SIZE);
  check_header(*table, OVIRA_FINAL_RECOMPUTE_ZONE_TABLE_SIZE);
  check_header(*results, OVIRA_FINAL_RECOMPUTE_BATCH_RESULTS_SIZE);
  if (table->zone_count > results->zone_capacity)
    throw std::runtime_error("batch zone count exceeds the result capacity");
  require_column(table->temperature_k, "temperature_k");
  require_column(table->density_cm3, "density_cm3");
  const std::pair<const void*, const char*> columns[] = {
      {results->status, "status"},
      {results->messages, "messages"},
      {results->state_results, "state_results"},
      {results->thermal_components, "thermal_components"},
      {results->run_statistics, "run_statistics"},
      {results->source_output_counts, "source_output_counts"},
      {results->population_counts, "population_counts"},
      {results->continuum_diagnostic_counts, "continuum_diagnostic_counts"},
      {results->populations, "populations"}};
  for (const auto& [column, name] : columns) require_column(column, name);
  // The database is checked once for the table, before any zone runs.
  if (template_input->atdb_path != nullptr && template_input->atdb_path[0] != '\0') {
    (void)program->prepared.binding(template_input->atdb_path);
  }
  const ovira_final_recompute_program_sizes_v1 sizes = program->prepared.sizes();
  if (results->population_stride < sizes.population_capacity) {
    throw std::runtime_error("population output capacity too small");
  }
  return sizes;
}

// What the template alone decides, once before the first zone: the checks
// of the run entry and the program's match with the template's path and
// abundances. A template that fails them would fail every zone the same way.
void check_template(const ovira_final_recompute_program_v1& program, const ovira_final_recompute_input_v1& input) {
  ovira_final_recompute_output_v1 output{};
  (void)ovira_final_recompute_output_init_v1(&output);
  ovira_atdb_runtime::check_run_records(&input, &output);
  program.prepared.check_matches(input);
}

// The output record of every zone and the buffers it points to, made once.
class ZoneOutput {
 public:
  ZoneOutput(const ovira_final_recompute_program_sizes_v1& sizes, const ovira_final_recompute_input_v1& input)
      : sources_(OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS * sizes.source_output_capacity),
        diagnostics_(std::max<std::uint64_t>(input.radiation_point_count, sizes.continuum_count)) {
    (void)ovira_final_recompute_output_init_v1(&record_);
    for (std::size_t k = 0; k < OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS; ++k) {
      record_.source_outputs[k].data = sources_.data() + k * sizes.source_output_capacity;
      record_.source_outputs[k].capacity = sizes.source_output_capacity;
    }
    record_.continuum_diagnostics = diagnostics_.data();
    record_.continuum_diagnostic_capacity = diagnostics_.size();
  }

  // The record for one zone, its populations in that zone's row. The result
  // fields still hold the previous zone's values; the run overwrites them.
  ovira_final_recompute_output_v1& for_row(double* populations, std::uint64_t capacity) noexcept {
    record_.populations = populations;
    record_.population_capacity = capacity;
    return record_;
  }

 private:
  std::vector<double> sources_;
  std::vector<double> diagnostics_;
  ovira_final_recompute_output_v1 record_{};
};

ovira_final_recompute_input_v1 zone_input(const ovira_final_recompute_input_v1& base,
                                          const ovira_final_recompute_zone_table_v1& table, std::size_t k) noexcept {
  ovira_final_recompute_input_v1 input = base;
  input.zone_state[0] = table.temperature_k[k];
  input.zone_state[2] = table.density_cm3[k];
  if (table.electron_fraction != nullptr) input.zone_state[1] = table.electron_fraction[k];
  if (table.cfrac != nullptr) input.cfrac_value = table.cfrac[k];
  if (table.vturbi != nullptr) input.vturbi_value = table.vturbi[k];
  return input;
}

// The first rule the zone's own inputs break, empty when none: cfrac and
// vturbi keep the parameter contract's rules of the parameters they become,
// the electron fraction is finite and not negative.
std::string zone_input_failure(const ovira_final_recompute_input_v1& input) {
  const double electron_fraction = input.zone_state[1];
  if (!std::isfinite(electron_fraction)) return "electron_fraction must be finite";
  if (electron_fraction < 0.0) return "electron_fraction must not be negative";
  try {
    for (const auto& [name, value] : {std::pair{"cfrac", input.cfrac_value}, std::pair{"vturbi", input.vturbi_value}}) {
      ovira_parameter_contract::validate_numeric(*ovira_parameter_contract::find_rule(name), value);
    }
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// Zone k's run, or its refusal (status 1, the rule's text) when its inputs
// break a rule.
int run_zone(const ovira_final_recompute_program_v1* program, const ovira_final_recompute_input_v1& input,
             ovira_final_recompute_output_v1& record) {
  const std::string failure = zone_input_failure(input);
  if (failure.empty()) return ovira_final_recompute_run_prepared_v1(program, &input, &record, nullptr, 0);
  ovira_atdb_runtime::report_status(&record, nullptr, 0, failure);
  return 1;
}

template <class T>
void fill_row(T* column, std::size_t width, std::size_t k, const T* values, T missing) noexcept {
  T* row = column + k * width;
  if (values != nullptr) {
    std::copy_n(values, width, row);
  } else {
    std::fill_n(row, width, missing);
  }
}

// One zone's rows from the record the run left; a failed zone gets NaN and
// zero counts (a failed run leaves the result fields of the zone before it).
void store_zone(const ovira_final_recompute_output_v1& out, int status, std::size_t k,
                const ovira_final_recompute_batch_results_v1& results) noexcept {
  const bool ok = status == 0;
  results.status[k] = status;
  char* message = results.messages + k * OVIRA_FINAL_RECOMPUTE_MESSAGE_SIZE;
  const std::size_t length = static_cast<std::size_t>(
      std::find(out.message, out.message + OVIRA_FINAL_RECOMPUTE_MESSAGE_SIZE - 1, '\0') - out.message);
  std::memcpy(message, out.message, length);
  std::memset(message + length, 0, OVIRA_FINAL_RECOMPUTE_MESSAGE_SIZE - length);
  fill_row(results.state_results, OVIRA_FINAL_RECOMPUTE_STATE_RESULTS, k, ok ? out.state_results : nullptr, kNaN);
  fill_row(results.thermal_components, OVIRA_FINAL_RECOMPUTE_THERMAL_COMPONENTS, k,
           ok ? out.thermal_components : nullptr, kNaN);
  fill_row(results.run_statistics, OVIRA_FINAL_RECOMPUTE_RUN_STATISTICS, k, ok ? out.run_statistics : nullptr, kNaN);
  std::uint64_t* counts = results.source_output_counts + k * OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS;
  for (std::size_t s = 0; s < OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS; ++s)
    counts[s] = ok ? out.source_outputs[s].count : 0;
  results.population_counts[k] = ok ? out.population_count : 0;
  results.continuum_diagnostic_counts[k] = ok ? out.continuum_diagnostic_count : 0;
  if (!ok) fill_row<double>(results.populations, results.population_stride, k, nullptr, kNaN);
}

// Runs every zone; returns the number that failed.
std::uint64_t run_table(const ovira_final_recompute_program_v1* program,
                        const ovira_final_recompute_program_sizes_v1& sizes, const ovira_final_recompute_input_v1& base,
                        const ovira_final_recompute_zone_table_v1& table,
                        const ovira_final_recompute_batch_results_v1& results) {
  ZoneOutput output(sizes, base);
  std::uint64_t failed = 0;
  for (std::size_t k = 0; k < table.zone_count; ++k) {
    const ovira_final_recompute_input_v1 input = zone_input(base, table, k);
    auto& record = output.for_row(results.populations + k * results.population_stride, results.population_stride);
    const int status = run_zone(program, input, record);
    store_zone(record, status, k, results);
    failed += status != 0;
  }
  return failed;
}

void report_text(char* error_text, uint64_t error_capacity, std::string_view text) noexcept {
  ovira_atdb_runtime::report_status(nullptr, error_text, error_capacity, text);
}

}  // namespace

extern "C" {

OVIRA_API int32_t ovira_final_recompute_zone_table_init_v1(ovira_final_recompute_zone_table_v1* table) {
  if (table == nullptr) return 1;
  *table = ovira_final_recompute_zone_table_v1{};
  table->struct_size = OVIRA_FINAL_RECOMPUTE_ZONE_TABLE_SIZE;
  table->abi_version = OVIRA_FINAL_RECOMPUTE_ABI_VERSION;
  return 0;
}

OVIRA_API int32_t ovira_final_recompute_batch_results_init_v1(ovira_final_recompute_batch_results_v1* results) {
  if (results == nullptr) return 1;
  *results = ovira_final_recompute_batch_results_v1{};
  results->struct_size = OVIRA_FINAL_RECOMPUTE_BATCH_RESULTS_SIZE;
  results->abi_version = OVIRA_FINAL_RECOMPUTE_ABI_VERSION;
  return 0;
}

OVIRA_API int ovira_final_recompute_run_batch_v1(const ovira_final_recompute_program_v1* program,
                                                 const ovira_final_recompute_input_v1* template_input,
                                                 const ovira_final_recompute_zone_table_v1* table,
                                                 ovira_final_recompute_batch_results_v1* results, char* error_text,
                                                 uint64_t error_capacity) {
  try {
    const auto sizes = check_batch(program, template_input, table, results);
    check_template(*program, *template_input);
    const std::uint64_t failed = run_table(program, sizes, *template_input, *table, *results);
    results->failed_zones = failed;
    // Formatted without allocating: the table has run, the call may not fail now.
    char text[96];
    std::snprintf(text, sizeof text, "batch complete: %llu zones, %llu failed",
                  static_cast<unsigned long long>(table->zone_count), static_cast<unsigned long long>(failed));
    report_text(error_text, error_capacity, text);
    return 0;
  } catch (const std::exception& e) {
    report_text(error_text, error_capacity, e.what());
  } catch (...) {
    report_text(error_text, error_capacity, "unknown failure in final recompute batch");
  }
  return 1;
}

}  // extern "C"
