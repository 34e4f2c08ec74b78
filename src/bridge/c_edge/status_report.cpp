/*
 * Implements report_status, copying one text with truncation into the output record's message
 * field and into the host's error buffer.
 */
#include "c_edge/status_report.hpp"

#include <algorithm>
#include <cstring>

namespace ovira_atdb_runtime {
namespace {

void copy_text(char* destination, std::uint64_t limit, std::string_view text) noexcept {
  // At most limit characters are copied and the NUL goes at index n, so destination needs limit +
  // 1 bytes. For example, limit 3 and "abcdef" give "abc".
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(text.size(), limit));
  if (n > 0) std::memcpy(destination, text.data(), n);
  destination[n] = '\0';
}

}  // namespace

void report_status(ovira_final_recompute_output_v1* output, char* error_text, std::uint64_t error_capacity,
                   std::string_view text) noexcept {
  if (output != nullptr && output->struct_size >= OVIRA_FINAL_RECOMPUTE_OUTPUT_SIZE) {
    copy_text(output->message, kMessageTextLimit, text);
  }
  // The capacity > 0 test keeps error_capacity - 1 from wrapping to a huge unsigned limit.
  if (error_text != nullptr && error_capacity > 0) copy_text(error_text, error_capacity - 1, text);
}

}  // namespace ovira_atdb_runtime
