// The variables of a grid's results file (netCDF, CF conventions): name,
// dimensions, units and long name of every variable a grid writes, the index
// dimensions of the result fields with the field whose slot labels name
// their entries, and the coordinates of the population rows. Every writer of
// grid results reads these tables, in C++ directly or through
// ovira_final_recompute_grid_variables_v1 (ovira/program_contents.h).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ovira_atdb_runtime {

// The value of the global attribute "Conventions".
inline constexpr std::string_view kGridConventions = "CF-1.8";
// The dimension of one zone, in zones-table order.
inline constexpr std::string_view kZoneDimension = "zone";
// The dimension of the population rows.
inline constexpr std::string_view kRowDimension = "row";

// One variable over `zone` (and `dimension` when not empty). Units are
// UDUNITS texts; empty units: the value's meaning is the solver's own, so no
// units are claimed. `parameter` names the parameter-contract rule whose
// limits a zone input obeys ("" when none).
struct GridVariable {
  std::string_view name;
  std::string_view dimension;
  std::string_view units;
  std::string_view long_name;
  std::string_view parameter;
};

// An index dimension of a result field: `field` is the name under which the
// solver labels its slots, `size` its slot count.
struct GridIndexDimension {
  std::string_view name;
  std::string_view field;
  std::uint32_t size;
  std::string_view long_name;
};

// A coordinate along `row`: a member of a population row's label.
struct GridRowCoordinate {
  std::string_view name;
  std::string_view units;
  std::string_view long_name;
};

// Zone inputs first (a zones table's columns; temperature_k and density_cm3
// are required), then the results of each zone's run.
inline constexpr std::array<GridVariable, 13> kGridVariables{{
    {"temperature_k", "", "K", "gas temperature", ""},
    {"density_cm3", "", "cm-3", "gas density", ""},
    {"electron_fraction", "", "1", "initial electron fraction", "initial_electron_fraction"},
    {"cfrac", "", "1", "covering fraction", "cfrac"},
    {"vturbi", "", "km s-1", "turbulent velocity", "vturbi"},
    {"status", "", "", "status of the zone's run (0 success, 1 failure)", ""},
    {"message", "", "", "status text of the zone's run", ""},
    {"state_results", "state_index", "", "state results of the solver", ""},
    {"thermal_components", "thermal_index", "", "thermal components of the solver", ""},
    {"run_statistics", "statistic_index", "", "run statistics of the solver", ""},
    {"source_output_counts", "source_output", "1", "number of values the solver wrote into each source output", ""},
    {"population_count", "", "1", "number of populations the solver wrote", ""},
    {"continuum_diagnostic_count", "", "1", "number of continuum diagnostics the solver wrote", ""},
}};

// The count of leading zone inputs in kGridVariables.
inline constexpr std::size_t kGridZoneInputs = 5;

// Populations over (zone, row); their meaning is the solver's own.
inline constexpr GridVariable kGridPopulations{"populations", "row", "", "level population", ""};
// An abundance input's name and long name end in the element's atomic
// number ("abundance_8", "... of element Z=8").
inline constexpr GridVariable kGridAbundance{"abundance_", "", "1",
                                             "abundance by number relative to hydrogen of element Z=", ""};

inline constexpr std::array<GridIndexDimension, 4> kGridIndexDimensions{{
    {"state_index", "state_results", 9, "slot of state_results"},
    {"thermal_index", "thermal_components", 10, "slot of thermal_components"},
    {"statistic_index", "run_statistics", 6, "slot of run_statistics"},
    {"source_output", "source_outputs", 11, "source output buffer"},
}};

// The members of a population row's label, in label order (PopulationRow of
// the Python host; ovira_final_recompute_row_label_v1). "element_row" is the
// label's `row`, renamed beside the dimension `row`.
inline constexpr std::array<GridRowCoordinate, 7> kGridRowCoordinates{{
    {"z", "1", "atomic number"},
    {"element", "", "element symbol"},
    {"ion", "", "ion label in the database"},
    {"charge", "1", "ion charge (0 for the neutral atom)"},
    {"level", "", "level label in the database"},
    {"level_number", "1", "global level number (0: none)"},
    {"element_row", "1", "row inside the element (1-based)"},
}};

}  // namespace ovira_atdb_runtime
