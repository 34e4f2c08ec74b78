// The variables of a grid's netCDF results: name, index dimension, units
// and long name, read by the writer and the join.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ovira_tool {

// Follows the Climate and Forecast metadata conventions. The zone and row dimension names are
// shared by all the tables below.
inline constexpr std::string_view kGridConventions = "CF-1.8";
inline constexpr std::string_view kZoneDimension = "zone";
inline constexpr std::string_view kRowDimension = "row";

// An empty dimension means the variable has one value per zone. Each non-empty dimension in
// kGridVariables names an entry of kGridIndexDimensions. The parameter field is non-empty only for
// cfrac and vturbi.
struct GridVariable {
  std::string_view name;
  std::string_view dimension;
  std::string_view units;
  std::string_view long_name;
  std::string_view parameter;
};

// size is the fixed slot count of the dimension: 9, 10, 6 and 11 in the table below.
struct GridIndexDimension {
  std::string_view name;
  std::string_view field;
  std::uint32_t size;
  std::string_view long_name;
};

struct GridRowCoordinate {
  std::string_view name;
  std::string_view units;
  std::string_view long_name;
};

// The first five entries are the zone inputs counted by kGridZoneInputs. Units are CF strings
// where "1" means dimensionless and an empty string means none.
inline constexpr std::array<GridVariable, 13> kGridVariables{{
    {"temperature_k", "", "K", "gas temperature", ""},
    {"density_cm3", "", "cm-3", "gas density", ""},
    {"electron_fraction", "", "1", "initial electron fraction", ""},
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

// Counts the leading entries of kGridVariables, temperature_k through vturbi, that are zone
// inputs.
inline constexpr std::size_t kGridZoneInputs = 5;

inline constexpr GridVariable kGridPopulations{"populations", "row", "", "level population", ""};
// The name and long name both end where the atomic number goes, as in the abundance_<Z> columns.
inline constexpr GridVariable kGridAbundance{"abundance_", "", "1",
                                             "abundance by number relative to hydrogen of element Z=", ""};

inline constexpr std::array<GridIndexDimension, 4> kGridIndexDimensions{{
    {"state_index", "state_results", 9, "slot of state_results"},
    {"thermal_index", "thermal_components", 10, "slot of thermal_components"},
    {"statistic_index", "run_statistics", 6, "slot of run_statistics"},
    {"source_output", "source_outputs", 11, "source output buffer"},
}};

// These coordinates label the row dimension of populations, one entry per union row of the
// abundance sets.
inline constexpr std::array<GridRowCoordinate, 7> kGridRowCoordinates{{
    {"z", "1", "atomic number"},
    {"element", "", "element symbol"},
    {"ion", "", "ion label in the database"},
    {"charge", "1", "ion charge (0 for the neutral atom)"},
    {"level", "", "level label in the database"},
    {"level_number", "1", "global level number (0: none)"},
    {"element_row", "1", "row inside the element (1-based)"},
}};

}  // namespace ovira_tool
