#include "reader/packed_column.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "fits/fits_calls.hpp"
#include "memory/huge_pages.hpp"
#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
// Bytes of table rows read per cfitsio call while reading descriptors.
constexpr std::int64_t kDescriptorChunkBytes = std::int64_t{8} << 20;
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

// The bytes elements of a column take, worked out once per column; counts
// saturate at the int64 maximum.
class ElementBytes {
 public:
  explicit ElementBytes(const AtdbReader::ColumnLayout& layout)
      : width_(std::max<std::int64_t>(layout.width, 1)),
        longest_(kInt64Max / width_),
        bits_(fits::is_bit_column(layout.type_code)) {}

  std::int64_t width() const { return width_; }
  bool bits() const { return bits_; }
  // Whether `length` elements take more bytes than an int64 counts.
  bool overflows(std::int64_t length) const { return length > longest_; }
  // `length` elements at `width()` bytes each.
  std::int64_t whole(std::int64_t length) const { return overflows(length) ? kInt64Max : length * width_; }
  // Heap data `length` elements of a variable-length column claim (bits for
  // a bit column).
  std::int64_t on_heap(std::int64_t length) const { return bits_ ? length / 8 + (length % 8 != 0) : whole(length); }

 private:
  std::int64_t width_;    // at least 1
  std::int64_t longest_;  // the longest run whose bytes fit in an int64
  bool bits_;
};

// Rows written one after another never claim more than the heap (PCOUNT
// bytes) holds; rows sharing heap data could make the packed vector, and so
// the cache, many times larger than the file.
// The claim is reported as counted, saturated at the int64 maximum.
[[noreturn]] void throw_heap_claims(std::int64_t claimed, std::int64_t heap) {
  throw std::runtime_error("ATDB variable-length rows claim more data than the heap holds: " + std::to_string(claimed) +
                           " bytes, heap " + std::to_string(heap));
}

void check_heap_claims(FitsFile& file, const PackedColumn& column) {
  const std::int64_t heap = fits::heap_size(file, "read ATDB heap size");
  if (column.claimed_heap_bytes > heap) throw_heap_claims(column.claimed_heap_bytes, heap);
}

template <typename T>
T big_endian_at(const unsigned char* bytes) {
  T value = 0;
  for (std::size_t k = 0; k < sizeof(T); ++k) value = static_cast<T>((value << 8) | bytes[k]);
  return value;
}

// One pass over the descriptors, row by row: the packed length with the
// first fault in row order, and what the checks and reads after it need.
class DescriptorScan {
 public:
  explicit DescriptorScan(PackedColumn& column)
      : column_(column),
        bytes_(column.layout),
        // Bit columns pack eight elements a byte: their offsets are kept as read.
        contiguous_(column.layout.width >= 1 && !bytes_.bits()) {
    const auto rows = static_cast<std::size_t>(column.layout.table_rows);
    column.row_lengths.resize(rows);
    if (!contiguous_) column.heap_offsets.resize(rows);
  }

  void add(std::size_t row, std::int64_t length, std::int64_t offset) {
    column_.row_lengths[row] = length;
    if (!contiguous_) {
      column_.heap_offsets[row] = offset;
    } else if (length != 0 && !follows(length, offset)) {
      keep_offsets(row);
      column_.heap_offsets[row] = offset;
    }
    if (fault_ != nullptr) return;
    if (length < 0) {
      fault_ = "ATDB variable-length descriptor is negative";
    } else if (length > kInt64Max - column_.total) {
      fault_ = "ATDB packed column length overflow";
    } else {
      column_.total += length;
      const std::int64_t bytes = bytes_.on_heap(length);
      claimed_ = bytes > kInt64Max - claimed_ ? kInt64Max : claimed_ + bytes;
      if (length != 0) track_furthest(row, length, offset);
    }
  }

  // Throws the first fault met; else the column gets what the pass found.
  void finish() {
    if (fault_ != nullptr) throw std::runtime_error(fault_);
    column_.contiguous = contiguous_;
    column_.first_heap_offset = contiguous_ ? first_offset_ : 0;
    column_.claimed_heap_bytes = claimed_;
    column_.furthest_row = furthest_row_;
    column_.furthest_length = furthest_length_;
  }

