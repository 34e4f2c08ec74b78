#include "result_labels.hpp"

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>

namespace ovira_tool {
namespace {

// What the bundled stand-in solver writes into each slot (the Python host's
// STANDIN_MEANINGS says the same).
constexpr std::array<const char*, 9> kStandinState{
    "gas temperature [K] (zone_state[0])",
    "gas density [cm^-3] (zone_state[2])",
    "electron density [cm^-3]: density x sum of abundance x mean row charge",
    "active elements",
    "compact rows",
    "active program records",
    "mean excitation energy [eV], abundance-weighted",
    "sum of the active abundances",
    "kT [eV]"};
constexpr std::array<double, 10> kThermalFactors{1.0, 1.1, 1.4, 1.5, 1.8, 1.9, 2.2, 2.3, 2.4, 2.5};
constexpr std::array<const char*, 6> kStandinStatistics{"active elements",
                                                        "compact rows",
                                                        "program records",
                                                        "active program records",
                                                        "active records with a line",
                                                        "active records with a continuum"};
constexpr std::array<const char*, 3> kStandinSources{"per element: partition function sum g exp(-(E - Emin)/kT)",
                                                     "energy [eV] of each active line record",
                                                     "energy [eV] of each active continuum record"};

// The name is padded to 24 columns and the value printed with %.6g, six significant digits. With a
// meaning, the value gets a 14-wide column before the meaning text.
void line(const char* field, std::size_t index, double value, const std::string& meaning) {
  const std::string name = std::string(field) + "[" + std::to_string(index) + "]";
  if (meaning.empty()) {
    std::printf("%-24s %.6g\n", name.c_str(), value);
  } else {
    std::printf("%-24s %-14.6g %s\n", name.c_str(), value, meaning.c_str());
  }
}

}  // namespace

void print_result_labels(const ovira_final_recompute_output_v1& output, bool standin) {
  std::printf("%s\n", standin ? "values (meanings of the bundled stand-in solver)"
                              : "values (their meanings are the package solver's own)");
  // How many state and statistics slots are printed comes from the label tables, not from the
  // output arrays.
  for (std::size_t k = 0; k < kStandinState.size(); ++k) {
    line("state_results", k, output.state_results[k], standin ? kStandinState[k] : "");
  }
  for (std::size_t k = 0; k < kThermalFactors.size(); ++k) {
    char meaning[64];
    // Each slot's meaning is built from its factor with one decimal, so 1.5 gives "... x 1.5". 64
    // bytes hold the longest of these texts.
    std::snprintf(meaning, sizeof meaning, "placeholder 1.42e-27 sqrt(T) n^2 x %.1f", kThermalFactors[k]);
    line("thermal_components", k, output.thermal_components[k], standin ? meaning : "");
  }
  for (std::size_t k = 0; k < kStandinStatistics.size(); ++k) {
    line("run_statistics", k, output.run_statistics[k], standin ? kStandinStatistics[k] : "");
  }
  // Every source output slot is printed; slots past the three labelled ones are described as not
  // written.
  for (std::size_t k = 0; k < std::size(output.source_outputs); ++k) {
    const std::string meaning =
        !standin ? "" : (k < kStandinSources.size() ? kStandinSources[k] : "not written (count 0)");
    // Only each source output's count is shown, converted to double to fit the shared line format.
    line("source_outputs.count", k, static_cast<double>(output.source_outputs[k].count), meaning);
  }
}

}  // namespace ovira_tool
