/*
 * Prints a run's result arrays one value per line, each with its field and index and, when the
 * loaded solver exports a result_label function, the label it returns for that slot.
 * print_result_labels writes a heading line that says whether labels come from the solver, then
 * walks each fixed-size array of the output record through field_lines, which asks meaning_of
 * about every index before line formats it.
 */
#include "result_labels.hpp"

#include <cstddef>
#include <cstdio>
#include <string>

namespace ovira_tool {
namespace {

// The name is padded to 24 columns; with a label the value takes 14 more so labels line up, and an
// empty label drops that column.
void line(const char* field, std::size_t index, double value, const std::string& meaning) {
  const std::string name = std::string(field) + "[" + std::to_string(index) + "]";
  if (meaning.empty()) {
    std::printf("%-24s %.6g\n", name.c_str(), value);
  } else {
    std::printf("%-24s %-14.6g %s\n", name.c_str(), value, meaning.c_str());
  }
}

// Empty when the solver labels nothing (or not this slot).
std::string meaning_of(const SolverLibrary& solver, const char* field, std::size_t index) {
  if (solver.result_label == nullptr) return {};
  const char* label = solver.result_label(field, static_cast<std::uint32_t>(index));
  return label == nullptr ? std::string() : std::string(label);
}

template <std::size_t N>
void field_lines(const char* field, const double (&values)[N], const SolverLibrary& solver) {
  for (std::size_t k = 0; k < N; ++k) line(field, k, values[k], meaning_of(solver, field, k));
}

}  // namespace

void print_result_labels(const ovira_final_recompute_output_v1& output, const SolverLibrary& solver) {
  std::printf("%s\n", solver.result_label != nullptr ? "values (meanings of the bundled stand-in solver)"
                                                     : "values (their meanings are the package solver's own)");
  field_lines("state_results", output.state_results, solver);
  field_lines("thermal_components", output.thermal_components, solver);
  field_lines("run_statistics", output.run_statistics, solver);
  // Each source output contributes only its count, printed as "source_outputs.count" but labelled
  // by asking the solver about "source_outputs".
  for (std::size_t k = 0; k < std::size(output.source_outputs); ++k) {
    line("source_outputs.count", k, static_cast<double>(output.source_outputs[k].count),
         meaning_of(solver, "source_outputs", k));
  }
}

}  // namespace ovira_tool
