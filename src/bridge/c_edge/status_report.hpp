// Delivery of the run entry's status text.
#pragma once

#include <cstdint>
#include <exception>
#include <string_view>

#include "ovira/final_recompute.h"

namespace ovira_atdb_runtime {

inline constexpr std::string_view kRunSuccessText = "native final zero-thickness fixed-state bridge complete";
inline constexpr std::size_t kMessageTextLimit = OVIRA_FINAL_RECOMPUTE_MESSAGE_SIZE - 1;

// Copies text into output->message (at most 511 characters and a NUL; bytes
// after the NUL keep their contents) and into error_text (at most
// error_capacity - 1 characters and a NUL). A null output, or one whose
// struct_size is below 1032 (its message field would lie past the record the
// host built), gets nothing: the text then reaches the host only through
// error_text. A null error_text or a capacity of 0 is left alone.
void report_status(ovira_final_recompute_output_v1* output, char* error_text, std::uint64_t error_capacity,
                   std::string_view text) noexcept;

// Runs `body`, then reports `success` through error_text, or the failure's
// text (`unknown` for what is no std::exception): 0 on success, 1 on a
// failure. Nothing escapes.
template <class Body>
int report_outcome(char* error_text, std::uint64_t error_capacity, std::string_view success,
                   std::string_view unknown, Body&& body) noexcept {
  try {
    body();
    report_status(nullptr, error_text, error_capacity, success);
    return 0;
  } catch (const std::exception& e) {
    report_status(nullptr, error_text, error_capacity, e.what());
  } catch (...) {
    report_status(nullptr, error_text, error_capacity, unknown);
  }
  return 1;
}

}  // namespace ovira_atdb_runtime
