/*
 * Computes one zone's fixed state from a program bundle. run_zone checks the context, input and
 * output records first, probes the global level workspaces, and builds every result in a local
 * ZoneResults; only commit then writes to the host buffers and the context. compute_state walks
 * the elements in order with a running row offset, so each element's compact rows and populations
 * are the next row_count entries, and its records start at first_record. Populations are
 * per-element Boltzmann factors normalised to 1; charge, excitation, statistics and continuum
 * diagnostics are derived from them. The thermal values come from a term scaling as sqrt(T) times
 * density squared.
 */
#include "zone_computation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "ovira/program_records.hpp"
#include "standin_state.hpp"

namespace ovira_local_zone_standin {
namespace {

using ovira_atdb_runtime::CompactRowRecord;
using ovira_atdb_runtime::ElementRecord;
using ovira_atdb_runtime::LeveltempLevelRecord;
using ovira_atdb_runtime::ProgramRecord;

// kt is taken in eV, so row energies are read in eV as well; at 10000 K, kt is about 0.862 eV.
constexpr double kBoltzmannEv = 8.617333262e-5;  // eV per kelvin
constexpr std::int32_t kSourceSequenceTag = 147;
// Largest element abundance (by number relative to hydrogen) a run takes:
// far above any real one, low enough that no sum or product of the zone
// computation overflows.
constexpr double kMaximumAbundance = 1e6;

// Holds the whole result of one run in a local, so that a run refused or thrown out of before
// commit leaves the host buffers and the context as they were.
struct ZoneResults {
  std::vector<double> populations;
  std::vector<double> partition_functions;
  std::vector<double> line_energies;
  std::vector<double> continuum_energies;
  std::array<double, 9> state{};
  // [0] elements, [1] rows, [2] records of the program; [3] active records, [4] of those with a
  // line index, [5] of those with a continuum index.
  std::array<double, 6> statistics{};
  std::array<double, 22> thermal{};
  std::vector<ovira_fixed_continuum_product_diagnostic_v1> diagnostics;
};

struct ProgramView {
  const ElementRecord* elements;
  std::int64_t element_count;
  const CompactRowRecord* rows;
  std::int64_t row_count;
  const ProgramRecord* records;
  std::int64_t record_count;
};

// Only casts the bundle's untyped arrays to their record types and copies no data, so the view is
// valid only while the bundle's arrays are.
ProgramView view_of(const ovira_fixed_program_bundle_v1& b) {
  return {static_cast<const ElementRecord*>(b.element_records), b.element_records_count,
          static_cast<const CompactRowRecord*>(b.compact_rows), b.compact_rows_count,
          static_cast<const ProgramRecord*>(b.program_records), b.program_records_count};
}

// An unset variable fails the test, and the whole value must match, so "1 " or "01" do not count
// as "1".
bool environment_is(const char* name, std::string_view expected) {
  const char* value = std::getenv(name);
  return value != nullptr && expected == value;
}

bool abundances_in_range(const ProgramView& program) {
  for (std::int64_t e = 0; e < program.element_count; ++e) {
    const double abundance = program.elements[e].abundance;
    // Written as a negated conjunction so that NaN, which fails every comparison, is refused along
    // with negative and oversized values.
    if (!(std::isfinite(abundance) && abundance >= 0.0 && abundance <= kMaximumAbundance)) return false;
  }
  return true;
}

std::string check_run_inputs(const ovira_fixed_state_context& context, const ovira_fixed_state_input_v1& input,
                             const ovira_fixed_state_output_v1& output) {
  // The checks run in this order and the first failure's text is returned; none of them writes
  // anything.
  if (!environment_is("OVIRA_NATIVE_PRODUCTION", "1")) return "OVIRA_NATIVE_PRODUCTION must be \"1\" during a run";
  if (!environment_is("OVIRA_NATIVE_SOURCE_SEQUENCE", "62")) {
    return "OVIRA_NATIVE_SOURCE_SEQUENCE must be \"62\" during a run";
  }
  if (input.source_sequence_tag != kSourceSequenceTag) return "unexpected source sequence tag";
  if (!context.leveltemp_bound) return "source leveltemp energy workspace not bound";
  for (const void* workspace : input.global_level_workspaces) {
    if (workspace == nullptr) return "null global level workspace";
  }
  // zone_state[0] is the temperature and [2] the density; [1] is not read by this computation.
  const double temperature = input.zone_state[0];
  if (!std::isfinite(temperature) || temperature <= 0.0) return "zone temperature must be positive and finite";
  const double density = input.zone_state[2];
  if (!std::isfinite(density) || density <= 0.0) return "zone density must be positive and finite";
  if (!abundances_in_range(view_of(context.bundle))) return "element abundance must be finite and at most 1e6";
  if (input.radiation_energy == nullptr || input.radiation_count == 0) return "missing radiation energy grid";
  const auto rows = static_cast<std::uint64_t>(context.bundle.compact_rows_count);
  // Population space is demanded only when rows exist; with 40 rows and a capacity of 39 the text
  // is "population capacity 39 below compact row count 40".
  if (rows > 0 && (output.populations == nullptr || output.population_capacity < rows)) {
    return "population capacity " + std::to_string(output.populations == nullptr ? 0 : output.population_capacity) +
           " below compact row count " + std::to_string(rows);
  }
  if (output.scratch_a == nullptr || output.scratch_b == nullptr || output.scratch_a_length < input.radiation_count ||
      output.scratch_b_length < input.radiation_count) {
    return "scratch arrays shorter than the radiation grid";
  }
  return {};
}

// Reads and writes back every entry a solver may use of the four global
// level workspaces, which come without a capacity: an undersized host buffer
// then fails here, under the host's sanitizers or guard pages, as it would
// with a solver that uses them. The values are left as they were.
void touch_global_level_workspaces(const ovira_fixed_program_bundle_v1& bundle,
                                   const ovira_fixed_state_input_v1& input) {
  const std::size_t entries = global_level_workspace_entries(bundle);
  for (void* workspace : input.global_level_workspaces) {
    // volatile keeps the self-assignments from being optimised away, so each entry really is read
    // and written.
    volatile double* const values = static_cast<double*>(workspace);
    for (std::size_t i = 0; i < entries; ++i) values[i] = values[i];
  }
}

// Boltzmann factors g exp(-(E - Emin) / kT) of one element's rows, normalised
// to a sum of 1; rows with a non-positive or non-finite weight get 0.
double element_populations(const CompactRowRecord* rows, std::int32_t count, double kt, double* out) {
  double lowest = 0.0;
  // Measuring from the lowest energy makes the lowest row's factor exactly 1 and every other
  // factor at most 1, so exp cannot overflow for rows above it.
  for (std::int32_t r = 0; r < count; ++r) lowest = r == 0 ? rows[r].energy : std::min(lowest, rows[r].energy);
  double sum = 0.0;
  for (std::int32_t r = 0; r < count; ++r) {
    const double g = rows[r].weight;
    const double factor = std::exp(-(rows[r].energy - lowest) / kt);
    // Example: energies 0 and 1 eV, weights 2 and 4, kt 1 eV give 2 and 4·0.368 = 1.47, sum 3.47,
    // normalised 0.576 and 0.424.
    out[r] = (std::isfinite(g) && g > 0.0 && std::isfinite(factor)) ? g * factor : 0.0;
    sum += out[r];
  }
  // A zero or non-finite sum leaves out as it is; the unnormalised sum is still returned as the
  // element's partition function.
  if (sum > 0.0 && std::isfinite(sum)) {
    for (std::int32_t r = 0; r < count; ++r) out[r] /= sum;
  }
  return sum;
}

// Returns the 1-based position of the first grid value at or above threshold, or count when none
// is; grid {1,2,3} gives 3 for 2.5, 1 for 0.5, and 3 for 5.
std::int32_t grid_index(const double* grid, std::uint64_t count, double threshold) {
  for (std::uint64_t j = 0; j < count; ++j) {
    if (grid[j] >= threshold) return static_cast<std::int32_t>(std::min<std::uint64_t>(j + 1, INT32_MAX));
  }
  return static_cast<std::int32_t>(std::min<std::uint64_t>(count, INT32_MAX));
}

void collect_records(const ProgramView& p, std::int64_t e, std::int64_t row_offset,
                     const ovira_fixed_state_input_v1& input, ZoneResults& z) {
  const ElementRecord& element = p.elements[e];
  // An element's records are the record_count consecutive entries starting at first_record;
  // inactive ones are skipped and counted nowhere.
  for (std::int32_t k = 0; k < element.record_count; ++k) {
    const ProgramRecord& record = p.records[element.first_record + k];
    if (record.active == 0) continue;
    z.statistics[3] += 1.0;
    if (record.line_index > 0) {
      z.statistics[4] += 1.0;
      z.line_energies.push_back(record.energy);
    }
    if (record.continuum_index <= 0) continue;
    z.statistics[5] += 1.0;
    z.continuum_energies.push_back(record.energy);
    // lower_row is 1-based within this element's rows; outside 1..row_count the population, and so
    // the diagnostic value, is 0.
    const bool lower_known = record.lower_row >= 1 && record.lower_row <= element.row_count;
    const double population = lower_known ? z.populations[row_offset + record.lower_row - 1] : 0.0;
    ovira_fixed_continuum_product_diagnostic_v1 d{};
    d.index = grid_index(static_cast<const double*>(input.radiation_energy), input.radiation_count, record.energy);
    d.value = record.energy * population;
    z.diagnostics.push_back(d);
  }
}

void compute_state(const ProgramView& p, const ovira_fixed_state_input_v1& input, ZoneResults& z) {
  const double temperature = input.zone_state[0];
  const double density = input.zone_state[2];
  const double kt = kBoltzmannEv * temperature;
  double electrons = 0.0;
  double excitation = 0.0;
  double abundance_sum = 0.0;
  // Sum of the row counts of the elements already walked: the index of this element's first row in
  // rows and in populations.
  std::int64_t offset = 0;
  for (std::int64_t e = 0; e < p.element_count; ++e) {
    const ElementRecord& element = p.elements[e];
    const CompactRowRecord* rows = p.rows + offset;
    z.partition_functions.push_back(element_populations(rows, element.row_count, kt, z.populations.data() + offset));
    double charge = 0.0;
    double energy = 0.0;
    for (std::int32_t r = 0; r < element.row_count; ++r) {
      charge += z.populations[offset + r] * rows[r].charge;
      energy += z.populations[offset + r] * rows[r].energy;
    }
    // Electron density adds density × abundance × the element's population-weighted mean charge.
    electrons += density * element.abundance * charge;
    excitation += element.abundance * energy;
    abundance_sum += element.abundance;
    collect_records(p, e, offset, input, z);
    offset += element.row_count;
  }
  // The mean excitation in [6] is abundance-weighted; with no positive abundance sum it is 0
  // instead of a division by zero.
  z.state = {temperature,
             density,
             electrons,
             static_cast<double>(p.element_count),
             static_cast<double>(p.row_count),
             z.statistics[3],
             abundance_sum > 0.0 ? excitation / abundance_sum : 0.0,
             abundance_sum,
             kt};
  z.statistics[0] = static_cast<double>(p.element_count);
  z.statistics[1] = static_cast<double>(p.row_count);
  z.statistics[2] = static_cast<double>(p.record_count);
  const double bremsstrahlung = 1.42e-27 * std::sqrt(temperature) * density * density;
  // Entry i is bremsstrahlung × (1 + 0.1 i), so entry 21 is 3.1 times entry 0.
  for (std::size_t i = 0; i < z.thermal.size(); ++i)
    z.thermal[i] = bremsstrahlung * (1.0 + 0.1 * static_cast<double>(i));
}

void add_test_diagnostics(ZoneResults& z) {
  // Clearing happens before the extras are appended, so injected diagnostics still appear when the
  // computed ones are suppressed.
  if (controls().suppress_diagnostics) z.diagnostics.clear();
  for (const ExtraDiagnostic& extra : controls().extra_diagnostics) {
    ovira_fixed_continuum_product_diagnostic_v1 d{};
    d.index = extra.index;
    d.value = extra.value;
    z.diagnostics.push_back(d);
  }
}

std::uint64_t copy_source(ovira_fixed_source_workspace_entry_v1& entry, const std::vector<double>& values) {
  if (entry.data == nullptr) return 0;
  // Copies at most the entry's capacity and returns the number copied, which becomes the entry's
  // count; a null data pointer gives 0.
  const std::size_t n = std::min<std::uint64_t>(entry.capacity, values.size());
  if (n > 0) std::memcpy(entry.data, values.data(), n * sizeof(double));
  return n;
}

void commit(ovira_fixed_state_context& context, ZoneResults& z, ovira_fixed_state_output_v1& output,
            ovira_fixed_source_workspace_output_v1& sources, ovira_fixed_state_stats_v1& stats) {
  // Fits, because check_run_inputs required population_capacity of at least the compact row count
  // whenever rows exist.
  if (!z.populations.empty())
    std::memcpy(output.populations, z.populations.data(), z.populations.size() * sizeof(double));
  output.population_count = z.populations.size();
  std::copy(z.state.begin(), z.state.end(), output.state_results);
  std::copy(z.statistics.begin(), z.statistics.end(), stats.run_statistics);
  const std::vector<double>* lists[3] = {&z.partition_functions, &z.line_energies, &z.continuum_energies};
  for (std::size_t k = 0; k < OVIRA_FIXED_SOURCE_OUTPUTS; ++k) {
    // Entries 0, 1 and 2 receive the partition functions, line energies and continuum energies;
    // every later entry gets count 0.
    sources.entries[k].count = k < 3 ? copy_source(sources.entries[k], *lists[k]) : 0;
  }
  const auto* levels = static_cast<const LeveltempLevelRecord*>(context.bundle.leveltemp_levels);
  // Copies no more than the bound workspace holds; check_leveltemp_capacity is the check that it
  // holds them all.
  const std::size_t n = std::min<std::uint64_t>(context.leveltemp_capacity, context.bundle.leveltemp_levels_count);
  for (std::size_t i = 0; i < n; ++i) context.leveltemp_energies[i] = levels[i].energy;
  context.thermal = z.thermal;
  // Moved, so the context keeps this run's diagnostics and z is left without them.
  context.diagnostics = std::move(z.diagnostics);
  context.has_run = true;
}

}  // namespace

std::string check_leveltemp_capacity(const ovira_fixed_program_bundle_v1& bundle, std::size_t capacity) {
  // A negative level count is treated as 0, so any capacity passes.
  const auto levels = static_cast<std::uint64_t>(std::max<std::int64_t>(bundle.leveltemp_levels_count, 0));
  if (capacity >= levels) return {};
  return "source leveltemp energy workspace capacity " + std::to_string(capacity) +
         " below the program's leveltemp level count " + std::to_string(levels);
}

std::size_t global_level_workspace_entries(const ovira_fixed_program_bundle_v1& bundle) {
  std::int32_t top = 0;
  // The top starts at 0, so at least one entry is reported even with no rows; a highest level
  // number of 7 gives 8 entries.
  for (std::int64_t r = 0; r < bundle.compact_rows_count; ++r) top = std::max(top, bundle.compact_rows[r].level_number);
  return static_cast<std::size_t>(top) + 1;
}

std::string run_zone(ovira_fixed_state_context& context, const ovira_fixed_state_input_v1& input,
                     ovira_fixed_state_output_v1& output, ovira_fixed_source_workspace_output_v1& sources,
                     ovira_fixed_state_stats_v1& stats) {
  // Every refusal comes before the first write, so a refused run changes neither the records nor
  // the host buffers.
  if (auto text = check_run_inputs(context, input, output); !text.empty()) return text;
  touch_global_level_workspaces(context.bundle, input);
  const ProgramView program = view_of(context.bundle);
  ZoneResults z;
  z.populations.assign(static_cast<std::size_t>(program.row_count), 0.0);
  compute_state(program, input, z);
  add_test_diagnostics(z);
  commit(context, z, output, sources, stats);
  return {};
}

}  // namespace ovira_local_zone_standin
