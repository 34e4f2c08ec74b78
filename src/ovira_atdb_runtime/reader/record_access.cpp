/*
 * Gives checked access to a record's payload. header() validates the record number and restores
 * released headers. Each view method then slices the real, integer or char cache with
 * payload_span, using the header's count and its 1-based pointer. The copying accessors build
 * owned vectors and strings from those views, while a view points into the cache itself.
 * local_level reads the second-to-last integer of a level record.
 */
#include <stdexcept>
#include <string>

#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {

namespace {

// The only bounds check of payload reads: `count` elements from the 1-based
// `pointer` must lie inside the cache. Overflow-safe for any header values.
template <typename T>
std::span<const T> payload_span(const std::vector<T>& cache, std::int32_t count, std::int64_t pointer,
                                const char* table, int record) {
  // A zero or negative count gives an empty span before the pointer is examined, so an empty
  // payload may carry any pointer value.
  if (count <= 0) {
    return {};
  }
  // The message is built only when a check fails.
  const auto context = [&] { return std::string("read ATDB ") + table + " record " + std::to_string(record); };
  if (pointer <= 0) {
    throw std::runtime_error(context() + ": invalid packed-vector pointer");
  }
  // Pointer 1 is cache index 0; since pointer is positive here, the subtraction cannot go below
  // zero.
  const auto begin = static_cast<std::uint64_t>(pointer - 1);
  const std::uint64_t size = cache.size();
  // Comparing size - begin with count avoids adding to begin. With size 10, pointer 9 (begin 8)
  // and count 3, 10 - 8 = 2 < 3 throws. Testing begin > size first keeps the subtraction from
  // wrapping.
  if (begin > size || size - begin < static_cast<std::uint64_t>(count)) {
    throw std::runtime_error(context() + ": cached packed-vector span exceeds payload");
  }
  return std::span<const T>(cache.data() + begin, static_cast<std::size_t>(count));
}

}  // namespace

const AtdbRecordHeader& AtdbReader::header(int record) const {
  // Records index headers_ directly, so slot 0 is never returned and the last valid record is
  // headers_.size() - 1.
  if (record < 1 || static_cast<std::size_t>(record) >= headers_.size()) {
    throw std::runtime_error("ATDB record outside range");
  }
  // Whenever the record lies below released_before_, restore_released runs before the lookup.
  if (record < released_before_) {
    // Only a reader that is not const can have released anything.
    const_cast<AtdbReader*>(this)->restore_released();
  }
  return headers_[static_cast<std::size_t>(record)];
}

std::span<const double> AtdbReader::reals_view(int record) const {
  const AtdbRecordHeader& h = header(record);
  return payload_span(real_cache_, h.real_count, h.real_pointer, "REALS", record);
}

std::span<const std::int64_t> AtdbReader::ints_view(int record) const {
  const AtdbRecordHeader& h = header(record);
  return payload_span(integer_cache_, h.integer_count, h.integer_pointer, "INTEGERS", record);
}

std::string_view AtdbReader::chars_view(int record) const {
  const AtdbRecordHeader& h = header(record);
  const std::span<const char> span = payload_span(char_cache_, h.char_count, h.char_pointer, "CHARS", record);
  return std::string_view(span.data(), span.size());
}

std::vector<double> AtdbReader::reals(int record) const {
  const std::span<const double> view = reals_view(record);
  return std::vector<double>(view.begin(), view.end());
}

std::vector<std::int64_t> AtdbReader::ints(int record) const {
  const std::span<const std::int64_t> view = ints_view(record);
  return std::vector<std::int64_t>(view.begin(), view.end());
}

std::string AtdbReader::chars(int record) const {
  return std::string(chars_view(record));
}

int AtdbReader::local_level(int record) const {
  const std::span<const std::int64_t> values = ints_view(record);
  if (values.size() < 2) {
    throw std::runtime_error("ATDB level record lacks local level");
  }
  // Needs at least two integers and takes the second from the end: integers {4, 7, 2, 0} give 2.
  return static_cast<std::int32_t>(values[values.size() - 2]);
}

}  // namespace ovira_atdb_runtime
