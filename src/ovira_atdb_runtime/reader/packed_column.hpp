// Packed vectors: column 1 of a table read as the concatenation of its rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/atdb_reader.hpp"
#include "reader/fits_calls.hpp"

namespace ovira_atdb_runtime {

// Column 1 of one table with its packed length. For a variable-length
// column, the length and heap offset of every row, read in bulk.
struct PackedColumn {
  int hdu = 0;
  AtdbReader::ColumnLayout layout;
  std::vector<std::int64_t> row_lengths;
  std::vector<std::int64_t> heap_offsets;
  std::int64_t total = 0;

  std::int64_t row_length(std::int64_t row) const {
    return layout.variable_length ? row_lengths[static_cast<std::size_t>(row - 1)] : layout.repeat;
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
