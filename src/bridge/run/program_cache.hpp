// Saving and opening programs, and the program cache: a directory of images
// named by what the program is made from, so that a program is lowered once
// for every process that sees the directory.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ovira/final_recompute.h"
#include "run/prepared_lowering.hpp"

namespace ovira_atdb_runtime {

// The environment variable that names the cache directory of
// ovira_final_recompute_prepare_v1.
inline constexpr char kProgramCacheVariable[] = "OVIRA_PROGRAM_CACHE";

// A prepared program and the status text of its preparation.
struct Prepared {
  std::unique_ptr<ovira_final_recompute_program_v1> program;
  std::string text = "prepared";
};

// The directory of kProgramCacheVariable; nothing when unset or empty.
std::optional<std::string> cache_directory_from_environment();

// Lowers `input`, or with a cache directory finds its image there (lowering
// and writing it when there is none, or none that opens), then opens the
// image: the program returned maps the cache entry. A cache that cannot be
// written leaves the lowered program and says so in the text.
Prepared prepare_program(const ovira_final_recompute_input_v1& input, const std::optional<std::string>& cache);

// Writes the program's image to `path`; throws std::runtime_error.
void save_program(const PreparedLowering& prepared, const std::string& path);

// Opens the image at `path`; the program is tied to a database by its first
// run. Throws std::runtime_error.
std::unique_ptr<ovira_final_recompute_program_v1> open_program(const std::string& path);

}  // namespace ovira_atdb_runtime
