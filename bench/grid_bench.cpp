// grid-bench: the cost of one zone with a prepared program against the plain
// run entry, and against the solver's own part of the run. A timing program,
// never a test: `make bench` builds and runs it.
//
//   grid-bench NAME=ATDB:ELEMENTS ... [--zones N] [--plain N] [--chunk N]
//
// ELEMENTS is "five" (H, He, C, O, Fe) or "all" (Z = 1 to 30). With --chunk,
// also the median over chunks of N consecutive zones of their mean wall and
// CPU time.
//
// The solver's part (context creation to the last result fetch) is timed by
// wrapping two solver entry points in this executable: the library's calls
// reach these definitions first, and they pass on to the solver's own.
#include <dlfcn.h>
#include <sys/resource.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "local_zone_interface/local_zone_interface.h"
#include "ovira/final_recompute.h"
#include "ovira/host_buffers.hpp"
#include "ovira/prepared_program.hpp"

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point g_context_start;
Clock::time_point g_last_fetch_end;

template <class Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int ovira_fixed_state_context_create_from_bundle_v1(const ovira_fixed_program_bundle_v1* bundle,
                                                    ovira_fixed_state_context** context, char* error, size_t capacity) {
  static const auto real = next_definition<decltype(&ovira_fixed_state_context_create_from_bundle_v1)>(__func__);
  g_context_start = Clock::now();
  return real(bundle, context, error, capacity);
}

int ovira_fixed_state_get_last_product_diagnostic_counts_v1(ovira_fixed_state_context* context,
                                                            ovira_fixed_state_product_diagnostic_counts_v1* counts,
                                                            char* error, size_t capacity) {
  static const auto real =
      next_definition<decltype(&ovira_fixed_state_get_last_product_diagnostic_counts_v1)>(__func__);
  const int status = real(context, counts, error, capacity);
  g_last_fetch_end = Clock::now();
  return status;
}

int ovira_fixed_state_get_last_continuum_product_diagnostics_v1(ovira_fixed_state_context* context,
                                                                ovira_fixed_continuum_product_diagnostic_v1* records,
                                                                size_t capacity, size_t* written, char* error,
                                                                size_t error_capacity) {
  static const auto real =
      next_definition<decltype(&ovira_fixed_state_get_last_continuum_product_diagnostics_v1)>(__func__);
  const int status = real(context, records, capacity, written, error, error_capacity);
  g_last_fetch_end = Clock::now();
  return status;
}

}  // extern "C"

namespace {

using ovira_atdb_runtime::HostBuffers;
using ovira_atdb_runtime::HostBufferSizes;

struct Host {
  std::string path;
  HostBuffers buffers;
  ovira_final_recompute_input_v1 input{};
  ovira_final_recompute_output_v1 output{};

  Host(std::string atdb, std::vector<double> values) : path(std::move(atdb)) {
    ovira_final_recompute_input_init_v1(&input);
    ovira_final_recompute_output_init_v1(&output);
    input.atdb_path = path.c_str();
    buffers.abundances = std::move(values);
    buffers.bind_input(input);
  }

  void size_from(const ovira_final_recompute_program_sizes_v1& sizes) {
    std::vector<double> abundances = std::move(buffers.abundances);
    buffers = HostBuffers(HostBufferSizes::for_program(sizes));
    buffers.abundances = std::move(abundances);
    buffers.bind_input(input);
    buffers.bind_output(output);
  }

  void set_zone(std::size_t k, std::size_t count) {
    input.zone_state[0] =
        5.0e3 * std::pow(40.0, static_cast<double>(k) / static_cast<double>(std::max<std::size_t>(count - 1, 1)));
    input.zone_state[1] = 1.0;
    input.zone_state[2] = 1.0e4;
  }
};

// CPU time of this thread: on a shared machine, what a zone costs without the
// time it waited for a core.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::vector<double> abundances_for(const std::string& elements) {
  if (elements == "all") return std::vector<double>(30, 1.0e-4);
  std::vector<double> values(26, 0.0);
  values[0] = 1.0;
  values[1] = 0.1;
  values[5] = 3.7e-4;
  values[7] = 6.8e-4;
  values[25] = 2.5e-5;
  return values;
}

