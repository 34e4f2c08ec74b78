// The parameters-file reader on arbitrary text, given as a file the way users
// give it. Every outcome is a record or a std::runtime_error.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz_support.hpp"
#include "ovira/production_parameters.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path path = ovira_fuzz::scratch_path("params.json");
  ovira_fuzz::write_bytes(path, data, size);
  try {
    const auto params = ovira_atdb_runtime::read_production_parameters(path);
    for (const auto& [z, abundance] : params.physical_abundances) {
      if (z < 1 || z > 30 || !(abundance > 0.0)) __builtin_trap();
    }
  } catch (const std::runtime_error&) {
  } catch (const std::exception& error) {
    ovira_fuzz::report_escaped(error);
  }
  return 0;
}
