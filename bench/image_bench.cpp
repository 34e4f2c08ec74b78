// image-bench: program images against preparing. A timing program, never a
// test: `make bench` builds and runs it (bench/image_memory.sh drives the
// worker mode).
//
//   image-bench compare ATDB IMAGE [--rounds N]
//       prepares ATDB for all 30 elements, saves IMAGE, then times N rounds
//       of preparing and of opening the image (interleaved), and the first
//       run of an opened image (which hashes the database once).
//   image-bench worker IMAGE ZONES
//       opens IMAGE, runs ZONES zones, prints "ready" and waits for its
//       standard input to close: a process whose memory a script measures.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ovira/final_recompute.h"
#include "ovira/prepared_program.hpp"
#include "ovira/program_image.h"

namespace {

using Clock = std::chrono::steady_clock;
using ovira_atdb_runtime::PreparedProgram;

// kPoints is the length of every radiation array and the smallest continuum capacity; kAllElements
// is the number of abundances a host passes.
constexpr std::size_t kPoints = 200;
constexpr std::size_t kAllElements = 30;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds of the process (user and system): on a shared machine a
// steadier measure than wall time.
double cpu_seconds() {
  // RUSAGE_SELF counts every thread of the process, at microsecond resolution.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall and CPU seconds of one call.
struct Timing {
  double wall = 0.0;
  double cpu = 0.0;
};

template <class Call>
Timing timed(Call&& call) {
  // The wall clock is read before the CPU time and read again after it, so each measure brackets
  // the call.
  const auto start = Clock::now();
  const double cpu = cpu_seconds();
  call();
  return {seconds_since(start), cpu_seconds() - cpu};
}

// calloc'd so that only the pages a run writes are resident, as a C host's.
struct Freed {
  // Matches the calloc in zeros, since a buffer from calloc must be released with free.
  void operator()(void* p) const noexcept { std::free(p); }
};
using Buffer = std::unique_ptr<double[], Freed>;

Buffer zeros(std::size_t n) {
  // Asking for at least one element keeps a zero-size request from returning null and being taken
  // for a failed allocation.
  Buffer buffer(static_cast<double*>(std::calloc(std::max<std::size_t>(n, 1), sizeof(double))));
  if (!buffer) throw std::bad_alloc();
  return buffer;
}

// A host's records and buffers for one program's runs.
struct Host {
  std::string path;
  std::vector<double> abundances = std::vector<double>(kAllElements, 1e-4);
  std::array<Buffer, 3> radiation{zeros(kPoints), zeros(kPoints), zeros(kPoints)};
  std::array<Buffer, 4> workspaces;
  Buffer leveltemp;
  Buffer populations;
  std::array<Buffer, OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS> sources;
  Buffer continuum;
  ovira_final_recompute_input_v1 input{};
  ovira_final_recompute_output_v1 output{};

  // input and output point into this Host's own members, so a Host must outlive any run that uses
  // them. With all-zero sizes, as compare passes, the floors still apply: 65536 doubles per
  // workspace, 8192 leveltemp slots, one population and kPoints continuum slots.
  Host(std::string atdb, const ovira_final_recompute_program_sizes_v1& sizes) : path(std::move(atdb)) {
    ovira_final_recompute_input_init_v1(&input);
    ovira_final_recompute_output_init_v1(&output);
    input.atdb_path = path.c_str();
    input.abundances = abundances.data();
    input.abundance_count = abundances.size();
    for (std::size_t k = 0; k < kPoints; ++k) {
      // The first array grows geometrically from 0.1 at k = 0 to 0.1 × 2e5 = 20000 at k = 199. The
      // second is 1e10 over it, falling from 1e11 to 500000. The third stays zero.
      radiation[0][k] = 0.1 * std::pow(2.0e5, static_cast<double>(k) / (kPoints - 1));
      radiation[1][k] = 1.0e10 / radiation[0][k];
    }
    for (std::size_t k = 0; k < 3; ++k) input.radiation_arrays[k] = radiation[k].get();
    input.radiation_point_count = kPoints;
    const std::size_t global = std::max<std::size_t>(sizes.global_level_workspace_size, 1 << 16);
    for (std::size_t k = 0; k < 4; ++k) {
      workspaces[k] = zeros(global);
      input.global_level_workspaces[k] = workspaces[k].get();
    }
    input.leveltemp_energy_capacity = std::max<std::size_t>(sizes.leveltemp_level_count, 8192);
    leveltemp = zeros(input.leveltemp_energy_capacity);
    input.leveltemp_energy_workspace = leveltemp.get();
    output.population_capacity = std::max<std::size_t>(sizes.population_capacity, 1);
    populations = zeros(output.population_capacity);
    output.populations = populations.get();
    for (std::size_t k = 0; k < sources.size(); ++k) {
      sources[k] = zeros(sizes.source_output_capacity);
      output.source_outputs[k].data = sources[k].get();
      output.source_outputs[k].capacity = sizes.source_output_capacity;
    }
    output.continuum_diagnostic_capacity = std::max<std::size_t>(sizes.continuum_count, kPoints);
    continuum = zeros(output.continuum_diagnostic_capacity);
    output.continuum_diagnostics = continuum.get();
  }

  void run(const PreparedProgram& program, std::size_t zone) {
    // Zone 3 sets 5030 in the first state slot. The third slot is fixed at 1000, and the second
    // keeps whatever the init call left.
    input.zone_state[0] = 5.0e3 + 10.0 * static_cast<double>(zone);
    input.zone_state[2] = 1.0e3;
    std::string error;
    if (program.run(input, output, &error) != 0) throw std::runtime_error(error);
  }
};

// The first call, with no buffer, only learns the length. The second fills a buffer one longer,
// leaving room for the terminator. resize then drops that extra char.
std::string origin_path(const PreparedProgram& program) {
  std::uint64_t length = 0;
  std::uint64_t count = 0;
  (void)ovira_final_recompute_program_origin_v1(program.get(), nullptr, 0, &length, nullptr, 0, &count);
  std::string path(length + 1, '\0');
  if (ovira_final_recompute_program_origin_v1(program.get(), path.data(), path.size(), &length, nullptr, 0, &count) !=
      0) {
    throw std::runtime_error("program origin query failed");
  }
  path.resize(length);
  return path;
}

// Takes the upper middle for an even count and needs a non-empty list, which rounds of at least 1
// guarantee.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int compare(const std::string& atdb, const std::string& image, int rounds) {
  // Preparing reads only input, so the host is built without program sizes.
  Host host(atdb, {});
  std::vector<double> prepare_wall, prepare_cpu, open_wall, open_cpu;
  for (int round = 0; round < rounds; ++round) {
    std::unique_ptr<PreparedProgram> prepared;
    const Timing prepare = timed([&] { prepared = std::make_unique<PreparedProgram>(host.input); });
    if (round == 0) {
      // The image is saved once, from the first round's program. Resetting the prepared program
      // before opening keeps the two from being resident together.
      const Timing save = timed([&] { prepared->save(image); });
      std::printf("save: %.3f s wall, %.3f s CPU\n", save.wall, save.cpu);
    }
    prepared.reset();
    std::unique_ptr<PreparedProgram> opened;
    const Timing open = timed([&] { opened = std::make_unique<PreparedProgram>(PreparedProgram::open(image)); });
    prepare_wall.push_back(prepare.wall), prepare_cpu.push_back(prepare.cpu);
    open_wall.push_back(open.wall), open_cpu.push_back(open.cpu);
    std::printf("round %d: prepare %.3f s wall, %.3f s CPU; open %.4f s wall, %.4f s CPU\n", round + 1, prepare.wall,
                prepare.cpu, open.wall, open.cpu);
  }
  const PreparedProgram opened = PreparedProgram::open(image);
  // The run host is sized from the opened program's sizes so its buffers hold a full run.
  Host run_host(atdb, opened.sizes());
  const Timing first = timed([&] { run_host.run(opened, 0); });
  const Timing later = timed([&] { run_host.run(opened, 1); });
  std::printf(
      "first run of an opened image %.3f s wall, %.3f s CPU (database hash included); a later run %.3f s, %.3f s\n",
      first.wall, first.cpu, later.wall, later.cpu);
  std::printf("open / prepare (medians): %.4f wall, %.4f CPU (target <= 0.02)\n",
              median(open_wall) / median(prepare_wall), median(open_cpu) / median(prepare_cpu));
  // The first run's extra CPU over a later run stands for the database hash. With open 0.01 s,
  // first 0.5 s, later 0.1 s and prepare 20 s, this prints (0.01 + 0.4) / 20 = 0.0205.
  std::printf("open + the first run's database hash / prepare: %.4f CPU\n",
              (median(open_cpu) + first.cpu - later.cpu) / median(prepare_cpu));
  return 0;
}

// The database path comes from the image's recorded origin, not the command line. Reading stdin
// until end of file keeps the process alive, with its memory in place, until the driving script
// closes the pipe.
int worker(const std::string& image, std::size_t zones) {
  const PreparedProgram program = PreparedProgram::open(image);
  Host host(origin_path(program), program.sizes());
  for (std::size_t zone = 0; zone < zones; ++zone) host.run(program, zone);
  std::printf("ready\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "compare") {
      // --rounds is recognised only as the fourth argument, with its value fifth. Otherwise two
      // rounds are run, and any count below 1 is raised to 1. A non-numeric count or zone number
      // throws and exits with 1.
      const int rounds = args.size() >= 5 && args[3] == "--rounds" ? std::stoi(args[4]) : 2;
      return compare(args[1], args[2], std::max(rounds, 1));
    }
    if (args.size() == 3 && args[0] == "worker") return worker(args[1], std::stoul(args[2]));
    std::fprintf(stderr, "usage: image-bench compare ATDB IMAGE [--rounds N] | image-bench worker IMAGE ZONES\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "image-bench: %s\n", e.what());
    return 1;
  }
}
