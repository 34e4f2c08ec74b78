// The host side of zone runs as the tool makes them: the parameters file,
// records and buffers sized from a prepared program, and the warning for an
// output that filled its buffer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ovira/final_recompute.h"
#include "ovira/prepared_program.hpp"
#include "ovira/production_parameters.hpp"
#include "ovira/radiation_grid.h"

namespace ovira_tool {

inline constexpr std::size_t kRadiationPoints = OVIRA_RADIATION_POINTS;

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

// Buffer lengths in entries: the program's, above floors a host keeps
// anyway (the leveltemp workspace needs 5000, the diagnostics one entry per
// radiation point).
struct BufferSizes {
  std::size_t global_workspace = std::size_t{1} << 16;
  std::size_t leveltemp = 8192;
  std::size_t populations = 1;
  std::size_t source_output = 1;
  std::size_t continuum_diagnostics = kRadiationPoints;
};

BufferSizes sizes_for(const ovira_final_recompute_program_sizes_v1& program);

// Every buffer a host owns for one zone; the leveltemp workspace persists
// between the zones one HostBuffers runs.
struct HostBuffers {
  explicit HostBuffers(const BufferSizes& sizes);

  std::vector<double> energy_grid;
  std::vector<double> flux;
  std::vector<double> emission;
  std::vector<std::vector<double>> global_levels;
  std::vector<double> leveltemp;
  std::vector<double> populations;
  std::vector<std::vector<double>> source_outputs;
  std::vector<double> continuum_diagnostics;
  std::vector<double> abundances;
};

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

// The source outputs whose count reached their buffer's capacity: the solver
// may have had more to write than the buffer holds.
std::vector<std::size_t> full_source_outputs(const ovira_final_recompute_output_v1& output);

// One warning line on stderr per full source output.
void warn_full_outputs(const std::vector<std::size_t>& full, std::size_t capacity);

}  // namespace ovira_tool
