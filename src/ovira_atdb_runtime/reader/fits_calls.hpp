// The one layer that calls cfitsio for the reader. Each wrapper starts from a
// status of 0 and turns a failure into the reader's error through fits_check
// with the caller's context.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "reader/fits_file.hpp"

namespace ovira_atdb_runtime::fits {

struct ColumnType {
  int type_code = 0;
  std::int64_t repeat = 0;
  std::int64_t width = 0;
};

FitsFile open_readonly(const std::filesystem::path& path, const std::string& context);
// Moves to the binary table of that EXTNAME (any version); false, with the
// cfitsio error state cleared, when there is none.
bool move_to_named_table(fitsfile* file, const char* name);
void move_to_hdu(fitsfile* file, int hdu, const std::string& context);
int current_hdu(fitsfile* file);
// The 64-bit integer keyword, or nothing when the keyword is absent.
std::optional<std::int64_t> read_integer_key(fitsfile* file, const char* name, const std::string& context);
ColumnType column_type(fitsfile* file, int column, const std::string& context);
std::int64_t row_count(fitsfile* file, const std::string& context);
// Descriptors of `rows` consecutive rows of a variable-length column.
void read_descriptors(fitsfile* file, int column, std::int64_t first_row, std::int64_t rows, std::int64_t* lengths,
                      std::int64_t* heap_offsets, const std::string& context);
// Reads `count` elements of a column starting at (row, element), converted to
// the cfitsio memory type `datatype`, without null substitution. For a fixed
// column the read runs on across rows.
void read_column(fitsfile* file, int datatype, int column, std::int64_t row, std::int64_t element, std::int64_t count,
                 void* out, const std::string& context);

}  // namespace ovira_atdb_runtime::fits
