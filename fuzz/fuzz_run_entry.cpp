// The run entry through the C interface with the stand-in solver: record
// sizes and ABI words, null records and arrays, array sizes and capacities,
// zone values and abundances come from the input. Every array the records
// point to is allocated with exactly the capacity the record states, so a
// write beyond a stated capacity is caught by AddressSanitizer.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ovira/final_recompute.h"
#include "ovira/host_buffers.hpp"

namespace {

// The example parameters: H, He, C, O and Fe active.
constexpr std::array<double, 26> kExampleAbundances{1.0, 0.1, 0, 0, 0, 3.7e-4, 0, 6.8e-4, 0, 0, 0, 0, 0,
                                                    0,   0,   0, 0, 0, 0,      0, 0,      0, 0, 0, 0, 2.5e-5};

// The example database when the build provides it, else a missing file.
const char* database_path(FuzzedDataProvider& input) {
  static const std::string example = OVIRA_FUZZ_EXAMPLE_DATABASE;
  static const std::string missing = "/nonexistent/atdb.fits";
  switch (input.ConsumeIntegralInRange<int>(0, 7)) {
    case 5:
      return nullptr;
    case 6:
      return "";
    case 7:
      return missing.c_str();
    default:
      return example.c_str();
  }
}

std::size_t pick_size(FuzzedDataProvider& input, std::size_t usual, std::size_t limit) {
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 2:
      return 0;
    case 3:
      return input.ConsumeIntegralInRange<std::size_t>(0, limit);
    default:
      return usual;
  }
}

double pick_value(FuzzedDataProvider& input, double usual) {
  return input.ConsumeIntegralInRange<int>(0, 3) == 3 ? input.ConsumeFloatingPoint<double>() : usual;
}

// A host array of exactly `size` doubles from malloc: even an empty one has a
// distinct non-null address, and AddressSanitizer reports any access beyond
// the size.
class Doubles {
 public:
  void assign(std::size_t size, double value) {
    memory_.reset(static_cast<double*>(std::malloc(size * sizeof(double))));
    size_ = size;
    for (std::size_t k = 0; k < size; ++k) memory_.get()[k] = value;
  }
  double* data() { return memory_.get(); }
  std::size_t size() const { return size_; }
  double& operator[](std::size_t k) { return memory_.get()[k]; }

 private:
  struct Free {
    void operator()(double* p) const { std::free(p); }
  };
  std::unique_ptr<double, Free> memory_;
  std::size_t size_ = 0;
};

// Host arrays of one call; they outlive the call.
struct HostArrays {
  Doubles abundances;
  Doubles radiation[3];
  Doubles workspaces[4];
  Doubles leveltemp;
  Doubles populations;
  Doubles sources[OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS];
  Doubles diagnostics;
};

// Null when the input says so, else the array's data.
template <typename T>
T* data_or_null(FuzzedDataProvider& input, Doubles& array) {
  if (input.ConsumeIntegralInRange<int>(0, 15) == 15) return nullptr;
  return reinterpret_cast<T*>(array.data());
}

