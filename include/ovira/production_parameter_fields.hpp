// The fields of a production parameter record under the keys that list it
// (the tool's `params` listing, the record as JSON), in listing order. The
// abundances are not in the table: each listing writes them after it, one
// entry per element.
#pragma once

#include <tuple>

#include "ovira/named_field.hpp"
#include "ovira/production_parameters.hpp"

namespace ovira_atdb_runtime {

// The # operator stringizes member, so each key is the member's own spelling and cannot drift from
// it; renaming a member of ProductionParameters renames its key in the params listing and in the
// JSON at once.
#define OVIRA_PARAMETER_FIELD(member) named_field(#member, &ProductionParameters::member)

// A tuple rather than an array because each entry holds a member pointer of a different type
// (path, string, double or int32), and constexpr lets the whole table be built during constant
// evaluation.
constexpr auto production_parameter_fields() {
  // Thirty-eight entries in the record's declaration order, with physical_abundances the only
  // member left out; moving an entry moves that key in every listing that walks this table, while
  // the struct's own order stays fixed by the exported interface.
  return std::tuple{OVIRA_PARAMETER_FIELD(parameters_file),
                    OVIRA_PARAMETER_FIELD(parameters_text),
                    OVIRA_PARAMETER_FIELD(density),
                    OVIRA_PARAMETER_FIELD(runtime_density_cm3),
                    OVIRA_PARAMETER_FIELD(pressure),
                    OVIRA_PARAMETER_FIELD(temperature_k),
                    OVIRA_PARAMETER_FIELD(column),
                    OVIRA_PARAMETER_FIELD(rlogxi),
                    OVIRA_PARAMETER_FIELD(radius_cm),
                    OVIRA_PARAMETER_FIELD(cfrac),
                    OVIRA_PARAMETER_FIELD(emult),
                    OVIRA_PARAMETER_FIELD(taumax),
                    OVIRA_PARAMETER_FIELD(vturbi),
                    OVIRA_PARAMETER_FIELD(initial_electron_fraction),
                    OVIRA_PARAMETER_FIELD(xeemin),
                    OVIRA_PARAMETER_FIELD(rlrad38),
                    OVIRA_PARAMETER_FIELD(trad),
                    OVIRA_PARAMETER_FIELD(radexp),
                    OVIRA_PARAMETER_FIELD(lcpres),
                    OVIRA_PARAMETER_FIELD(spectun),
                    OVIRA_PARAMETER_FIELD(spectrum_file),
                    OVIRA_PARAMETER_FIELD(input_dir),
                    OVIRA_PARAMETER_FIELD(critf),
                    OVIRA_PARAMETER_FIELD(standalone_charge_tolerance),
                    OVIRA_PARAMETER_FIELD(standalone_thermal_tolerance),
                    OVIRA_PARAMETER_FIELD(ncn2),
                    OVIRA_PARAMETER_FIELD(nsteps),
                    OVIRA_PARAMETER_FIELD(npass),
                    OVIRA_PARAMETER_FIELD(niter),
                    OVIRA_PARAMETER_FIELD(niter_copy),
                    OVIRA_PARAMETER_FIELD(lwrite),
                    OVIRA_PARAMETER_FIELD(lprint),
                    OVIRA_PARAMETER_FIELD(lstep),
                    OVIRA_PARAMETER_FIELD(loopcontrol),
                    OVIRA_PARAMETER_FIELD(modelname),
                    OVIRA_PARAMETER_FIELD(abundtbl),
                    OVIRA_PARAMETER_FIELD(mode),
                    OVIRA_PARAMETER_FIELD(spectrum)};
}

#undef OVIRA_PARAMETER_FIELD

}  // namespace ovira_atdb_runtime
