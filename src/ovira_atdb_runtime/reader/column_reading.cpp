/*
 * Loads the three payload tables (REALS, INTEGERS, CHARS) into memory caches and describes the
 * single column each table holds. column_layout moves to an HDU and reads column 1's type, repeat,
 * width and row count, refusing empty tables and fixed columns with a non-positive repeat. That
 * layout feeds describe_packed_column, whose total sizes each cache buffer. load_payload_columns
 * builds all three vectors before assigning any member, so a failure in any table leaves the
 * existing caches as they were.
 */
#include <stdexcept>

#include "fits/fits_calls.hpp"
#include "memory/huge_pages.hpp"
#include "reader/atdb_reader.hpp"
#include "reader/packed_column.hpp"

namespace ovira_atdb_runtime {

namespace {

// One payload table into one buffer of its exact packed length.
template <typename T>
std::vector<T> cache_payload(AtdbReader& reader, FitsFile& file, int hdu, fits::ElementType type,
                             const std::string& context) {
  const PackedColumn column = describe_packed_column(file, hdu, reader.column_layout(hdu));
  // A negative total is reported as a packed length too large to hold; the check also makes the
  // size_t cast below meaningful.
  if (column.total < 0) {
    throw std::runtime_error(context + ": packed column is too large");
  }
  // Runs before the allocation, so its checks on the column's end come before any memory is
  // reserved.
  probe_packed_end(file, column, context);
  std::vector<T> values = zeroed_huge<T>(static_cast<std::size_t>(column.total));
  read_whole_column(file, column, type, values.data(), sizeof(T), context);
  return values;
}

}  // namespace

AtdbReader::ColumnLayout AtdbReader::column_layout(int hdu) {
  fits::move_to_hdu(file_, hdu, "move ATDB HDU");
  const fits::ColumnType type = fits::column_type(file_, 1, "read ATDB column type");
  ColumnLayout layout;
  layout.type_code = type.type_code;
  layout.repeat = type.repeat;
  layout.width = type.width;
  layout.table_rows = fits::row_count(file_, "read ATDB row count");
  // cfitsio reports a variable-length column with a negative type code.
  layout.variable_length = layout.type_code < 0;
  if (layout.table_rows <= 0) {
    throw std::runtime_error("ATDB packed column has no rows");
  }
  if (!layout.variable_length && layout.repeat <= 0) {
    throw std::runtime_error("ATDB packed column repeat is not positive");
  }
  return layout;
}

std::int64_t AtdbReader::row_element_count(int hdu, const ColumnLayout& layout, std::int64_t row) {
  // Fixed columns have the same count in every row, so no descriptor is read and the HDU is not
  // moved.
  if (!layout.variable_length) {
    return layout.repeat;
  }
  // Moves to the HDU first because the file may be positioned on another table.
  fits::move_to_hdu(file_, hdu, "move ATDB HDU");
  std::int64_t length = 0;
  std::int64_t heap_offset = 0;
  // One descriptor of column 1 for this row; only its length is used, the heap offset is
  // discarded.
  fits::read_descriptors(file_, 1, row, 1, &length, &heap_offset, "read ATDB variable-length descriptor");
  if (length < 0) {
    throw std::runtime_error("ATDB variable-length descriptor is negative");
  }
  return length;
}

std::int64_t AtdbReader::column_element_count(int hdu, const ColumnLayout& layout) {
  return describe_packed_column(file_, hdu, layout).total;
}

void AtdbReader::load_payload_columns() {
  std::vector<double> reals =
      cache_payload<double>(*this, file_, reals_hdu_, fits::ElementType::float64, "cache ATDB REALS");
  std::vector<std::int64_t> integers =
      cache_payload<std::int64_t>(*this, file_, integers_hdu_, fits::ElementType::int64, "cache ATDB INTEGERS");
  std::vector<char> chars = cache_payload<char>(*this, file_, chars_hdu_, fits::ElementType::byte, "cache ATDB CHARS");
  // Members are assigned only after all three reads have succeeded.
  real_cache_ = std::move(reals);
  integer_cache_ = std::move(integers);
  char_cache_ = std::move(chars);
}

}  // namespace ovira_atdb_runtime