void fill_input(FuzzedDataProvider& input, HostArrays& host, ovira_final_recompute_input_v1& in) {
  ovira_final_recompute_input_init_v1(&in);
  if (input.ConsumeIntegralInRange<int>(0, 15) == 15) in.struct_size = input.ConsumeIntegral<std::uint32_t>();
  if (input.ConsumeIntegralInRange<int>(0, 15) == 15) in.abi_version = input.ConsumeIntegral<std::uint32_t>();
  in.atdb_path = database_path(input);
  const double zone[6] = {2e4, 0.0, 1e4, 0.0, 0.0, 0.0};
  for (int k = 0; k < 6; ++k) in.zone_state[k] = pick_value(input, zone[k]);
  in.cfrac_value = pick_value(input, 0.4);
  in.vturbi_value = pick_value(input, 1.0);
  host.abundances.assign(pick_size(input, 26, 64), 0.0);
  for (std::size_t k = 0; k < host.abundances.size(); ++k) {
    const double usual = k < kExampleAbundances.size() ? kExampleAbundances[k] : 0.0;
    host.abundances[k] = input.ConsumeBool() ? pick_value(input, 1e-4) : usual;
  }
  in.abundances = data_or_null<const double>(input, host.abundances);
  in.abundance_count = host.abundances.size();
  const std::size_t points = pick_size(input, 64, 300);
  for (int k = 0; k < 3; ++k) {
    host.radiation[k].assign(points, 0.0);
    for (std::size_t j = 0; j < points; ++j) host.radiation[k][j] = 1.0 + 10.0 * static_cast<double>(j);
    in.radiation_arrays[k] = data_or_null<const void>(input, host.radiation[k]);
  }
  in.radiation_point_count = points;
  for (int k = 0; k < 3; ++k) in.line_tau[k] = input.ConsumeIntegralInRange<std::uint64_t>(0, 2);
  for (int k = 0; k < 4; ++k) {
    // A solver may use every global level number of the program: the host
    // floor holds the example's.
    host.workspaces[k].assign(ovira_atdb_runtime::HostBufferSizes{}.global_workspace, 0.0);
    in.global_level_workspaces[k] = data_or_null<void>(input, host.workspaces[k]);
  }
  host.leveltemp.assign(pick_size(input, 5000, 6000), 0.0);
  in.leveltemp_energy_workspace = data_or_null<void>(input, host.leveltemp);
  in.leveltemp_energy_capacity = host.leveltemp.size();
}

void fill_output(FuzzedDataProvider& input, HostArrays& host, ovira_final_recompute_output_v1& out) {
  ovira_final_recompute_output_init_v1(&out);
  if (input.ConsumeIntegralInRange<int>(0, 15) == 15) out.struct_size = input.ConsumeIntegral<std::uint32_t>();
  if (input.ConsumeIntegralInRange<int>(0, 15) == 15) out.abi_version = input.ConsumeIntegral<std::uint32_t>();
  host.populations.assign(pick_size(input, 4096, 5000), 0.0);
  out.populations = data_or_null<void>(input, host.populations);
  out.population_capacity = host.populations.size();
  for (std::size_t k = 0; k < OVIRA_FINAL_RECOMPUTE_SOURCE_OUTPUTS; ++k) {
    host.sources[k].assign(pick_size(input, 256, 600), 0.0);
    out.source_outputs[k].data = data_or_null<void>(input, host.sources[k]);
    out.source_outputs[k].capacity = host.sources[k].size();
  }
  host.diagnostics.assign(pick_size(input, 64, 300), 0.0);
  out.continuum_diagnostics = data_or_null<double>(input, host.diagnostics);
  out.continuum_diagnostic_capacity = host.diagnostics.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  HostArrays host;
  ovira_final_recompute_input_v1 in;
  ovira_final_recompute_output_v1 out;
  fill_input(input, host, in);
  fill_output(input, host, out);
  const bool null_input = input.ConsumeIntegralInRange<int>(0, 31) == 31;
  const bool null_output = input.ConsumeIntegralInRange<int>(0, 31) == 31;
  std::vector<char> error_text(600 - input.ConsumeIntegralInRange<std::size_t>(0, 600));
  char* error = error_text.empty() ? nullptr : error_text.data();
  const int status =
      ovira_final_recompute_run_v1(null_input ? nullptr : &in, null_output ? nullptr : &out, error, error_text.size());
  if (status != 0 && status != 1) __builtin_trap();
  // The environment is restored after every call.
  if (std::getenv("OVIRA_NATIVE_PRODUCTION") != nullptr || std::getenv("OVIRA_NATIVE_SOURCE_SEQUENCE") != nullptr) {
    __builtin_trap();
  }
  if (!null_output && out.message[sizeof out.message - 1] != '\0') __builtin_trap();
  if (!error_text.empty() && std::memchr(error_text.data(), '\0', error_text.size()) == nullptr) __builtin_trap();
  return 0;
}
