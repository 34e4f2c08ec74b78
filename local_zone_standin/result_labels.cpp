// What the stand-in's zone computation (zone_computation.cpp) puts in each
// slot of the result fields, as the tool and the Python host print it.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "ovira/final_recompute.h"
#include "standin_controls.h"

namespace {

// Sized by the result-field macros. A list shorter than its macro leaves null trailing slots,
// which the lookup returns as null, and a longer list fails to compile.
constexpr std::array<const char*, OVIRA_FINAL_RECOMPUTE_STATE_RESULTS> kStateResults{
    "gas temperature [K] (zone_state[0])",
    "gas density [cm^-3] (zone_state[2])",
    "electron density [cm^-3]: density x sum of abundance x mean row charge",
    "active elements",
    "compact rows",
    "active program records",
    "mean excitation energy [eV], abundance-weighted",
    "sum of the active abundances",
    "kT [eV]"};
constexpr std::array<const char*, OVIRA_FINAL_RECOMPUTE_THERMAL_COMPONENTS> kThermalComponents{
    "placeholder 1.42e-27 sqrt(T) n^2 x 1.0", "placeholder 1.42e-27 sqrt(T) n^2 x 1.1",
    "placeholder 1.42e-27 sqrt(T) n^2 x 1.4", "placeholder 1.42e-27 sqrt(T) n^2 x 1.5",
    "placeholder 1.42e-27 sqrt(T) n^2 x 1.8", "placeholder 1.42e-27 sqrt(T) n^2 x 1.9",
    "placeholder 1.42e-27 sqrt(T) n^2 x 2.2", "placeholder 1.42e-27 sqrt(T) n^2 x 2.3",
    "placeholder 1.42e-27 sqrt(T) n^2 x 2.4", "placeholder 1.42e-27 sqrt(T) n^2 x 2.5"};
constexpr std::array<const char*, OVIRA_FINAL_RECOMPUTE_RUN_STATISTICS> kRunStatistics{
    "active elements",
    "compact rows",
    "program records",
    "active program records",
    "active records with a line",
    "active records with a continuum"};
// Shared by every source output slot that a run leaves unwritten.
constexpr const char* kUnwritten = "not written (count 0)";
constexpr std::array<const char*, OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS> kSourceOutputs{
    "per element: partition function sum g exp(-(E - Emin)/kT)",
    "energy [eV] of each active line record",
    "energy [eV] of each active continuum record",
    kUnwritten,
    kUnwritten,
    kUnwritten,
    kUnwritten,
    kUnwritten,
    kUnwritten,
    kUnwritten,
    kUnwritten};

// labels views one of the arrays above without copying it; index positions match the result slots.
struct LabelledField {
  std::string_view name;
  std::span<const char* const> labels;
};

// Looked up by a linear scan on name.
constexpr std::array<LabelledField, 4> kFields{{{"state_results", kStateResults},
                                                {"thermal_components", kThermalComponents},
                                                {"run_statistics", kRunStatistics},
                                                {"source_outputs", kSourceOutputs}}};

}  // namespace

// field is compared by content through string_view. An unknown field and an index past the array
// both give null; for example, ("run_statistics", 6) is null.
extern "C" const char* ovira_standin_result_label(const char* field, uint32_t index) {
  if (field == nullptr) return nullptr;
  for (const LabelledField& entry : kFields) {
    if (entry.name == field) return index < entry.labels.size() ? entry.labels[index] : nullptr;
  }
  return nullptr;
}
