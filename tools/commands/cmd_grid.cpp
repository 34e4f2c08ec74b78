// ovira-atdb grid: many zones on one database, lowered once per abundance
// set (or mapped from a program image) and run in batch calls; with --shard,
// one slice of the zones for one task of a job array.
#include <algorithm>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "database_choice.hpp"
#include "grid_output.hpp"
#include "grid_results.hpp"
#include "ovira/final_recompute.h"
#include "ovira/final_recompute_batch.h"
#include "ovira/host_buffers.hpp"
#include "ovira/program_image.h"
#include "ovira/prepared_program.hpp"
#include "option_checks.hpp"
#include "params_report.hpp"
#include "progress.hpp"
#include "thread_option.hpp"
#include "tool_output.hpp"
#include "zone_host.hpp"
#include "zone_table.hpp"

namespace ovira_tool {
namespace {

// More threads than this never help: the solver part of every zone takes
// one process-wide lock.
constexpr int kMaxJobs = 64;
// Zones of one batch call; a block (the zones run between two writes) has
// at most one batch per job, and few enough zones that the populations it
// holds stay small.
constexpr std::size_t kBatchZones = 64;
// This is 64 MiB (67108864 bytes) of kept populations per block. For example, 1000 populations per
// zone at 8 bytes allows 8388 zones before ZoneRunner's clamp.
constexpr std::size_t kBlockPopulationBytes = std::size_t{64} << 20;

// Settings of one grid run. Empty program and cache strings mean neither is used. An empty shard
// means the whole zone table. shard_base is 0 or 1.
struct GridOptions {
  std::string atdb;
  std::string params;
  std::string zones;
  std::string out;
  std::string program;
  std::string cache;
  int jobs = 1;
  std::string shard;
  int shard_base = 0;
  bool quiet = false;
  bool strict = false;
  int threads = 0;
};

// One abundance vector of the zones (element Z at index Z - 1, no trailing
// zeros) and its program.
struct AbundanceSet {
  std::vector<double> abundances;
  // Empty until prepare_sets opens an image or lowers the set.
  std::optional<ovira_atdb_runtime::PreparedProgram> program;
};

// The sets of the shard's zones in order of first appearance, and the set
// of each of those zones.
struct AbundanceSets {
  std::vector<AbundanceSet> sets;
  // Maps a zone's index in the full table to its position in sets.
  std::map<std::size_t, std::size_t> set_of_zone;
};

// Starts from the parameters' vector and overrides each abundance_<Z> column with the row's value,
// growing the vector to reach index Z - 1, so each Z must be at least 1. For example, base {H, He}
// with abundance_26 = 1e-5 grows to 26 entries. Setting abundance_26 to 0 trims back to the base,
// so that zone shares the base set.
std::vector<double> zone_abundances(const std::vector<double>& base, const ZoneTable& table, const ZoneRow& row) {
  std::vector<double> vector = base;
  for (std::size_t k = 0; k < table.abundance_z.size(); ++k) {
    const auto z = static_cast<std::size_t>(table.abundance_z[k]);
    if (vector.size() < z) vector.resize(z, 0.0);
    vector[z - 1] = row.abundances[k];
  }
  while (!vector.empty() && vector.back() == 0.0) vector.pop_back();
  return vector;
}

// Takes every count-th zone starting at index. For example, index 2 and count 4 over 10 zones
// gives 2 and 6.
std::vector<std::size_t> shard_zones(const Shard& shard, std::size_t zones) {
  std::vector<std::size_t> indices;
  for (std::size_t k = shard.index; k < zones; k += shard.count) indices.push_back(k);
  return indices;
}

AbundanceSets abundance_sets(const std::vector<double>& base, const ZoneTable& table,
                             const std::vector<std::size_t>& zones) {
  AbundanceSets result;
  // Vectors are compared by exact double equality. A new vector gets the next set number, so sets
  // are numbered in order of first appearance.
  std::map<std::vector<double>, std::size_t> known;
  for (const std::size_t zone : zones) {
    auto vector = zone_abundances(base, table, table.rows[zone]);
    const auto [place, added] = known.try_emplace(vector, result.sets.size());
    if (added) result.sets.push_back({std::move(vector), std::nullopt});
    result.set_of_zone[zone] = place->second;
  }
  return result;
}

// The abundance vector an image was prepared for, without trailing zeros.
std::vector<double> image_abundances(const ovira_atdb_runtime::PreparedProgram& program) {
  std::uint64_t path_length = 0;
  std::uint64_t count = 0;
  (void)ovira_final_recompute_program_origin_v1(program.get(), nullptr, 0, &path_length, nullptr, 0, &count);
  std::vector<double> abundances(static_cast<std::size_t>(count));
  (void)ovira_final_recompute_program_origin_v1(program.get(), nullptr, 0, &path_length, abundances.data(),
                                                abundances.size(), &count);
  while (!abundances.empty() && abundances.back() == 0.0) abundances.pop_back();
  return abundances;
}

// An image serves a grid whose zones all have the abundances it was
// prepared for.
void check_image_abundances(const std::string& image, const ovira_atdb_runtime::PreparedProgram& program,
                            const AbundanceSets& sets) {
  const auto prepared = image_abundances(program);
  for (const auto& set : sets.sets) {
    // Every set must equal the image's vector exactly. Since the sets are distinct, passing this
    // check leaves a single set.
    if (set.abundances == prepared) continue;
    throw std::runtime_error("--program " + image +
                             ": the image was prepared for other abundances than the parameters file and zones give; "
                             "prepare it with the same parameters (and no abundance_<Z> columns)");
  }
}

// The program of each set: lowered (through the program cache when
// `cache` is not empty), or the image `image` for a grid of its one set.
void prepare_sets(const std::string& atdb, int threads, const std::string& cache, const std::string& image,
                  AbundanceSets& sets) {
  if (!image.empty()) {
    auto program = ovira_atdb_runtime::PreparedProgram::open(image);
    check_image_abundances(image, program, sets);
    // After the check, the front set is the only set, and it takes the image.
    sets.sets.front().program.emplace(std::move(program));
    return;
  }
  ::setenv("OVIRA_THREADS", std::to_string(std::max(threads, 1)).c_str(), 1);
  for (auto& set : sets.sets) {
    ovira_final_recompute_input_v1 input;
    ovira_final_recompute_input_init_v1(&input);
    input.atdb_path = atdb.c_str();
    input.abundances = set.abundances.data();
    input.abundance_count = set.abundances.size();
    // input points into set.abundances, which stays alive through this constructor. The program is
    // found in or added to the cache when cache is not empty.
    set.program.emplace(input, cache);
  }
}

// Buffers that fit every set's program.
HostBufferSizes common_sizes(const AbundanceSets& sets) {
  // Takes the maximum of each size over all sets, so one buffer set per job serves every set's
  // program.
  HostBufferSizes sizes;
  for (const auto& set : sets.sets) {
    const HostBufferSizes own = HostBufferSizes::for_program(set.program->sizes());
    sizes.global_workspace = std::max(sizes.global_workspace, own.global_workspace);
    sizes.leveltemp = std::max(sizes.leveltemp, own.leveltemp);
    sizes.populations = std::max(sizes.populations, own.populations);
    sizes.source_output = std::max(sizes.source_output, own.source_output);
    sizes.continuum_diagnostics = std::max(sizes.continuum_diagnostics, own.continuum_diagnostics);
  }
  return sizes;
}

ZoneInputs inputs_of(const ZoneRow& row, const ZoneInputs& defaults) {
  ZoneInputs zone = defaults;
  // The order of these pointers must match kZoneColumns. A column absent from the row keeps the
  // parameters' default.
  double* fields[] = {&zone.temperature_k, &zone.density_cm3, &zone.electron_fraction, &zone.cfrac, &zone.vturbi};
  for (std::size_t k = 0; k < kZoneColumns.size(); ++k) {
    if (row.values[k]) *fields[k] = *row.values[k];
  }
  return zone;
}

// Consecutive zones of a block that share an abundance set: one batch call.
struct Chunk {
  // A half-open range [begin, end) of positions in the block.
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Splits greedily at each change of abundance set and after most zones. For example, sets
// [0,0,0,1,1] with most 2 give [0,2), [2,3) and [3,5).
std::vector<Chunk> chunks_of(const std::vector<ZoneOutcome>& block, std::size_t most) {
  std::vector<Chunk> chunks;
  for (std::size_t k = 0; k < block.size();) {
    std::size_t end = k + 1;
    while (end < block.size() && end - k < most && block[end].abundance_set == block[k].abundance_set) ++end;
    chunks.push_back({k, end});
    k = end;
  }
  return chunks;
}

// One job's buffers: the workspaces of its template record and the result
// columns of its batches.
struct JobBuffers {
  // The columns hold zones result rows, each with room for the largest population count.
  JobBuffers(const HostBufferSizes& sizes, std::size_t zones) : host(sizes), columns(zones, sizes.populations) {}
  HostBuffers host;
  ovira_atdb_runtime::BatchColumns columns;
};

// The zone table of a chunk: its inputs as columns.
struct ChunkTable {
  // table points into the member vectors. It is valid only while this object lives in place, since
  // a copy would still point at the original.
  explicit ChunkTable(const std::vector<ZoneOutcome>& block, Chunk chunk) {
    for (std::size_t k = chunk.begin; k < chunk.end; ++k) {
      const ZoneInputs& zone = block[k].inputs;
      temperature.push_back(zone.temperature_k);
      density.push_back(zone.density_cm3);
      electron_fraction.push_back(zone.electron_fraction);
      cfrac.push_back(zone.cfrac);
      vturbi.push_back(zone.vturbi);
    }
    (void)ovira_final_recompute_zone_table_init_v1(&table);
    table.zone_count = temperature.size();
    table.temperature_k = temperature.data();
    table.density_cm3 = density.data();
    table.electron_fraction = electron_fraction.data();
    table.cfrac = cfrac.data();
    table.vturbi = vturbi.data();
  }
  std::vector<double> temperature, density, electron_fraction, cfrac, vturbi;
  ovira_final_recompute_zone_table_v1 table{};
};

// Zone k of the batch columns into its outcome.
void take_zone(const ovira_atdb_runtime::BatchColumns& columns, std::size_t k, std::size_t source_capacity,
               bool keep_populations, ZoneOutcome& outcome) {
  // Status and message are always taken. Results are copied only for a zone that succeeded.
  outcome.status = columns.status[k];
  outcome.message = std::string(columns.message(k));
  if (outcome.status != 0) return;
  auto& o = outcome.output;
  // Each fixed-width result column holds zone k's values at offset k times the column's width.
  std::copy_n(&columns.state_results[k * OVIRA_FINAL_RECOMPUTE_STATE_RESULTS], OVIRA_FINAL_RECOMPUTE_STATE_RESULTS,
              o.state_results);
  std::copy_n(&columns.thermal_components[k * OVIRA_FINAL_RECOMPUTE_THERMAL_COMPONENTS],
              OVIRA_FINAL_RECOMPUTE_THERMAL_COMPONENTS, o.thermal_components);
  std::copy_n(&columns.run_statistics[k * OVIRA_FINAL_RECOMPUTE_RUN_STATISTICS], OVIRA_FINAL_RECOMPUTE_RUN_STATISTICS,
              o.run_statistics);
  for (std::size_t s = 0; s < OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS; ++s) {
    o.source_outputs[s].count = columns.source_output_counts[k * OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS + s];
    // A source output whose count reached the capacity is noted, so the run can warn about it
    // after all zones.
    if (o.source_outputs[s].count >= source_capacity) outcome.full_outputs.push_back(s);
  }
  o.population_count = columns.population_counts[k];
  o.continuum_diagnostic_count = columns.continuum_diagnostic_counts[k];
  if (keep_populations) {
    // Populations sit at stride-sized rows. The copy stops at the stride even if the reported
    // count is larger.
    const auto first = columns.populations.begin() + static_cast<std::ptrdiff_t>(k * columns.stride);
    const auto count = std::min<std::size_t>(o.population_count, columns.stride);
    outcome.populations.assign(first, first + static_cast<std::ptrdiff_t>(count));
  }
}

// The input record of a batch of `set` on the job's buffers.
ovira_final_recompute_input_v1 batch_template(const AbundanceSet& set, const std::string& atdb, JobBuffers& buffers) {
  // The set's abundances are copied into this job's host buffers, and bind_input points the input
  // at those buffers. The input is therefore tied to the job's buffers and is only valid until
  // they change.
  buffers.host.abundances = set.abundances;
  ovira_final_recompute_input_v1 input;
  ovira_final_recompute_input_init_v1(&input);
  input.atdb_path = atdb.c_str();
  buffers.host.bind_input(input);
  return input;
}

// One batch call for the chunk's zones; a refused call fails each zone with
// the call's text.
void run_chunk(const AbundanceSet& set, const std::string& atdb, bool keep_populations, JobBuffers& buffers,
               std::vector<ZoneOutcome>& block, Chunk chunk) {
  const ChunkTable zones(block, chunk);
  const ovira_final_recompute_input_v1 input = batch_template(set, atdb, buffers);
  auto results = buffers.columns.record();
  std::string error;
  // A nonzero return fails every zone of the chunk with status 1 and the library's error text.
  if (set.program->run_batch(input, zones.table, results, &error) != 0) {
    for (std::size_t k = chunk.begin; k < chunk.end; ++k) {
      block[k].status = 1;
      block[k].message = error;
    }
    return;
  }
  // The capacity is at least 1. A zero capacity would otherwise mark every source as full, since
  // any count is >= 0.
  const std::size_t capacity = std::max<std::size_t>(1, set.program->sizes().source_output_capacity);
  for (std::size_t k = chunk.begin; k < chunk.end; ++k) {
    // Result rows are numbered from the chunk's start, while outcomes are indexed by block
    // position.
    take_zone(buffers.columns, k - chunk.begin, capacity, keep_populations, block[k]);
  }
}

// The memory one job holds while it runs a batch: its host buffers and
// result columns, and the library's output buffers of the batch.
std::uintmax_t job_bytes(const HostBufferSizes& sizes) {
  constexpr std::size_t kSources = OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS;
  // This counts doubles: three radiation arrays, four global workspaces, the level, population,
  // source and diagnostic buffers.
  const std::size_t host = 3 * OVIRA_RADIATION_POINTS + 4 * sizes.global_workspace + sizes.leveltemp +
                           sizes.populations + kSources * sizes.source_output + sizes.continuum_diagnostics;
  // Per batch zone, the result columns hold populations, the fixed-width results, one count per
  // source and three more values.
  const std::size_t columns =
      kBatchZones * (sizes.populations + OVIRA_FINAL_RECOMPUTE_STATE_RESULTS +
                     OVIRA_FINAL_RECOMPUTE_THERMAL_COMPONENTS + OVIRA_FINAL_RECOMPUTE_RUN_STATISTICS + kSources + 3);
  const std::size_t library = kSources * sizes.source_output + sizes.continuum_diagnostics;
  // Doubles are converted to bytes, and each batch zone adds a fixed-size message.
  return sizeof(double) * (host + columns + library) + kBatchZones * OVIRA_FINAL_RECOMPUTE_MESSAGE_SIZE;
}

// --jobs bounded by the memory the process may use, with a note when that
// lowers it.
int jobs_for_memory(int jobs, const AbundanceSets& sets) {
  const std::uintmax_t each = job_bytes(common_sizes(sets));
  const auto available = usable_memory(read_process_figures());
  const int fit = jobs_that_fit(jobs, each, available);
  if (fit < jobs) {
    std::fprintf(stderr,
                 "ovira-atdb: note: running %d jobs, not %d: each job holds about %ju MB and the process may use "
                 "%ju MB\n",
                 fit, jobs, (each >> 20) + 1, *available >> 20);
  }
  return fit;
}

// Runs the zones of a grid block by block, each block in batch calls on
// `jobs` threads with buffers of their own, and hands each block to the
// writer in zone order.
class ZoneRunner {
 public:
  // Keeps references to sets and atdb, so both must outlive the runner. Each job gets its own
  // buffers sized for every set.
  ZoneRunner(const AbundanceSets& sets, const std::string& atdb, int jobs, bool keep_populations)
      : sets_(sets), atdb_(atdb), keep_populations_(keep_populations) {
    const HostBufferSizes sizes = common_sizes(sets);
    for (int j = 0; j < jobs; ++j) buffers_.emplace_back(std::make_unique<JobBuffers>(sizes, kBatchZones));
    source_capacity_ = sizes.source_output;
    const std::size_t per_zone = keep_populations ? sizes.populations * sizeof(double) : 0;
    const std::size_t by_memory =
        per_zone == 0 ? std::numeric_limits<std::size_t>::max() : kBlockPopulationBytes / per_zone;
    // With populations kept, for example 2000 doubles (16000 bytes) per zone gives 4194 zones,
    // which 4 jobs clamp to 256. Without populations, the block is 64 times the job count.
    block_ = std::clamp<std::size_t>(by_memory, static_cast<std::size_t>(jobs),
                                     kBatchZones * static_cast<std::size_t>(jobs));
  }

