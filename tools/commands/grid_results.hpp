// What `ovira-atdb grid` computes for each zone, and the writers that put
// the zones' rows into a results file in zone order, block by block.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "grid_fingerprint.hpp"
#include "grid_shard.hpp"
#include "ovira/final_recompute.h"
#include "zone_host.hpp"
#include "zone_table.hpp"

namespace ovira_tool {

// One zone's run: its inputs and what the run gave.
struct ZoneOutcome {
  std::size_t zone = 0;  // 0-based index in the zones file
  ZoneInputs inputs;
  std::size_t abundance_set = 0;
  int status = 1;
  std::string message;
  ovira_final_recompute_output_v1 output{};
  std::vector<std::size_t> full_outputs;
  std::vector<double> populations;  // kept only for writers that ask for them
};

// The grid's description a writer needs before its first row.
struct GridDescription {
  const ZoneTable* zones = nullptr;
  std::string zones_file;
  Shard shard;
  bool part = false;  // a shard of a job array: the file names its shard and grid
  GridIdentity identity;
};

class ResultWriter {
 public:
  virtual ~ResultWriter() = default;
  // Whether ZoneOutcome::populations must be filled.
  virtual bool wants_populations() const = 0;
  // The next zones of the shard, in zone order.
  virtual void write(const std::vector<ZoneOutcome>& block) = 0;
  // After the last block; the file is then complete.
  virtual void finish() = 0;
};

// The population rows of a grid's zones: the union of the abundance sets'
// rows, sets in order of their first zone, and where each set's rows go.
struct PopulationRows {
  std::vector<ovira_final_recompute_row_label_v1> labels;
  // The zone whose set brought each row first (the join orders by it).
  std::vector<std::size_t> first_zone;
  // Per abundance set, the union row of each of its rows.
  std::vector<std::vector<std::size_t>> columns;
};

// netCDF-4 as the Python grid runner writes it: the zone inputs, status,
// message, the result fields and populations (zone x row) with the rows'
// labels as coordinates; a part also names its shard and its rows' first
// zones (row_first_zone) and ends in a checksum line after the netCDF bytes.
// Writes `path` (the output's temporary file).
std::unique_ptr<ResultWriter> netcdf_result_writer(const std::filesystem::path& path, const GridDescription& grid,
                                                   const PopulationRows& rows, std::size_t zones);

// CSV: a part line first (parts only), then the header and one row per zone:
// its 0-based index, the inputs (abundance_<Z> columns after vturbi),
// status, message and the scalar results (empty for a failed zone); a part
// ends in its checksum line.
std::unique_ptr<ResultWriter> csv_result_writer(std::ostream& out, const GridDescription& grid);

}  // namespace ovira_tool
