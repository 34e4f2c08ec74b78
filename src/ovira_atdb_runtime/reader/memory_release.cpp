#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "fits/fits_calls.hpp"
#include "reader/atdb_reader.hpp"
#include "reader/header_decoding.hpp"
#include "reader/packed_column.hpp"

namespace ovira_atdb_runtime {
namespace {

// Drops the whole pages of the first `count` elements of `values`; their
// next read gives zeros until they are written again.
template <typename T>
void release_front(std::vector<T>& values, std::size_t count) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  count = std::min(count, values.size());
  const auto begin = reinterpret_cast<std::uintptr_t>(values.data());
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + count * sizeof(T)) & ~(page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

using PointerField = std::int64_t AtdbRecordHeader::*;
using CountField = std::int32_t AtdbRecordHeader::*;

// True when every record with a payload in the table stores it at or after
// the payload of the records before it, as writers store them.
bool in_record_order(const std::vector<AtdbRecordHeader>& headers, PointerField pointer, CountField count) {
  std::int64_t previous = 0;
  for (std::size_t record = 1; record < headers.size(); ++record) {
    const AtdbRecordHeader& h = headers[record];
    if (h.*count <= 0) continue;
    if (h.*pointer < previous) return false;
    previous = h.*pointer;
  }
  return true;
}

// For a table in record order: the packed elements (from the front) that no
// record from `first` on reads; all of them when no such record has a payload.
std::size_t unread_front(const std::vector<AtdbRecordHeader>& headers, std::size_t first, PointerField pointer,
                         CountField count) {
  for (std::size_t record = first; record < headers.size(); ++record) {
    const AtdbRecordHeader& h = headers[record];
    if (h.*count > 0) return static_cast<std::size_t>(h.*pointer - 1);
  }
  return std::numeric_limits<std::size_t>::max();
}

template <typename T>
void reload_column(FitsFile& file, AtdbReader& reader, int hdu, fits::ElementType type, std::vector<T>& cache,
                   const char* context) {
  const PackedColumn column = describe_packed_column(file, hdu, reader.column_layout(hdu));
  read_whole_column(file, column, type, cache.data(), sizeof(T), context);
}

}  // namespace

void AtdbReader::release_before(int record) {
  if (releases_ended_ || record <= released_before_) return;
  if (released_before_ == 1) {
    // Decided once, while every header is still resident.
    payloads_in_order_ = {
        in_record_order(headers_, &AtdbRecordHeader::real_pointer, &AtdbRecordHeader::real_count),
        in_record_order(headers_, &AtdbRecordHeader::integer_pointer, &AtdbRecordHeader::integer_count),
        in_record_order(headers_, &AtdbRecordHeader::char_pointer, &AtdbRecordHeader::char_count)};
  }
  record = std::min(record, record_count() + 1);
  const auto first = static_cast<std::size_t>(record);
  // No record from `first` on reads a released page, so such records are
  // served without a restore.
  if (payloads_in_order_[0]) {
    release_front(real_cache_,
                  unread_front(headers_, first, &AtdbRecordHeader::real_pointer, &AtdbRecordHeader::real_count));
  }
  if (payloads_in_order_[1]) {
    release_front(integer_cache_,
                  unread_front(headers_, first, &AtdbRecordHeader::integer_pointer, &AtdbRecordHeader::integer_count));
  }
  if (payloads_in_order_[2]) {
    release_front(char_cache_,
                  unread_front(headers_, first, &AtdbRecordHeader::char_pointer, &AtdbRecordHeader::char_count));
  }
  release_front(headers_, first);
  released_before_ = record;
}

void AtdbReader::restore_released() {
  releases_ended_ = true;
  const std::int64_t released = released_before_ - 1;
  released_before_ = 1;
  // The same bytes as at opening, so they decode and check as they did then.
  const PackedColumn pointers = describe_packed_column(file_, pointers_hdu_, column_layout(pointers_hdu_));
  const std::vector<std::int64_t> values =
      read_packed_span(file_, pointers, 1, released * kHeaderValues, "read ATDB POINTERS");
  for (std::size_t record = 1; record <= static_cast<std::size_t>(released); ++record) {
    headers_[record] = decode_header(values.data() + (record - 1) * kHeaderValues);
  }
  reload_column(file_, *this, reals_hdu_, fits::ElementType::float64, real_cache_, "cache ATDB REALS");
  reload_column(file_, *this, integers_hdu_, fits::ElementType::int64, integer_cache_, "cache ATDB INTEGERS");
  reload_column(file_, *this, chars_hdu_, fits::ElementType::byte, char_cache_, "cache ATDB CHARS");
}

}  // namespace ovira_atdb_runtime
