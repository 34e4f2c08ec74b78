// Arbitrary bytes as atdb.fits: the reader, the pointer table and the whole
// lowering with every element active, then the survey of the file. Every
// outcome is a program (a survey) or a std::runtime_error, in bounded time
// and memory.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz_support.hpp"
#include "ovira/atdb_survey.hpp"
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
  try {
    (void)ovira_atdb_runtime::survey_atdb(path);
  } catch (const std::runtime_error&) {
  } catch (const std::exception& error) {
    ovira_fuzz::report_escaped(error);
  }
  return 0;
}
