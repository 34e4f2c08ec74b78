/*
 * Copies error text into a caller's buffer, truncated to fit and always NUL-terminated;
 * clear_error writes the empty text the same way.
 */
#include "error_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace ovira_local_zone_standin {

void write_error(char* error, std::size_t capacity, std::string_view text) noexcept {
  if (error == nullptr || capacity == 0) return;
  const std::size_t n = std::min(text.size(), capacity - 1);
  if (n > 0) std::memcpy(error, text.data(), n);
  error[n] = '\0';
}

void clear_error(char* error, std::size_t capacity) noexcept {
  write_error(error, capacity, {});
}

}  // namespace ovira_local_zone_standin