 private:
  // Whether a non-empty row starts where the rows before it end.
  bool follows(std::int64_t length, std::int64_t offset) {
    if (length < 0 || offset < 0 || (seen_data_ && offset != next_offset_)) return false;
    if (bytes_.overflows(length) || bytes_.whole(length) > kInt64Max - offset) return false;
    if (!seen_data_) first_offset_ = offset;
    seen_data_ = true;
    next_offset_ = offset + bytes_.whole(length);
    return true;
  }

  // Contiguity ends at `row`: the rows before it get the offsets their
  // positions give (empty rows are never read at their offsets).
  void keep_offsets(std::size_t row) {
    contiguous_ = false;
    column_.heap_offsets.resize(column_.row_lengths.size());
    std::int64_t position = 0;
    for (std::size_t k = 0; k < row; ++k) {
      column_.heap_offsets[k] = first_offset_ + position * bytes_.width();
      position += column_.row_lengths[k];
    }
  }

  // The probe reads the last element of the row ending furthest into the
  // heap, counting elements as whole bytes; the first such row wins.
  void track_furthest(std::size_t row, std::int64_t length, std::int64_t offset) {
    const std::int64_t span = bytes_.whole(length);
    const std::int64_t start = std::max<std::int64_t>(offset, 0);
    const std::int64_t end = start > kInt64Max - span ? kInt64Max : start + span;
    if (end > furthest_end_) {
      furthest_end_ = end;
      furthest_row_ = static_cast<std::int64_t>(row) + 1;
      furthest_length_ = length;
    }
  }

  PackedColumn& column_;
  ElementBytes bytes_;
  bool contiguous_;
  bool seen_data_ = false;
  std::int64_t first_offset_ = 0;
  std::int64_t next_offset_ = 0;
  const char* fault_ = nullptr;
  std::int64_t claimed_ = 0;
  std::int64_t furthest_end_ = -1;
  std::int64_t furthest_row_ = 0;
  std::int64_t furthest_length_ = 0;
};

// The descriptors of every row, read as table bytes in large chunks and
// decoded as cfitsio decodes them: 'P' pairs are unsigned 32-bit, 'Q' pairs
// signed 64-bit, length first. Only bytes up to the last row's descriptor are
// read, which the caller has already read once. Read faults come before the
// scan's own.
void scan_descriptors(FitsFile& file, PackedColumn& column) {
  const std::int64_t table_rows = column.layout.table_rows;
  const fits::ColumnPlace place = fits::column_place(file, 1);
  const std::int64_t row_bytes = std::max<std::int64_t>(place.row_bytes, 1);
  const std::int64_t chunk_rows = std::max<std::int64_t>(kDescriptorChunkBytes / row_bytes, 1);
  DescriptorScan scan(column);
  std::vector<unsigned char> bytes;
  for (std::int64_t first = 1; first <= table_rows; first += chunk_rows) {
    const std::int64_t rows = std::min(chunk_rows, table_rows - first + 1);
    const std::int64_t count = (rows - 1) * row_bytes + place.first_byte + place.descriptor_bytes;
    bytes.resize(static_cast<std::size_t>(count));
    fits::read_table_bytes(file, first, count, bytes.data(), "read ATDB variable-length descriptor");
    for (std::int64_t k = 0; k < rows; ++k) {
      const unsigned char* at = bytes.data() + k * row_bytes + place.first_byte;
      const auto row = static_cast<std::size_t>(first - 1 + k);
      if (place.descriptor_bytes == 8) {
        scan.add(row, big_endian_at<std::uint32_t>(at), big_endian_at<std::uint32_t>(at + 4));
      } else {
        scan.add(row, static_cast<std::int64_t>(big_endian_at<std::uint64_t>(at)),
                 static_cast<std::int64_t>(big_endian_at<std::uint64_t>(at + 8)));
      }
    }
  }
  scan.finish();
}

// One stretch of a variable-length column: `take` elements starting `skip`
// elements into the data of the row at heap offset `offset`.
struct RowSegment {
  std::int64_t row = 0;
  std::int64_t offset = 0;
  std::int64_t skip = 0;
  std::int64_t take = 0;
};

