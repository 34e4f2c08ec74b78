#include "reader/packed_column.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "memory/huge_pages.hpp"
#include "reader/atdb_reader.hpp"
#include "reader/fits_calls.hpp"

namespace ovira_atdb_runtime {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
// Descriptors read per cfitsio call.
constexpr std::int64_t kDescriptorChunk = 1 << 16;
const std::string kMoveContext = "move ATDB HDU";

std::int64_t fixed_total(const AtdbReader::ColumnLayout& layout) {
  if (layout.table_rows <= 0 || layout.repeat == 0) {
    return 0;
  }
  if (layout.repeat > 0 && layout.table_rows > kInt64Max / layout.repeat) {
    throw std::runtime_error("ATDB packed column length overflow");
  }
  if (layout.repeat < 0 && layout.table_rows > std::numeric_limits<std::int64_t>::min() / layout.repeat) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return layout.table_rows * layout.repeat;
}

// Bytes of heap data `length` elements of a variable-length column claim
// (bits for a bit column), saturating at the int64 maximum.
std::int64_t heap_bytes(const AtdbReader::ColumnLayout& layout, std::int64_t length) {
  if (fits::is_bit_column(layout.type_code)) return length / 8 + (length % 8 != 0);
  const std::int64_t width = std::max<std::int64_t>(layout.width, 1);
  return length > kInt64Max / width ? kInt64Max : length * width;
}

// Rows written one after another never claim more than the heap (PCOUNT
// bytes) holds; rows sharing heap data could make the packed vector, and so
// the cache, many times larger than the file.
// The claim is reported as counted, saturated at the int64 maximum.
[[noreturn]] void throw_heap_claims(std::int64_t claimed, std::int64_t heap) {
  throw std::runtime_error("ATDB variable-length rows claim more data than the heap holds: " + std::to_string(claimed) +
                           " bytes, heap " + std::to_string(heap));
}

void check_heap_claims(FitsFile& file, const PackedColumn& column) {
  std::int64_t claimed = 0;
  for (const std::int64_t length : column.row_lengths) {
    const std::int64_t row = heap_bytes(column.layout, length);
    claimed = row > kInt64Max - claimed ? kInt64Max : claimed + row;
  }
  const std::int64_t heap = fits::heap_size(file, "read ATDB heap size");
  if (claimed > heap) throw_heap_claims(claimed, heap);
}

}  // namespace

PackedColumn describe_packed_column(FitsFile& file, int hdu, const AtdbReader::ColumnLayout& layout) {
  PackedColumn column;
  column.hdu = hdu;
  column.layout = layout;
  if (!layout.variable_length) {
    column.total = fixed_total(layout);
    return column;
  }
  if (layout.table_rows <= 0) {
    return column;
  }
  fits::move_to_hdu(file, hdu, kMoveContext);
  // The last row's descriptor is read first, so that a table claiming more
  // rows than the file holds fails before the descriptor tables are sized.
  std::int64_t last_length = 0;
  std::int64_t last_offset = 0;
  fits::read_descriptors(file, 1, layout.table_rows, 1, &last_length, &last_offset,
                         "read ATDB variable-length descriptor");
  const auto rows = static_cast<std::size_t>(layout.table_rows);
  column.row_lengths.resize(rows);
  column.heap_offsets.resize(rows);
  for (std::int64_t first = 1; first <= layout.table_rows; first += kDescriptorChunk) {
    const std::int64_t chunk = std::min(kDescriptorChunk, layout.table_rows - first + 1);
    const auto at = static_cast<std::size_t>(first - 1);
    fits::read_descriptors(file, 1, first, chunk, column.row_lengths.data() + at, column.heap_offsets.data() + at,
                           "read ATDB variable-length descriptor");
  }
  for (const std::int64_t length : column.row_lengths) {
    if (length < 0) {
      throw std::runtime_error("ATDB variable-length descriptor is negative");
    }
    if (length > kInt64Max - column.total) {
      throw std::runtime_error("ATDB packed column length overflow");
    }
    column.total += length;
  }
  return column;
}

void probe_packed_end(FitsFile& file, const PackedColumn& column, const std::string& context) {
  if (column.total <= 0) {
    return;
  }
  std::int64_t row = column.layout.table_rows;
  std::int64_t element = column.layout.repeat;
  if (column.layout.variable_length) {
    // The row whose data ends furthest into the heap.
    std::int64_t furthest = -1;
    const std::int64_t width = std::max<std::int64_t>(column.layout.width, 1);
    for (std::size_t k = 0; k < column.row_lengths.size(); ++k) {
      const std::int64_t length = column.row_lengths[k];
      if (length == 0) {
        continue;
      }
      const std::int64_t span = length > kInt64Max / width ? kInt64Max : length * width;
      const std::int64_t offset = std::max<std::int64_t>(column.heap_offsets[k], 0);
      const std::int64_t end = offset > kInt64Max - span ? kInt64Max : offset + span;
      if (end > furthest) {
        furthest = end;
        row = static_cast<std::int64_t>(k) + 1;
        element = length;
      }
    }
  }
  double scratch = 0.0;
  fits::move_to_hdu(file, column.hdu, kMoveContext);
  fits::read_column(file, fits::ElementType::float64, 1, row, element, 1, &scratch, context);
  if (column.layout.variable_length) {
    check_heap_claims(file, column);
  }
}

