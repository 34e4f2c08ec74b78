// The 1024-byte error buffer contract of the solver calls.
#pragma once

#include <cstddef>
#include <string_view>

namespace ovira_local_zone_standin __attribute__((visibility("hidden"))) {

  // Stores at most capacity - 1 characters of text and a NUL; a null buffer or
  // a capacity of 0 is left alone.
  void write_error(char* error, std::size_t capacity, std::string_view text) noexcept;

  // Success: an empty text (when the buffer can hold one).
  void clear_error(char* error, std::size_t capacity) noexcept;

}  // namespace )
