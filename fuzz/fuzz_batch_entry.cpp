// The batch entry through the C interface with the stand-in solver, on one
// program prepared from the example database: zone count and capacity,
// population stride, null columns, record headers and zone values come from
// the input. The buffers are the host's helper's, sized from the program.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ovira/final_recompute.h"
#include "ovira/final_recompute_batch.h"
#include "ovira/host_buffers.hpp"
#include "ovira/prepared_program.hpp"

namespace {

using ovira_atdb_runtime::BatchColumns;
using ovira_atdb_runtime::HostBuffers;
using ovira_atdb_runtime::HostBufferSizes;
using ovira_atdb_runtime::PreparedProgram;

// The example parameters: H, He, C, O and Fe active.
constexpr std::array<double, 26> kExampleAbundances{1.0, 0.1, 0, 0, 0, 3.7e-4, 0, 6.8e-4, 0, 0, 0, 0, 0,
                                                    0,   0,   0, 0, 0, 0,      0, 0,      0, 0, 0, 0, 2.5e-5};
// Upper bound on the zone count; every input column holds between 0 and this many values.
constexpr std::size_t kMaxZones = 6;

// The program, the template's buffers and the template itself, made once.
struct Host {
  // The input is bound twice. The first binding, with abundances only, lets PreparedProgram read
  // the database. Then the buffers are rebuilt at the program's sizes.
  Host() {
    ovira_final_recompute_input_init_v1(&input);
    input.atdb_path = path.c_str();
    buffers.abundances.assign(kExampleAbundances.begin(), kExampleAbundances.end());
    buffers.bind_input(input);
    program = std::make_unique<PreparedProgram>(input);
    // Assigning a new HostBuffers replaces the arrays bound earlier. The abundances and the
    // binding must therefore be redone, or input would point at the freed arrays.
    buffers = HostBuffers(HostBufferSizes::for_program(program->sizes()));
    buffers.abundances.assign(kExampleAbundances.begin(), kExampleAbundances.end());
    buffers.bind_input(input);
  }
  // path is declared before input, so it is set before the constructor body takes c_str(). input
  // keeps pointers into path and buffers for the life of the static Host.
  std::string path = OVIRA_FUZZ_EXAMPLE_DATABASE;
  HostBuffers buffers;
  ovira_final_recompute_input_v1 input{};
  std::unique_ptr<PreparedProgram> program;
};

double pick_value(FuzzedDataProvider& data, double usual) {
  return data.ConsumeIntegralInRange<int>(0, 3) == 3 ? data.ConsumeFloatingPoint<double>() : usual;
}

const double* column_or_null(FuzzedDataProvider& data, const std::vector<double>& column, bool required) {
  // A required column is null in 1 of 16 inputs, an optional one in 1 of 3.
  return data.ConsumeIntegralInRange<int>(0, required ? 15 : 2) == 0 ? nullptr : column.data();
}

void trap_unless(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static Host host;
  FuzzedDataProvider data(bytes, size);
  const std::size_t zones = data.ConsumeIntegralInRange<std::size_t>(0, kMaxZones);
  std::array<std::vector<double>, 5> columns;
  const std::array<double, 5> usual{2e4, 1e4, 1.0, 0.4, 1.0};
  for (std::size_t c = 0; c < columns.size(); ++c) {
    for (std::size_t k = 0; k < zones; ++k) columns[c].push_back(pick_value(data, usual[c]));
  }
  ovira_final_recompute_zone_table_v1 table;
  ovira_final_recompute_zone_table_init_v1(&table);
  // One table in 16 claims one zone more than the columns hold.
  table.zone_count = zones + (data.ConsumeIntegralInRange<int>(0, 15) == 15 ? 1 : 0);
  table.temperature_k = column_or_null(data, columns[0], true);
  table.density_cm3 = column_or_null(data, columns[1], true);
  table.electron_fraction = column_or_null(data, columns[2], false);
  table.cfrac = column_or_null(data, columns[3], false);
  table.vturbi = column_or_null(data, columns[4], false);
  if (data.ConsumeIntegralInRange<int>(0, 31) == 31) table.abi_version = data.ConsumeIntegral<std::uint32_t>();

  const std::size_t rows = host.program->sizes().population_capacity;
  // The stride is rows or rows - 1, plus 0 to 2. With rows = 100 it runs from 99 to 102. std::min
  // keeps rows = 0 from wrapping below zero.
  const std::size_t stride = rows - std::min<std::size_t>(rows, data.ConsumeIntegralInRange<std::size_t>(0, 1)) +
                             data.ConsumeIntegralInRange<std::size_t>(0, 2);
  // The columns hold `zones` rows: a table that claims one more is refused.
  BatchColumns out(zones, stride);
  // The statuses start at 7, so after a refused call the check below can show that no zone status
  // was written.
  std::fill(out.status.begin(), out.status.end(), 7);
  auto results = out.record();
  if (data.ConsumeIntegralInRange<int>(0, 31) == 31) results.struct_size = data.ConsumeIntegral<std::uint32_t>();
  ovira_final_recompute_input_v1 input = host.input;
  if (data.ConsumeIntegralInRange<int>(0, 31) == 31) input.struct_size = data.ConsumeIntegral<std::uint32_t>();

  // An error buffer of 0 to 256 bytes; a zero size is passed as a null pointer.
  std::vector<char> error(256 - data.ConsumeIntegralInRange<std::size_t>(0, 256));
  const int status = ovira_final_recompute_run_batch_v1(host.program->get(), &input, &table, &results,
                                                        error.empty() ? nullptr : error.data(), error.size());
  trap_unless(status == 0 || status == 1);
  trap_unless(std::getenv("OVIRA_NATIVE_PRODUCTION") == nullptr);
  trap_unless(error.empty() || std::memchr(error.data(), '\0', error.size()) != nullptr);
  if (status == 1) {
    // A refused batch (status 1) must leave every zone status untouched.
    trap_unless(std::all_of(out.status.begin(), out.status.end(), [](std::int32_t s) { return s == 7; }));
    return 0;
  }
  std::uint64_t failed = 0;
  for (std::size_t k = 0; k < zones; ++k) {
    trap_unless(out.status[k] == 0 || out.status[k] == 1);
    // Each zone's message occupies OVIRA_FINAL_RECOMPUTE_MESSAGE_SIZE bytes, and its last byte
    // must be a terminating NUL.
    trap_unless(out.messages[(k + 1) * OVIRA_FINAL_RECOMPUTE_MESSAGE_SIZE - 1] == '\0');
    failed += out.status[k] == 1;
  }
  // The reported failure count must equal the number of zones whose status is 1.
  trap_unless(failed == results.failed_zones);
  return 0;
}