void read_whole_column(FitsFile& file, const PackedColumn& column, fits::ElementType type, void* out,
                       std::size_t element_size, const std::string& context) {
  if (column.total <= 0) {
    return;
  }
  if (!column.layout.variable_length) {
    // Fixed rows are contiguous: one read gives what a row-by-row read gives.
    fits::move_to_hdu(file, column.hdu, kMoveContext);
    fits::read_column(file, type, 1, 1, 1, column.total, out, context);
    return;
  }
  auto* bytes = static_cast<unsigned char*>(out);
  std::int64_t offset = 0;
  fits::move_to_hdu(file, column.hdu, kMoveContext);
  for (std::int64_t row = 1; row <= column.layout.table_rows; ++row) {
    const std::int64_t length = column.row_length(row);
    if (length == 0) {
      continue;
    }
    if (length > column.total - offset) {
      throw std::runtime_error(context + ": short full-column read");
    }
    fits::read_column(file, type, 1, row, 1, length, bytes + static_cast<std::size_t>(offset) * element_size, context);
    offset += length;
  }
  if (offset != column.total) {
    throw std::runtime_error(context + ": short full-column read");
  }
}

std::vector<std::int64_t> read_packed_span(FitsFile& file, const PackedColumn& column, std::int64_t start,
                                           std::int64_t count, const std::string& context) {
  if (start < 1 || count < 0 || start - 1 > column.total || count > column.total - (start - 1)) {
    throw std::runtime_error(context + ": packed-vector span " + std::to_string(start) + "+" + std::to_string(count) +
                             " exceeds available length " + std::to_string(column.total));
  }
  std::vector<std::int64_t> values;
  if (count == 0) {
    return values;
  }
  if (!column.layout.variable_length) {
    const std::int64_t first = start - 1;
    const std::int64_t last = first + count - 1;
    std::int64_t scratch = 0;
    fits::move_to_hdu(file, column.hdu, kMoveContext);
    // The span's last value is read first so that a table claiming more
    // rows than the file holds fails before the buffer is allocated.
    fits::read_column(file, fits::ElementType::int64, 1, last / column.layout.repeat + 1,
                      last % column.layout.repeat + 1, 1, &scratch, context);
    reserve_huge(values, static_cast<std::size_t>(count));
    values.assign(static_cast<std::size_t>(count), 0);
    fits::read_column(file, fits::ElementType::int64, 1, first / column.layout.repeat + 1,
                      first % column.layout.repeat + 1, count, values.data(), context);
    return values;
  }
  std::int64_t wanted = start;
  std::int64_t done = 0;
  std::int64_t row_first = 1;
  fits::move_to_hdu(file, column.hdu, kMoveContext);
  const std::int64_t heap = fits::heap_size(file, "read ATDB heap size");
  std::int64_t claimed = 0;
  for (std::int64_t row = 1; row <= column.layout.table_rows && done < count; ++row) {
    const std::int64_t length = column.row_length(row);
    const std::int64_t row_end = row_first + length;  // one past the row's last position
    if (row_end > wanted) {
      const std::int64_t skip = std::max<std::int64_t>(wanted - row_first, 0);
      const std::int64_t take = std::min(length - skip, count - done);
      // Grown row by row, and only after the row's last wanted value has
      // been read: the buffer never outruns what the heap really holds.
      std::int64_t scratch = 0;
      fits::move_to_hdu(file, column.hdu, kMoveContext);
      fits::read_column(file, fits::ElementType::int64, 1, row, skip + take, 1, &scratch, context);
      const std::int64_t bytes = heap_bytes(column.layout, take);
      claimed = bytes > kInt64Max - claimed ? kInt64Max : claimed + bytes;
      if (claimed > heap) throw_heap_claims(claimed, heap);
      values.resize(static_cast<std::size_t>(done + take), 0);
      fits::read_column(file, fits::ElementType::int64, 1, row, skip + 1, take, values.data() + done, context);
      done += take;
      wanted += take;
    }
    row_first = row_end;
  }
  if (done < count) {
    throw std::runtime_error(context + ": short packed-vector read");
  }
  return values;
}

}  // namespace ovira_atdb_runtime