  // Refuses the grid before its first zone when a set's program cannot run
  // on the database (an image prepared from another one): a batch of no
  // zones checks it once, with the text every zone would get.
  void check_database() {
    const double unused = 0.0;
    for (const auto& set : sets_.sets) {
      ovira_final_recompute_zone_table_v1 none;
      (void)ovira_final_recompute_zone_table_init_v1(&none);
      none.temperature_k = &unused;
      none.density_cm3 = &unused;
      // Uses the first job's buffers before any job runs. The first set that fails throws the
      // library's text.
      const ovira_final_recompute_input_v1 input = batch_template(set, atdb_, *buffers_.front());
      auto results = buffers_.front()->columns.record();
      std::string error;
      if (set.program->run_batch(input, none, results, &error) != 0) throw std::runtime_error(error);
    }
  }

  std::size_t block_size() const { return block_; }
  std::size_t source_capacity() const { return source_capacity_; }

  // The calling thread is one of the jobs and draws the progress line.
  void run(std::vector<ZoneOutcome>& block, Progress& progress, std::size_t done_before, std::size_t total) {
    const std::size_t jobs = buffers_.size();
    // Spreads the block over the jobs, with at most 64 zones per chunk. For example, 100 zones on
    // 4 jobs gives 25 zones per chunk, and 1000 zones gives 64.
    const std::size_t most = std::clamp<std::size_t>((block.size() + jobs - 1) / jobs, 1, kBatchZones);
    const std::vector<Chunk> chunks = chunks_of(block, most);
    // A shared counter hands out chunk indices. Each thread takes next++ until the chunks run out,
    // and the chunks write disjoint outcomes.
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    const auto work = [&](JobBuffers& buffers, bool report) {
      for (std::size_t k = next++; k < chunks.size(); k = next++) {
        const Chunk chunk = chunks[k];
        run_chunk(sets_.sets[block[chunk.begin].abundance_set], atdb_, keep_populations_, buffers, block, chunk);
        done += chunk.end - chunk.begin;
        // Only the calling thread updates the progress line, with the number of zones finished in
        // this block and earlier blocks.
        if (report) progress.update(static_cast<std::int64_t>(done_before + done), static_cast<std::int64_t>(total));
      }
    };
    std::vector<std::jthread> helpers;
    // Helpers use buffers 1 and up, and the caller uses buffers 0. The jthreads join when run
    // returns, so the block is complete by then.
    for (std::size_t j = 1; j < jobs; ++j) helpers.emplace_back(work, std::ref(*buffers_[j]), false);
    work(*buffers_[0], true);
  }

