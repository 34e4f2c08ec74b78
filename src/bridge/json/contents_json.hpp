// The JSON texts the contents entry points hand to a host: a parameters
// record, a database survey, the layout of the dump's arrays, and copies of
// the program's plain arrays.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ovira/atdb_survey.hpp"
#include "ovira/production_parameters.hpp"
#include "ovira/program_storage.hpp"

namespace ovira_atdb_runtime {

std::string parameters_json(const ProductionParameters& parameters);

std::string survey_json(const AtdbSurvey& survey);

// Built once from the dump's field table; see
// ovira_final_recompute_program_layout_v1.
const std::string& program_layout_json();

// Built once from ovira/grid_variables.hpp and the parameter contract; see
// ovira_final_recompute_grid_variables_v1 and _parameter_rules_v1.
const std::string& grid_variables_json();
const std::string& parameter_rules_json();

// The bytes of the copyable array `name` of the storage; throws
// std::runtime_error naming an unknown or non-copyable array.
std::string_view program_array_bytes(const ProgramStorage& storage, std::string_view name);

}  // namespace ovira_atdb_runtime
