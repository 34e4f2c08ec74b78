/*
 * Runs one lowered program through the native fixed-state solver and gathers what the host's
 * output record asks for. run_final_recompute lowers the database in memory and passes it to
 * run_lowered_program. That function takes the solver lock, builds the bundle and a context, binds
 * the optional line tau and the leveltemp workspace, and checks the population capacity. It then
 * runs the solver and fetches the thermal components and the continuum diagnostics. Every solver
 * call shares one SolverErrorBuffer, and require_solver_ok turns a nonzero status into
 * std::runtime_error carrying the solver's text. The results come back as RunResults, and
 * write_results copies them into the output record in a separate step.
 */
#include "run/final_recompute_run.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "ovira/lowering.hpp"
#include "run/finite_results.hpp"
#include "run/fixed_state_context.hpp"
#include "run/run_parameters.hpp"
#include "run/scoped_environment.hpp"
#include "run/solver_library_check.hpp"
#include "run/solver_records.hpp"
#include "run/solver_sequence_lock.hpp"

namespace ovira_atdb_runtime {
namespace {

// Line tau counts as given only when all three words are nonzero.
bool all_nonzero(const std::uint64_t (&words)[3]) {
  return words[0] != 0 && words[1] != 0 && words[2] != 0;
}

void bind_line_tau(const FixedStateContext& context, const ovira_final_recompute_input_v1& input,
                   SolverErrorBuffer& error) {
  // With words such as {5, 0, 7} the binding is skipped entirely, and the context keeps whatever
  // it had when it was created.
  if (!all_nonzero(input.line_tau)) return;
  const auto& w = input.line_tau;
  require_solver_ok(ovira_fixed_state_context_set_runtime_line_tau_v1(context.get(), w[0], w[1], w[2], error.data(),
                                                                      error.capacity()),
                    "line tau binding failed: ", error);
}

void bind_leveltemp(const FixedStateContext& context, const ovira_final_recompute_input_v1& input,
                    SolverErrorBuffer& error) {
  // Unlike line tau, this binding is always attempted; the workspace pointer and capacity go to
  // the solver exactly as the host gave them.
  require_solver_ok(ovira_fixed_state_context_set_source_leveltemp_energy_v06481231(
                        context.get(), input.leveltemp_energy_workspace, input.leveltemp_energy_capacity, error.data(),
                        error.capacity()),
                    "source leveltemp workspace binding failed: ", error);
}

void check_population_capacity(const ovira_final_recompute_output_v1& output,
                               const ovira_fixed_program_bundle_v1& bundle) {
  // A null array, or a capacity below the compact row count, throws. A negative row count is
  // clamped to 0 so it cannot turn into a huge unsigned value; for example, -3 becomes 0, and then
  // any non-null array passes.
  if (output.populations == nullptr ||
      output.population_capacity < static_cast<std::uint64_t>(std::max<std::int64_t>(bundle.compact_rows_count, 0))) {
    throw std::runtime_error("population output capacity too small");
  }
}

void run_solver(const FixedStateContext& context, const ovira_fixed_state_input_v1& solver_input,
                SolverRunRecords& records, SolverErrorBuffer& error) {
  constexpr char kFailure[] = "native final fixed-state run failed: ";
  // The status is checked first. A call that succeeds but leaves NaN or an infinity in its outputs
  // still fails, with the same prefix.
  require_solver_ok(
      ovira_fixed_state_run_with_source_workspaces_v1(context.get(), &solver_input, &records.output, &records.sources,
                                                      &records.stats, error.data(), error.capacity()),
      kFailure, error);
  require_finite_run_outputs(records, kFailure);
}

std::array<double, 10> fetch_thermal(const FixedStateContext& context, SolverErrorBuffer& error) {
  constexpr char kFailure[] = "thermal component fetch failed: ";
  // The record comes from thermal_record and is flattened into ten values by thermal_values; those
  // values are checked before they are returned.
  auto thermal = thermal_record();
  require_solver_ok(
      ovira_fixed_state_get_last_thermal_components_v1(context.get(), &thermal, error.data(), error.capacity()),
      kFailure, error);
  const std::array<double, 10> values = thermal_values(thermal);
  require_finite(values, kFailure, "thermal_components");
  return values;
}

void clear_continuum_diagnostics(const ovira_final_recompute_output_v1& output) {
  if (output.continuum_diagnostics == nullptr || output.continuum_diagnostic_capacity == 0) return;
  // The whole host array is zeroed before the diagnostics are stored, so any slot the solver
  // reports nothing for reads 0 rather than the host's earlier contents.
  std::fill_n(output.continuum_diagnostics, output.continuum_diagnostic_capacity, 0.0);
}

std::uint64_t fetch_diagnostic_count(const FixedStateContext& context, SolverErrorBuffer& error) {
  ovira_fixed_state_product_diagnostic_counts_v1 counts{};
  (void)ovira_fixed_state_product_diagnostic_counts_init_v1(&counts);
  require_solver_ok(
      ovira_fixed_state_get_last_product_diagnostic_counts_v1(context.get(), &counts, error.data(), error.capacity()),
      "product diagnostic count fetch failed: ", error);
  // Only the continuum product count is used; it sets the size of the record vector in
  // store_continuum_diagnostics.
  return counts.continuum_product_count;
}

// Records with index 0 or an index past the host's capacity are ignored; a
// later record with the same index overwrites an earlier one.
void store_continuum_diagnostics(const FixedStateContext& context, std::uint64_t count,
                                 const ovira_final_recompute_output_v1& output, SolverErrorBuffer& error) {
  if (count == 0) return;
  constexpr char kFailure[] = "continuum diagnostic fetch failed: ";
  std::vector<ovira_fixed_continuum_product_diagnostic_v1> records(count);
  std::size_t written = 0;
  require_solver_ok(ovira_fixed_state_get_last_continuum_product_diagnostics_v1(
                        context.get(), records.data(), records.size(), &written, error.data(), error.capacity()),
                    kFailure, error);
  std::vector<double> values;
  // Clamping written to the vector's size keeps the loop inside the vector even if the solver
  // reports more records than it was given room for.
  for (std::size_t i = 0; i < std::min<std::size_t>(written, records.size()); ++i) values.push_back(records[i].value);
  // All returned values are checked before any is stored, even when the host gave no array, so a
  // NaN fails the run either way.
  require_finite(values, kFailure, "continuum diagnostic");
  if (output.continuum_diagnostics == nullptr) return;
  for (std::size_t i = 0; i < std::min<std::size_t>(written, records.size()); ++i) {
    const std::int32_t index = records[i].index;
    // Indexes are 1-based. With a capacity of 4, index 4 fills slot 3, while index 0 and index 5
    // are skipped.
    if (index > 0 && static_cast<std::uint64_t>(index) <= output.continuum_diagnostic_capacity) {
      output.continuum_diagnostics[index - 1] = records[i].value;
    }
  }
}

}  // namespace

// An owned storage builds its own bundle. Otherwise the initialiser's bundle is kept only for its
// header and reserved_0, everything else is copied from the borrowed arrays, and those two members
// are put back afterwards.
ovira_fixed_program_bundle_v1 ProgramView::bundle() const {
  if (storage_ != nullptr) return storage_->bundle();
  ovira_fixed_program_bundle_v1 bundle;
  std::memset(&bundle, 0, sizeof bundle);
  ovira_fixed_program_bundle_init_v1(&bundle);
  const auto header = bundle.header;
  const auto reserved = bundle.reserved_0;
  bundle = *arrays_;
  bundle.header = header;
  bundle.reserved_0 = reserved;
  return bundle;
}

// Locals are declared in the order of creation, so they are released in the
// reverse order on return and on every failure: the environment first, then
// the scratch arrays and the context (before the program it borrows from),
// and the lock last. The lock is taken before the bundle because the
// bundle's initialiser is already a call into the solver library.
RunResults run_lowered_program(const ProgramView& program, const ovira_final_recompute_input_v1& input,
                               const ovira_final_recompute_output_v1& output) {
  // The library is checked before the lock is taken, so an incomplete library fails without
  // waiting on other runs.
  require_complete_solver_library();
  const std::lock_guard<std::mutex> one_solver_sequence(solver_sequence_mutex());
  const ovira_fixed_program_bundle_v1 bundle = program.bundle();
  SolverErrorBuffer error;
  const FixedStateContext context(bundle, error);
  bind_line_tau(context, input, error);
  bind_leveltemp(context, input, error);
  const ovira_fixed_state_input_v1 solver_input = solver_input_from(input);
  check_population_capacity(output, bundle);
  // Both scratch arrays have one entry per radiation point and start zeroed; a count of zero gives
  // empty arrays.
  std::vector<double> scratch_a(input.radiation_point_count, 0.0);
  std::vector<double> scratch_b(input.radiation_point_count, 0.0);
  SolverRunRecords records;
  prepare_run_records(records, output, scratch_a, scratch_b);
  // These variables are set just before the solver run and are the last locals created. They are
  // therefore restored first, whether the function returns or throws.
  const ScopedEnvironment production("OVIRA_NATIVE_PRODUCTION", "1");
  const ScopedEnvironment sequence("OVIRA_NATIVE_SOURCE_SEQUENCE", "62");
  run_solver(context, solver_input, records, error);
  const std::array<double, 10> thermal = fetch_thermal(context, error);
  clear_continuum_diagnostics(output);
  store_continuum_diagnostics(context, fetch_diagnostic_count(context, error), output, error);
  return collect_results(input, output, records, thermal);
}

// The program outlives everything run_lowered_program creates; the
// parameters outlive the program.
RunResults run_final_recompute(const ovira_final_recompute_input_v1& input,
                               const ovira_final_recompute_output_v1& output) {
  require_complete_solver_library();  // before the lowering, which may take long
  const ProductionParameters parameters = parameters_from_input(input);
  // The program lives in this frame and is borrowed through the implicit ProgramView conversion
  // for the whole call.
  const ProgramStorage program = lower_atdb_in_memory(std::filesystem::path(input.atdb_path), parameters);
  return run_lowered_program(program, input, output);
}

void write_results(const RunResults& results, ovira_final_recompute_output_v1& output) noexcept {
  // The destination arrays must hold at least 9 state results, 10 thermal components and 6 run
  // statistics. Only the count of each source output is written here.
  std::copy(results.state_results.begin(), results.state_results.end(), output.state_results);
  std::copy(results.thermal_components.begin(), results.thermal_components.end(), output.thermal_components);
  output.population_count = results.population_count;
  for (std::size_t k = 0; k < results.source_counts.size(); ++k)
    output.source_outputs[k].count = results.source_counts[k];
  output.continuum_diagnostic_count = results.continuum_diagnostic_count;
  std::copy(results.run_statistics.begin(), results.run_statistics.end(), output.run_statistics);
}

}  // namespace ovira_atdb_runtime
