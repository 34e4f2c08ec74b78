/*
 * Builds the input and output records of the exported final-recompute run entry and points every
 * array field at a vector this host owns, so the records stay valid for the host's lifetime. For
 * the same reason copying is deleted. The constructor fills the records once. run resets every
 * result buffer and count to a fill pattern, calls the entry, and packs status fields, counts and
 * buffer contents into raw bytes. Unwritten bytes keep the same pattern on every run, so two
 * outcomes are equal only if both runs wrote, and left alone, exactly the same bytes.
 */
#include "example_host.hpp"

#include <algorithm>
#include <cstring>

#include "ovira/host_buffers.hpp"

namespace ovira_test {
namespace {

// Copies the object representation, so doubles compare bit for bit: a NaN payload or a negative
// zero differs where a numeric comparison would not.
template <typename T>
void append_bytes(std::string& out, const T* values, std::size_t count) {
  out.append(reinterpret_cast<const char*>(values), count * sizeof(T));
}

}  // namespace

std::string example_atdb_path() {
  return std::string(OVIRA_SOURCE_DIR) + "/examples/atdb.fits";
}

// Entry z-1 of the abundances holds element z, so elements 1, 2, 6, 8 and 26 are set, matching the
// example parameters the lowering test uses.
ExampleHost::ExampleHost(std::string atdb_path, double temperature_k)
    : path_(std::move(atdb_path)),
      abundances_{1.0, 0.1, 0, 0, 0, 3.7e-4, 0, 6.8e-4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2.5e-5},
      energy_(64),
      flux_(64, 1.0),
      emission_(64, 0.0),
      leveltemp_(5000),
      populations_(4096),
      continuum_(64) {
  // Energy grid 0.5, 1.0, ..., 32.0 over the 64 points.
  for (std::size_t k = 0; k < energy_.size(); ++k) energy_[k] = 0.5 * static_cast<double>(k + 1);
  // The init calls come first so that fields not set below keep the entry's defaults.
  ovira_final_recompute_input_init_v1(&input);
  ovira_final_recompute_output_init_v1(&output);
  input.atdb_path = path_.c_str();
  input.zone_state[0] = temperature_k;
  input.zone_state[2] = 1.0e4;
  input.cfrac_value = 0.4;
  input.vturbi_value = 1.0;
  input.abundances = abundances_.data();
  input.abundance_count = abundances_.size();
  input.radiation_arrays[0] = energy_.data();
  input.radiation_arrays[1] = flux_.data();
  input.radiation_arrays[2] = emission_.data();
  input.radiation_point_count = energy_.size();
  for (std::size_t k = 0; k < workspaces_.size(); ++k) {
    // A host's floor without a program, far above the example's highest
    // global level number: the solver may use entries up to that number.
    workspaces_[k].assign(ovira_atdb_runtime::HostBufferSizes{}.global_workspace, 0.0);
    input.global_level_workspaces[k] = workspaces_[k].data();
  }
  input.leveltemp_energy_workspace = leveltemp_.data();
  input.leveltemp_energy_capacity = leveltemp_.size();
  output.populations = populations_.data();
  output.population_capacity = populations_.size();
  for (std::size_t k = 0; k < sources_.size(); ++k) {
    sources_[k].assign(256, 0.0);
    output.source_outputs[k].data = sources_[k].data();
    output.source_outputs[k].capacity = sources_[k].size();
  }
  output.continuum_diagnostics = continuum_.data();
  output.continuum_diagnostic_capacity = continuum_.size();
}

void ExampleHost::activate_all_elements() {
  // assign may reallocate, so the input's pointer and count are refreshed after it.
  abundances_.assign(30, 1.0);
  input.abundances = abundances_.data();
  input.abundance_count = abundances_.size();
}

void ExampleHost::reset_buffers() {
  std::fill(leveltemp_.begin(), leveltemp_.end(), -1.0);
  std::fill(populations_.begin(), populations_.end(), -1.0);
  for (auto& source : sources_) std::fill(source.begin(), source.end(), -1.0);
  std::fill(continuum_.begin(), continuum_.end(), -1.0);
  // 0xff in every byte marks a field the entry did not write.
  std::memset(output.state_results, 0xff, sizeof output.state_results);
  std::memset(output.thermal_components, 0xff, sizeof output.thermal_components);
  std::memset(output.run_statistics, 0xff, sizeof output.run_statistics);
  // The largest size_t tells an untouched count apart from a written 0.
  output.population_count = ~std::size_t{0};
  output.continuum_diagnostic_count = ~std::size_t{0};
  for (auto& source : output.source_outputs) source.count = ~std::size_t{0};
}

RunOutcome ExampleHost::run() {
  reset_buffers();
  RunOutcome outcome;
  char error[512] = {};
  outcome.status = ovira_final_recompute_run_v1(&input, &output, error, sizeof error);
  outcome.message = output.message;
  // A status text that differs from the error buffer is folded into the message so that the
  // outcome comparison catches it.
  if (outcome.message != error) outcome.message += " | error_text differs: " + std::string(error);
  std::string& b = outcome.bytes;
  append_bytes(b, output.state_results, 9);
  append_bytes(b, output.thermal_components, 10);
  append_bytes(b, &output.population_count, 1);
  for (const auto& source : output.source_outputs) append_bytes(b, &source.count, 1);
  append_bytes(b, &output.continuum_diagnostic_count, 1);
  append_bytes(b, output.run_statistics, 6);
  append_bytes(b, populations_.data(), populations_.size());
  for (const auto& source : sources_) append_bytes(b, source.data(), source.size());
  append_bytes(b, continuum_.data(), continuum_.size());
  append_bytes(b, leveltemp_.data(), leveltemp_.size());
  return outcome;
}

}  // namespace ovira_test
