// The unmangled entry points of ovira/program_image.h that save and open
// images. None lets an exception escape.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "c_edge/status_report.hpp"
#include "ovira/program_image.h"
#include "run/prepared_lowering.hpp"
#include "run/program_cache.hpp"

namespace {

// Reported when the body throws something that is not a std::exception.
constexpr char kUnknownFailureText[] = "unknown failure with a program image";

// Runs `body`, then reports `success` or the failure's text in error_text.
template <class Body>
int report(char* error_text, uint64_t error_capacity, const char* success, Body&& body) noexcept {
  // Forwarding keeps the lambda's value category; the shared helper supplies the try/catch and the
  // 0 or 1 result.
  return ovira_atdb_runtime::report_outcome(error_text, error_capacity, success, kUnknownFailureText,
                                            std::forward<Body>(body));
}

const char* checked_path(const char* path) {
  // Throwing inside the body makes a null or empty path come back as return 1 with this text in
  // error_text.
  if (path == nullptr || path[0] == '\0') throw std::runtime_error("missing program image path");
  return path;
}

}  // namespace

extern "C" {

OVIRA_API int ovira_final_recompute_save_program_v1(const ovira_final_recompute_program_v1* program,
                                                    const char* image_path, char* error_text, uint64_t error_capacity) {
  // On success error_text receives "saved".
  return report(error_text, error_capacity, "saved", [&] {
    if (program == nullptr) throw std::runtime_error("null prepared program");
    ovira_atdb_runtime::save_program(program->prepared, checked_path(image_path));
  });
}

OVIRA_API int ovira_final_recompute_open_program_v1(const char* image_path, ovira_final_recompute_program_v1** program,
                                                    char* error_text, uint64_t error_capacity) {
  // Cleared outside the body, so even a failed open leaves the caller's pointer null.
  if (program != nullptr) *program = nullptr;
  return report(error_text, error_capacity, "opened", [&] {
    // Throws rather than returning, so the message reaches error_text.
    if (program == nullptr) throw std::runtime_error("null final-recompute program");
    *program = ovira_atdb_runtime::open_program(checked_path(image_path)).release();
  });
}

OVIRA_API int32_t ovira_final_recompute_program_origin_v1(const ovira_final_recompute_program_v1* program, char* path,
                                                          uint64_t path_capacity, uint64_t* path_length,
                                                          double* abundances, uint64_t abundance_capacity,
                                                          uint64_t* abundance_count) {
  if (program == nullptr || path_length == nullptr || abundance_count == nullptr) return 1;
  const std::string& source = program->prepared.path();
  // path_capacity must exceed the length to leave room for the NUL: a 6-character path needs at
  // least 7 bytes. If the buffer is too small, nothing is written and the call returns 1.
  if (path != nullptr && path_capacity <= source.size()) return 1;
  const auto& given = program->prepared.abundances();
  // top is the key of the last abundance entry, clamped to at least 0. An empty set gives 0.
  const std::int32_t top = given.empty() ? 0 : std::max(given.rbegin()->first, 0);
  if (path != nullptr) std::memcpy(path, source.c_str(), source.size() + 1);
  *path_length = source.size();
  if (abundances != nullptr) {
    // Slots are indexed by z - 1. For example, entries for z = 1, 2 and 26 give top 26. With
    // capacity 10, the first 10 slots are zero-filled, z = 1 and 2 are set, z = 26 is skipped, and
    // abundance_count is still 26.
    const auto written = std::min<uint64_t>(abundance_capacity, static_cast<uint64_t>(top));
    std::fill_n(abundances, written, 0.0);
    for (const auto& [z, value] : given) {
      if (z >= 1 && static_cast<uint64_t>(z) <= written) abundances[z - 1] = value;
    }
  }
  *abundance_count = static_cast<uint64_t>(top);
  return 0;
}

}  // extern "C"