// Calls `visit` with each non-empty stretch of the rows that hold packed
// positions [start, start + count), in row order; returns the elements visited.
template <typename Visit>
std::int64_t for_each_segment(const PackedColumn& column, std::int64_t start, std::int64_t count, Visit visit) {
  std::int64_t wanted = start;
  std::int64_t done = 0;
  std::int64_t row_first = 1;
  for (std::int64_t row = 1; row <= column.layout.table_rows && done < count; ++row) {
    const std::int64_t length = column.row_length(row);
    const std::int64_t row_end = row_first + length;
    if (row_end > wanted) {
      const std::int64_t skip = std::max<std::int64_t>(wanted - row_first, 0);
      const std::int64_t take = std::min(length - skip, count - done);
      if (!visit(RowSegment{row, column.heap_offset(row, row_first), skip, take})) return -1;
      done += take;
      wanted += take;
    }
    row_first = row_end;
  }
  return done;
}

// The stretch of the heap (bytes from its start) a bulk read covers.
struct HeapPiece {
  std::int64_t begin = kInt64Max;
  std::int64_t end = 0;
  bool in_order = true;  // the segments follow one another without gaps
};

// Whether the file holds heap byte `end` - 1.
bool heap_byte_readable(FitsFile& file, std::int64_t end) {
  try {
    unsigned char last = 0;
    fits::read_raw_bytes(file, fits::heap_start(file) + end - 1, 1, &last, "read ATDB heap");
  } catch (const std::runtime_error&) {
    return false;
  }
  return true;
}

// The heap piece holding positions [start, start + count) when it can be read
// as raw bytes and converted here: the stored type is the memory type, the
// column is unscaled, no row starts before the heap, the rows share no bytes,
// the piece is no larger than the heap says it is, and its last byte is in the
// file. Otherwise nothing, and the caller reads row by row, which reports
// every fault as such reads always have.
std::optional<HeapPiece> plan_heap_piece(FitsFile& file, const PackedColumn& column, fits::ElementType type,
                                         std::size_t element_size, std::int64_t start, std::int64_t count) {
  const AtdbReader::ColumnLayout& layout = column.layout;
  const auto width = static_cast<std::int64_t>(element_size);
  if (!fits::stored_as(layout.type_code, type) || layout.width != width || !fits::column_unscaled(file, 1)) {
    return std::nullopt;
  }
  const std::int64_t heap = fits::heap_size(file, "read ATDB heap size");
  if (heap <= 0 || heap > kInt64Max / 4) return std::nullopt;  // keeps the sums below in range
  if (column.contiguous) {
    // The positions lie in one stretch of the heap.
    if (count <= 0 || start < 1 || start - 1 > column.total - count) return std::nullopt;
    const std::int64_t begin = column.first_heap_offset + (start - 1) * width;
    const std::int64_t end = begin + count * width;
    if (end > heap || !heap_byte_readable(file, end)) return std::nullopt;
    return HeapPiece{begin, end, true};
  }
  HeapPiece piece;
  std::int64_t claimed = 0;
  const std::int64_t visited = for_each_segment(column, start, count, [&](const RowSegment& segment) {
    const std::int64_t offset = segment.offset;
    if (offset < 0 || offset > heap || segment.skip + segment.take > heap / width) return false;
    const std::int64_t begin = offset + segment.skip * width;
    const std::int64_t end = begin + segment.take * width;
    if (end > heap) return false;
    if (piece.end != 0 && begin != piece.end) piece.in_order = false;
    piece.begin = std::min(piece.begin, begin);
    piece.end = std::max(piece.end, end);
    claimed += segment.take * width;  // at most `count` rows of at most `heap` bytes: no overflow
    return claimed <= heap;
  });
  if (visited != count || count == 0 || claimed > piece.end - piece.begin) {
    return std::nullopt;
  }
  if (!heap_byte_readable(file, piece.end)) return std::nullopt;
  return piece;
}

// FITS stores numbers big-endian.
void to_native_order(unsigned char* bytes, std::int64_t count, std::size_t element_size) {
  if constexpr (std::endian::native == std::endian::big) {
    return;
  }
  if (element_size != 8) return;
  for (std::int64_t k = 0; k < count; ++k) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes + k * 8, 8);
    value = __builtin_bswap64(value);
    std::memcpy(bytes + k * 8, &value, 8);
  }
}

