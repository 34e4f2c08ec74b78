/*
 * Gives ProductionParameters its defaulted destructor, defined out of line here.
 */
#include "ovira/production_parameters.hpp"

namespace ovira_atdb_runtime {

ProductionParameters::~ProductionParameters() = default;

}  // namespace ovira_atdb_runtime
