// Arbitrary bytes as atdb.fits: the reader, the pointer table and the whole
// lowering with every element active. Every outcome is a program or a
// std::runtime_error, in bounded time and memory.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz_support.hpp"
#include "ovira/lowering.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path path = ovira_fuzz::scratch_path("atdb.fits");
  static const ovira_atdb_runtime::ProductionParameters params = ovira_fuzz::all_elements_active();
  ovira_fuzz::write_bytes(path, data, size);
  try {
    const ovira_atdb_runtime::ProgramStorage storage = ovira_atdb_runtime::lower_atdb_in_memory(path, params);
    (void)storage.bundle();
  } catch (const std::runtime_error&) {
  } catch (const std::exception& error) {
    ovira_fuzz::report_escaped(error);
  }
  return 0;
}