 private:
  const AbundanceSets& sets_;
  const std::string& atdb_;
  bool keep_populations_;
  std::vector<std::unique_ptr<JobBuffers>> buffers_;
  std::size_t source_capacity_ = 1;
  std::size_t block_ = 1;
};

// full_outputs holds each source output index that reached capacity in any zone.
struct GridTally {
  std::size_t zones = 0;
  std::size_t failed = 0;
  std::set<std::size_t> full_outputs;
};

GridTally run_blocks(const ZoneTable& table, const AbundanceSets& sets, const std::vector<std::size_t>& zones,
                     const ZoneInputs& defaults, ZoneRunner& runner, ResultWriter& writer, Progress& progress) {
  GridTally tally;
  std::vector<ZoneOutcome> block;
  // The block vector is reused. assign resets every outcome, and zones[k] is an index into the
  // full table.
  for (std::size_t start = 0; start < zones.size(); start += runner.block_size()) {
    const std::size_t end = std::min(zones.size(), start + runner.block_size());
    block.assign(end - start, ZoneOutcome{});
    for (std::size_t k = start; k < end; ++k) {
      ZoneOutcome& outcome = block[k - start];
      outcome.zone = zones[k];
      outcome.inputs = inputs_of(table.rows[zones[k]], defaults);
      outcome.abundance_set = sets.set_of_zone.at(zones[k]);
    }
    runner.run(block, progress, start, zones.size());
    // Blocks go to the writer in order, so results arrive in zone order. The tally is taken
    // afterwards.
    writer.write(block);
    for (const auto& z : block) {
      tally.failed += z.status != 0;
      tally.full_outputs.insert(z.full_outputs.begin(), z.full_outputs.end());
    }
  }
  tally.zones = zones.size();
  return tally;
}

// The line a grid leaves on the terminal once its results are in place.
std::string grid_summary(const GridTally& tally, std::chrono::steady_clock::time_point started,
                         const std::string& where) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char time[32];
  // Elapsed wall time with one decimal place.
  std::snprintf(time, sizeof time, "%.1f s", seconds);
  return std::to_string(tally.zones) + " zones done, " + std::to_string(tally.failed) + " failed in " + time +
         "; results in " + where;
}

// The identity of a population row: every member of its label.
std::string row_key(const ovira_final_recompute_row_label_v1& label) {
  // Fields are joined with the 0x1F byte, so neighbouring fields cannot run together unless a
  // label itself holds that byte.
  return std::to_string(label.z) + '\x1f' + label.element + '\x1f' + label.ion_label + '\x1f' +
         std::to_string(label.charge) + '\x1f' + label.level_label + '\x1f' + std::to_string(label.level_number) +
         '\x1f' + std::to_string(label.row);
}

// Sets are in order of their first zone already.
PopulationRows population_rows(const AbundanceSets& sets, const std::vector<std::size_t>& zones) {
  std::vector<std::size_t> first_zone(sets.sets.size(), 0);
  // Walking the zones backwards leaves each set's earliest zone. For example, zones [4,7,9] in
  // sets [0,1,0] give first_zone [4,7].
  for (auto zone = zones.rbegin(); zone != zones.rend(); ++zone) first_zone[sets.set_of_zone.at(*zone)] = *zone;
  PopulationRows rows;
  std::map<std::string, std::size_t> known;
  for (std::size_t s = 0; s < sets.sets.size(); ++s) {
    auto& columns = rows.columns.emplace_back();
    for (const auto& label : sets.sets[s].program->row_labels()) {
      // Labels are merged across sets by their full key, in order of first appearance. columns[s]
      // maps set s's rows to these shared indices, and first_zone records the zone of the set that
      // introduced each label.
      const auto [place, added] = known.try_emplace(row_key(label), rows.labels.size());
      if (added) {
        rows.labels.push_back(label);
        rows.first_zone.push_back(first_zone[s]);
      }
      columns.push_back(place->second);
    }
  }
  return rows;
}

bool is_netcdf(const std::string& out) {
  // Only the exact extension ".nc" selects netCDF, so ".NC" writes CSV.
  return std::filesystem::path(out).extension() == ".nc";
}

std::unique_ptr<ResultWriter> result_writer(GridOutput& output, const GridDescription& grid,
                                            const PopulationRows& rows, std::size_t zones) {
  // netCDF goes to the output's temporary path. Standard output and every other name get CSV.
  if (!output.to_stdout() && is_netcdf(output.target())) {
    return netcdf_result_writer(output.temporary_path(), grid, rows, zones);
  }
  return csv_result_writer(output.stream(), grid);
}

int run_grid(const GridOptions& options, const Shard& shard) {
  const auto started = std::chrono::steady_clock::now();
  try {
    // The order matters. The shard is checked against the zone count, and the output is set up
    // before any lowering. The writer finishes before commit, so --out is replaced only by
    // complete results.
    warn_about_parameters(options.params, options.strict);
    const auto params = load_parameters(options.params);
    const std::string atdb = choose_database(options.atdb, params).string();
    const ZoneTable table = read_zone_table(options.zones);
    check_shard_count(shard, table.rows.size(), options.zones);
    std::vector<NamedInput> inputs{{"zones file", options.zones}, {"parameters file", options.params},
                                   {"database", atdb}};
    if (!options.program.empty()) inputs.emplace_back("program image", options.program);
    GridOutput output(options.out, inputs);
    GridDescription grid{&table, options.zones, shard, !options.shard.empty(), {}};
    grid.identity = grid_identity(options.zones, options.params, atdb);
    const std::vector<std::size_t> zones = shard_zones(shard, table.rows.size());
    AbundanceSets sets = abundance_sets(abundance_vector(params), table, zones);
    prepare_sets(atdb, command_threads(options.threads, atdb), options.cache, options.program, sets);
    const PopulationRows rows = population_rows(sets, zones);
    const auto writer = result_writer(output, grid, rows, zones.size());
    // --jobs is clamped to 1 through 64, then lowered further if the job buffers would not fit in
    // memory.
    ZoneRunner runner(sets, atdb, jobs_for_memory(std::clamp(options.jobs, 1, kMaxJobs), sets),
                      writer->wants_populations());
    // Runs once before the progress line, so a mismatched image fails the grid before any zone.
    runner.check_database();
    Progress progress(options.quiet, "zones");
    const GridTally tally = run_blocks(table, sets, zones, zone_inputs(params), runner, *writer, progress);
    const std::string where = output.to_stdout() ? "standard output" : options.out;
    const auto count = static_cast<std::int64_t>(zones.size());
    progress.update(count, count, "writing " + where);
    writer->finish();
    output.commit();
    progress.finish(grid_summary(tally, started, where));
    warn_full_outputs({tally.full_outputs.begin(), tally.full_outputs.end()}, runner.source_capacity());
    // Failed zones still get their results committed. The status is 1, the same status as an
    // exception.
    if (tally.failed == 0) return finish_stdout(0);
    report_error(std::to_string(tally.failed) + " of " + std::to_string(tally.zones) + " zones failed; " +
                 options.out + " holds their status and message");
    return finish_stdout(1);
  } catch (const std::exception& e) {
    report_error(e.what());
    return finish_stdout(1);
  }
}

// The --shard of the options, or a usage error on stderr.
std::optional<Shard> chosen_shard(const GridOptions& options) {
  // Without --shard, the default Shard is used. A parse failure prints usage, and the callback
  // then sets exit status 2.
  if (options.shard.empty()) return Shard{};
  if (auto shard = parse_shard(options.shard, options.shard_base)) return shard;
  // For example, with base 1, "3/16" fits the range 1 <= I < 17, while "0/16" does not.
  std::fprintf(stderr, "ovira-atdb: --shard %s: expected I/N with %d <= I < N + %d (see --help)\n",
               options.shard.c_str(), options.shard_base, options.shard_base);
  return std::nullopt;
}

}  // namespace

void add_grid_command(CLI::App& app, int& exit_code) {
  // The options live in a shared_ptr owned by the callback. The help text ends with the database
  // search rules.
  auto options = std::make_shared<GridOptions>();
  auto* cmd = app.add_subcommand(
      "grid",
      "Run many zones on one database, lowered once per abundance set. The zones file\n"
      "is CSV with a header line: temperature_k and density_cm3, optionally\n"
      "electron_fraction, cfrac and vturbi (else the parameters file's) and\n"
      "abundance_<Z> columns (element Z's abundance for that zone). The results (CSV,\n"
      "one row per zone in zone order: its 0-based index, the inputs, status, message\n"
      "and the scalar results) replace --out only when complete; --out - writes them\n"
      "to standard output. --out R.nc writes netCDF-4 as the Python grid runner does,\n"
      "with the populations. Exit status 1 when any zone failed (the file still holds\n"
      "every zone). For a Slurm job array (--array=1-16), with the shard count written\n"
      "out so that one task submitted again (sbatch --array=3) still runs its shard:\n"
      "  --shard $SLURM_ARRAY_TASK_ID/16 --shard-base 1 --out part-$SLURM_ARRAY_TASK_ID.csv\n"
      "(with --array=0-15 leave out --shard-base 1), then join the parts:\n"
      "  ovira-atdb grid-join part-*.csv --out results.csv\n" +
          database_search_help());
  cmd->add_option("atdb", options->atdb, "atdb.fits to use (default: the search below)");
  cmd->add_option("--params", options->params, "parameters file (abundances and the zone defaults)")->required();
  cmd->add_option("--zones", options->zones, "zones file (CSV)")->required();
  cmd->add_option("--out", options->out, "results file (CSV), or - for standard output")->required();
  cmd->add_option("--jobs", options->jobs,
                  "threads running zones, 1 to " + std::to_string(kMaxJobs) +
                      " (the solver part runs one zone at a time); fewer when their buffers would not fit in "
                      "memory")
      ->check(whole_number_check(1, kMaxJobs));
  cmd->add_option("--shard", options->shard,
                  "I/N: run only the zones whose 0-based index modulo N is I - B (B <= I < N + B, B from "
                  "--shard-base); the part then names its shard and grid for grid-join");
  cmd->add_option("--shard-base", options->shard_base, "B: 0 (default) or 1 for 1-based job arrays")
      ->check(CLI::IsMember({0, 1}));
  cmd->add_option("--program", options->program,
                  "program image (ovira-atdb prepare) to run instead of lowering; its abundances must be the "
                  "zones'")
      ->check(CLI::ExistingFile);
  cmd->add_option("--cache", options->cache,
                  "program cache directory: find each abundance set's program there, or lower it and add it");
  add_threads_option(cmd, options->threads);
  cmd->add_flag("-q,--quiet", options->quiet, "no progress line");
  add_strict_option(cmd, options->strict);
  cmd->callback([options, &exit_code] {
    const auto shard = chosen_shard(*options);
    // A shard that fails to parse gives usage status 2 without running anything.
    exit_code = shard ? run_grid(*options, *shard) : 2;
  });
}

}  // namespace ovira_tool
