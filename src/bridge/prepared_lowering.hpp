// A database lowered once for one abundance vector, and the checks that tie
// each later run to the file and the abundances it was lowered from.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ovira/final_recompute.h"
#include "ovira/program_storage.hpp"

namespace ovira_atdb_runtime {

// What identifies one state of a file on disk.
struct FileIdentity {
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

class PreparedLowering {
 public:
  // Lowers the database of the input record for its positive finite
  // abundances. Throws std::runtime_error with the lowering's message.
  explicit PreparedLowering(const ovira_final_recompute_input_v1& input);

  // Throws std::runtime_error naming what differs when the input's path or
  // abundances are not those of the program, or when the file changed.
  void check_matches(const ovira_final_recompute_input_v1& input) const;

  const ProgramStorage& program() const noexcept { return program_; }
  ovira_final_recompute_program_sizes_v1 sizes() const noexcept;
  ovira_final_recompute_row_label_v1 row_label(std::size_t row) const noexcept;

 private:
  std::string path_;
  std::map<std::int32_t, double> abundances_;
  FileIdentity identity_;
  ProgramStorage program_;
};

}  // namespace ovira_atdb_runtime

// The opaque handle of the C interface is the program itself.
struct ovira_final_recompute_program_v1 {
  explicit ovira_final_recompute_program_v1(const ovira_final_recompute_input_v1& input) : prepared(input) {}
  ovira_atdb_runtime::PreparedLowering prepared;
};
