// The host side of zone runs as the tool makes them: the parameters file,
// records pointed at the buffers of a prepared program, and the warning for an
// output that filled its buffer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ovira/final_recompute.h"
#include "ovira/host_buffers.hpp"
#include "ovira/prepared_program.hpp"
#include "ovira/production_parameters.hpp"

namespace ovira_tool {

// Reads a parameters file; failures other than the open failure (which
// names the file already) are prefixed with the path.
ovira_atdb_runtime::ProductionParameters load_parameters(const std::string& path);

// The abundance vector of the input record: element Z at index Z - 1.
std::vector<double> abundance_vector(const ovira_atdb_runtime::ProductionParameters& params);

// Prepares `atdb` for the parameters' abundances, lowering with `threads`
// threads, through the program cache in `cache_directory` when it is not
// empty. Throws std::runtime_error with the library's text.
ovira_atdb_runtime::PreparedProgram prepare_program(const std::string& atdb,
                                                    const ovira_atdb_runtime::ProductionParameters& params, int threads,
                                                    const std::string& cache_directory = {});

using ovira_atdb_runtime::full_source_outputs;
using ovira_atdb_runtime::HostBuffers;
using ovira_atdb_runtime::HostBufferSizes;

// The zone_state and scalar inputs of one zone.
struct ZoneInputs {
  double temperature_k = 0.0;
  double electron_fraction = 1.0;
  double density_cm3 = 0.0;
  double cfrac = 0.0;
  double vturbi = 1.0;
};

ZoneInputs zone_inputs(const ovira_atdb_runtime::ProductionParameters& params);

// Initialises both records and points them at the buffers; `atdb` and the
// buffers must outlive the records' use.
void fill_records(const ZoneInputs& zone, const std::string& atdb, HostBuffers& buffers,
                  ovira_final_recompute_input_v1& input, ovira_final_recompute_output_v1& output);

// One warning line on stderr per full source output.
void warn_full_outputs(const std::vector<std::size_t>& full, std::size_t capacity);

}  // namespace ovira_tool