// The median over consecutive chunks of `chunk` zones of a chunk's mean time:
// what a batch of that many zones costs per zone, one call per zone.
double chunk_median(const std::vector<double>& times, std::size_t chunk) {
  std::vector<double> means;
  for (std::size_t start = 0; chunk > 0 && start + chunk <= times.size(); start += chunk) {
    double sum = 0.0;
    for (std::size_t k = start; k < start + chunk; ++k) sum += times[k];
    means.push_back(sum / static_cast<double>(chunk));
  }
  return median(means);
}

int bench(const std::string& name, const std::string& atdb, const std::string& elements, std::size_t zones,
          std::size_t plain_zones, std::size_t chunk) {
  Host host(atdb, abundances_for(elements));
  const long peak_before = peak_kib();
  const auto prepare_start = Clock::now();
  const ovira_atdb_runtime::PreparedProgram program(host.input);
  const double prepare_seconds = seconds_since(prepare_start);
  const long peak_prepared = peak_kib();
  host.size_from(program.sizes());

  std::vector<double> prepared;
  std::vector<double> prepared_cpu;
  std::vector<double> solver;
  for (std::size_t k = 0; k < zones; ++k) {
    host.set_zone(k, zones);
    const double cpu_start = cpu_seconds();
    const auto start = Clock::now();
    if (program.run(host.input, host.output) != 0) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), host.output.message);
      return 1;
    }
    prepared.push_back(seconds_since(start));
    prepared_cpu.push_back(cpu_seconds() - cpu_start);
    solver.push_back(std::chrono::duration<double>(g_last_fetch_end - g_context_start).count());
  }
  const long peak_runs = peak_kib();
  std::vector<double> plain;
  for (std::size_t k = 0; k < plain_zones; ++k) {
    host.set_zone(k, plain_zones);
    const auto start = Clock::now();
    if (ovira_final_recompute_run_v1(&host.input, &host.output, nullptr, 0) != 0) return 1;
    plain.push_back(seconds_since(start));
  }
  const double p = median(prepared);
  const double s = median(solver);
  const double q = median(plain);
  std::printf(
      "%-10s %-4s %6zu rows  prepare %8.1f ms  plain %8.2f ms  prepared %7.3f ms  solver %7.3f ms  "
      "plain/prepared %7.1f x  prepared/solver %5.2f x  peak KiB: start %ld, prepared %ld, after %zu zones %ld\n",
      name.c_str(), elements.c_str(), program.row_labels().size(), prepare_seconds * 1e3, q * 1e3, p * 1e3, s * 1e3,
      q / p, p / s, peak_before, peak_prepared, zones, peak_runs);
  if (chunk > 0)
    std::printf("%-10s prepared per chunk of %zu zones: wall %7.3f ms, cpu %7.3f ms\n", name.c_str(), chunk,
                chunk_median(prepared, chunk) * 1e3, chunk_median(prepared_cpu, chunk) * 1e3);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t zones = 200;
  std::size_t plain_zones = 5;
  std::size_t chunk = 0;
  std::vector<std::string> cases;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--zones" && i + 1 < argc) {
      zones = std::stoul(argv[++i]);
    } else if (arg == "--plain" && i + 1 < argc) {
      plain_zones = std::stoul(argv[++i]);
    } else if (arg == "--chunk" && i + 1 < argc) {
      chunk = std::stoul(argv[++i]);
    } else {
      cases.push_back(arg);
    }
  }
  std::printf("medians per zone over %zu prepared and %zu plain runs; solver = context creation to last fetch\n", zones,
              plain_zones);
  for (const std::string& c : cases) {
    const auto eq = c.find('=');
    const auto colon = c.rfind(':');
    if (eq == std::string::npos || colon == std::string::npos || colon < eq) {
      std::fprintf(stderr, "usage: grid-bench NAME=ATDB:five|all ... [--zones N] [--plain N] [--chunk N]\n");
      return 2;
    }
    if (bench(c.substr(0, eq), c.substr(eq + 1, colon - eq - 1), c.substr(colon + 1), zones, plain_zones, chunk) != 0)
      return 1;
  }
  return 0;
}