// Reads the planned piece and leaves positions [start, start + count) in
// `out`, converted to the memory type.
void read_heap_piece(FitsFile& file, const PackedColumn& column, const HeapPiece& piece, std::size_t element_size,
                     std::int64_t start, std::int64_t count, void* out, const std::string& context) {
  auto* bytes = static_cast<unsigned char*>(out);
  const std::int64_t first_byte = fits::heap_start(file) + piece.begin;
  const std::int64_t piece_bytes = piece.end - piece.begin;
  const auto width = static_cast<std::int64_t>(element_size);
  if (piece.in_order && piece_bytes == count * width) {
    fits::read_raw_bytes(file, first_byte, piece_bytes, bytes, context);
  } else {
    std::vector<unsigned char> buffer(static_cast<std::size_t>(piece_bytes));
    fits::read_raw_bytes(file, first_byte, piece_bytes, buffer.data(), context);
    std::int64_t at = 0;
    for_each_segment(column, start, count, [&](const RowSegment& segment) {
      const std::int64_t from = segment.offset + segment.skip * width - piece.begin;
      std::memcpy(bytes + at * width, buffer.data() + from, static_cast<std::size_t>(segment.take * width));
      at += segment.take;
      return true;
    });
  }
  to_native_order(bytes, count, element_size);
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
  scan_descriptors(file, column);
  return column;
}

void probe_packed_end(FitsFile& file, const PackedColumn& column, const std::string& context) {
  if (column.total <= 0) {
    return;
  }
  std::int64_t row = column.layout.table_rows;
  std::int64_t element = column.layout.repeat;
  if (column.layout.variable_length) {
    row = column.furthest_row;
    element = column.furthest_length;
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
  if (const auto piece = plan_heap_piece(file, column, type, element_size, 1, column.total)) {
    read_heap_piece(file, column, *piece, element_size, 1, column.total, out, context);
    return;
  }
  for_each_segment(column, 1, column.total, [&](const RowSegment& segment) {
    // Whole rows only: a row cut short means the lengths outgrew the total.
    if (segment.take < column.row_length(segment.row)) {
      throw std::runtime_error(context + ": short full-column read");
    }
    fits::read_column(file, type, 1, segment.row, 1, segment.take,
                      bytes + static_cast<std::size_t>(offset) * element_size, context);
    offset += segment.take;
    return true;
  });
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
  fits::move_to_hdu(file, column.hdu, kMoveContext);
  if (const auto piece = plan_heap_piece(file, column, fits::ElementType::int64, sizeof(std::int64_t), start, count)) {
    reserve_huge(values, static_cast<std::size_t>(count));
    values.assign(static_cast<std::size_t>(count), 0);
    read_heap_piece(file, column, *piece, sizeof(std::int64_t), start, count, values.data(), context);
    return values;
  }
  const std::int64_t heap = fits::heap_size(file, "read ATDB heap size");
  const ElementBytes element_bytes(column.layout);
  std::int64_t claimed = 0;
  std::int64_t done = 0;
  for_each_segment(column, start, count, [&](const RowSegment& segment) {
    // Grown row by row, and only after the row's last wanted value has
    // been read: the buffer never outruns what the heap really holds.
    std::int64_t scratch = 0;
    fits::move_to_hdu(file, column.hdu, kMoveContext);
    fits::read_column(file, fits::ElementType::int64, 1, segment.row, segment.skip + segment.take, 1, &scratch,
                      context);
    const std::int64_t bytes = element_bytes.on_heap(segment.take);
    claimed = bytes > kInt64Max - claimed ? kInt64Max : claimed + bytes;
    if (claimed > heap) throw_heap_claims(claimed, heap);
    values.resize(static_cast<std::size_t>(done + segment.take), 0);
    fits::read_column(file, fits::ElementType::int64, 1, segment.row, segment.skip + 1, segment.take,
                      values.data() + done, context);
    done += segment.take;
    return true;
  });
  if (done < count) {
    throw std::runtime_error(context + ": short packed-vector read");
  }
  return values;
}

}  // namespace ovira_atdb_runtime
