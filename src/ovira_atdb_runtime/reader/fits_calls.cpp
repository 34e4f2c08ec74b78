#include "reader/fits_calls.hpp"

#include <stdexcept>

#include "reader/atdb_reader.hpp"
#include "reader/integer_key_value.hpp"

namespace ovira_atdb_runtime::fits {

static_assert(sizeof(LONGLONG) == sizeof(std::int64_t));

FitsFile open_readonly(const std::filesystem::path& path, const std::string& context) {
  fitsfile* handle = nullptr;
  int status = 0;
  // The path is the caller's file name, taken literally: cfitsio's extended
  // file-name syntax (URLs, "-" for standard input, "[...]" filters and
  // compressed-stream handlers) would let the text of a path decide what is
  // read instead of naming a file.
  fits_open_diskfile(&handle, path.c_str(), READONLY, &status);
  FitsFile file(status == 0 ? handle : nullptr);
  fits_check(status, context);
  return file;
}

bool move_to_named_table(fitsfile* file, const char* name) {
  int status = 0;
  fits_movnam_hdu(file, BINARY_TBL, const_cast<char*>(name), 0, &status);
  if (status != 0) {
    fits_clear_errmsg();
    return false;
  }
  return true;
}

void move_to_hdu(fitsfile* file, int hdu, const std::string& context) {
  int status = 0;
  fits_movabs_hdu(file, hdu, nullptr, &status);
  fits_check(status, context);
}

int current_hdu(fitsfile* file) {
  int hdu = 0;
  fits_get_hdu_num(file, &hdu);
  return hdu;
}

std::optional<std::int64_t> read_integer_key(fitsfile* file, const char* name, const std::string& context) {
  // The raw value first: cfitsio aborts the process on some long values it
  // fails to convert, and those are refused before fits_read_key sees them.
  // cfitsio searches for a keyword from the card after the last one read, so
  // both reads start from the top of the header to find the same card when
  // the keyword is repeated.
  char raw[FLEN_VALUE] = {};
  char unused_card[FLEN_CARD] = {};
  int status = 0;
  fits_read_record(file, 0, unused_card, &status);  // record 0: back to the top, nothing read
  fits_read_keyword(file, name, raw, nullptr, &status);
  if (status == KEY_NO_EXIST) {
    fits_clear_errmsg();
    return std::nullopt;
  }
  fits_check(status, context);
  if (integer_key_read_aborts(raw)) {
    throw std::runtime_error(context + ": malformed FITS header card in HDU " + std::to_string(current_hdu(file)) +
                             ": " + name);
  }
  LONGLONG number = 0;
  fits_read_record(file, 0, unused_card, &status);
  fits_read_key(file, TLONGLONG, name, &number, nullptr, &status);
  fits_check(status, context);
  return static_cast<std::int64_t>(number);
}

ColumnType column_type(fitsfile* file, int column, const std::string& context) {
  ColumnType type;
  LONGLONG repeat = 0;
  LONGLONG width = 0;
  int status = 0;
  fits_get_coltypell(file, column, &type.type_code, &repeat, &width, &status);
  fits_check(status, context);
  type.repeat = repeat;
  type.width = width;
  return type;
}

std::int64_t row_count(fitsfile* file, const std::string& context) {
  LONGLONG rows = 0;
  int status = 0;
  fits_get_num_rowsll(file, &rows, &status);
  fits_check(status, context);
  return rows;
}

void read_descriptors(fitsfile* file, int column, std::int64_t first_row, std::int64_t rows, std::int64_t* lengths,
                      std::int64_t* heap_offsets, const std::string& context) {
  int status = 0;
  fits_read_descriptsll(file, column, first_row, rows, reinterpret_cast<LONGLONG*>(lengths),
                        reinterpret_cast<LONGLONG*>(heap_offsets), &status);
  fits_check(status, context);
}

void read_column(fitsfile* file, int datatype, int column, std::int64_t row, std::int64_t element, std::int64_t count,
                 void* out, const std::string& context) {
  int any_null = 0;
  int status = 0;
  fits_read_col(file, datatype, column, row, element, count, nullptr, out, &any_null, &status);
  fits_check(status, context);
}

}  // namespace ovira_atdb_runtime::fits
