// Packed vectors: column 1 of a table read as the concatenation of its rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fits/fits_calls.hpp"
#include "reader/atdb_reader.hpp"

namespace ovira_atdb_runtime {

// Column 1 of one table with its packed length. For a variable-length
// column, the length of every row and where its data sit in the heap, read
// in bulk, with what the checks before a whole-column read need.
struct PackedColumn {
  int hdu = 0;
  AtdbReader::ColumnLayout layout;
  std::vector<std::int64_t> row_lengths;
  // Empty while `contiguous`: each row's offset then follows from its position.
  std::vector<std::int64_t> heap_offsets;
  std::int64_t total = 0;
  // Every non-empty row's data start where those of the non-empty row before
  // end, the first at `first_heap_offset`, as writers store them.
  bool contiguous = false;
  std::int64_t first_heap_offset = 0;
  // Heap bytes the rows claim, saturated at the int64 maximum.
  std::int64_t claimed_heap_bytes = 0;
  // The row whose data end furthest into the heap, and its length (0: none).
  std::int64_t furthest_row = 0;
  std::int64_t furthest_length = 0;

  std::int64_t row_length(std::int64_t row) const {
    return layout.variable_length ? row_lengths[static_cast<std::size_t>(row - 1)] : layout.repeat;
  }
  // Heap offset of a non-empty row whose first element is packed position
  // `row_first`.
  std::int64_t heap_offset(std::int64_t row, std::int64_t row_first) const {
    return contiguous ? first_heap_offset + (row_first - 1) * layout.width
                      : heap_offsets[static_cast<std::size_t>(row - 1)];
  }
};

// Fails with "ATDB variable-length descriptor is negative" and "ATDB packed
// column length overflow" in row order.
PackedColumn describe_packed_column(FitsFile& file, int hdu, const AtdbReader::ColumnLayout& layout);

// Reads the last element the column stores on disk, so that a table that
// claims more data than the file holds fails with cfitsio's own read error
// before its buffer is allocated.
void probe_packed_end(FitsFile& file, const PackedColumn& column, const std::string& context);

// The whole packed vector into `out` (exactly column.total elements of
// `type`). Fixed columns are read in one call.
void read_whole_column(FitsFile& file, const PackedColumn& column, fits::ElementType type, void* out,
                       std::size_t element_size, const std::string& context);

// `count` 64-bit values starting at the 1-based packed position `start`.
std::vector<std::int64_t> read_packed_span(FitsFile& file, const PackedColumn& column, std::int64_t start,
                                           std::int64_t count, const std::string& context);

}  // namespace ovira_atdb_runtime
