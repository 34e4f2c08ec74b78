/*
 * Thin wrappers over cfitsio for a read-only FITS file: each passes the handle held by FitsFile
 * and turns a nonzero status into an exception through fits_check with the caller's context, while
 * the try and lookup forms clear cfitsio's error messages and report absence instead. Some reads
 * go below the public calls into cfitsio's shared file structure for row length, column offsets,
 * heap position and scaling, and move raw bytes, so callers can read table bytes directly.
 */
#include "fits/fits_calls.hpp"

#include <fitsio.h>

#include <stdexcept>

#include "fits/integer_key_value.hpp"

namespace ovira_atdb_runtime::fits {

// LONGLONG arrays are reinterpreted as std::int64_t arrays below, which needs both to be the same
// size.
static_assert(sizeof(LONGLONG) == sizeof(std::int64_t));

// cfitsio's raw byte read, declared in its internal header without C linkage.
extern "C" int ffgbyt(fitsfile* fptr, LONGLONG nbytes, void* buffer, int* status);

namespace {

fitsfile* raw(FitsFile& file) {
  return static_cast<fitsfile*>(file.handle());
}

// Maps the wrapper's element types to cfitsio memory type codes; a value outside the enum falls
// back to TBYTE.
int memory_type(ElementType type) {
  switch (type) {
    case ElementType::float64:
      return TDOUBLE;
    case ElementType::int64:
      return TLONGLONG;
    case ElementType::byte:
      return TBYTE;
  }
  return TBYTE;
}

}  // namespace

// cfitsio gives a negated type code for a variable-length column, so both signs count as a bit
// column.
bool is_bit_column(int type_code) {
  return type_code == TBIT || type_code == -TBIT;
}

FitsFile open_readonly(const std::filesystem::path& path, const std::string& context) {
  fitsfile* handle = nullptr;
  int status = 0;
  // The path is the caller's file name, taken literally: cfitsio's extended
  // file-name syntax (URLs, "-" for standard input, "[...]" filters and
  // compressed-stream handlers) would let the text of a path decide what is
  // read instead of naming a file.
  fits_open_diskfile(&handle, path.c_str(), READONLY, &status);
  // The FitsFile takes the handle only on success, so a failed open leaves nothing to close when
  // fits_check throws.
  FitsFile file(status == 0 ? handle : nullptr);
  fits_check(status, context);
  return file;
}

bool move_to_named_table(FitsFile& file, const char* name) {
  int status = 0;
  fits_movnam_hdu(raw(file), BINARY_TBL, const_cast<char*>(name), 0, &status);
  if (status != 0) {
    // A missing table is an answer here, not an error, so the message cfitsio queued is cleared
    // instead of surfacing in a later report.
    fits_clear_errmsg();
    return false;
  }
  return true;
}

void move_to_hdu(FitsFile& file, int hdu, const std::string& context) {
  int status = 0;
  fits_movabs_hdu(raw(file), hdu, nullptr, &status);
  fits_check(status, context);
}

bool try_move_to_hdu(FitsFile& file, int hdu) {
  int status = 0;
  fits_movabs_hdu(raw(file), hdu, nullptr, &status);
  if (status != 0) {
    fits_clear_errmsg();
    return false;
  }
  return true;
}

std::int64_t current_hdu_end(FitsFile& file) {
  LONGLONG header = 0;
  LONGLONG data = 0;
  LONGLONG end = 0;
  int status = 0;
  fits_get_hduaddrll(raw(file), &header, &data, &end, &status);
  return end;
}

int current_hdu(FitsFile& file) {
  int hdu = 0;
  fits_get_hdu_num(raw(file), &hdu);
  return hdu;
}

std::optional<std::int64_t> read_integer_key(FitsFile& file, const char* name, const std::string& context) {
  // The raw value first: cfitsio aborts the process on some long values it
  // fails to convert, and those are refused before fits_read_key sees them.
  // cfitsio searches for a keyword from the card after the last one read, so
  // both reads start from the top of the header to find the same card when
  // the keyword is repeated.
  char raw_value[FLEN_VALUE] = {};
  char unused_card[FLEN_CARD] = {};
  int status = 0;
  fits_read_record(raw(file), 0, unused_card, &status);  // record 0: back to the top, nothing read
  fits_read_keyword(raw(file), name, raw_value, nullptr, &status);
  if (status == KEY_NO_EXIST) {
    fits_clear_errmsg();
    return std::nullopt;
  }
  fits_check(status, context);
  if (integer_key_read_aborts(raw_value)) {
    throw std::runtime_error(context + ": malformed FITS header card in HDU " + std::to_string(current_hdu(file)) +
                             ": " + name);
  }
  LONGLONG number = 0;
  fits_read_record(raw(file), 0, unused_card, &status);
  fits_read_key(raw(file), TLONGLONG, name, &number, nullptr, &status);
  fits_check(status, context);
  return static_cast<std::int64_t>(number);
}

std::int64_t heap_size(FitsFile& file, const std::string& context) {
  LONGLONG heap = 0;
  int status = 0;
  // In a binary table PCOUNT gives the byte count of the data after the main table, which is the
  // heap.
  fits_read_key_lnglng(raw(file), "PCOUNT", &heap, nullptr, &status);
  fits_check(status, context);
  return heap;
}

ColumnType column_type(FitsFile& file, int column, const std::string& context) {
  ColumnType type;
  LONGLONG repeat = 0;
  LONGLONG width = 0;
  int status = 0;
  fits_get_coltypell(raw(file), column, &type.type_code, &repeat, &width, &status);
  fits_check(status, context);
  type.repeat = repeat;
  type.width = width;
  return type;
}

std::int64_t row_count(FitsFile& file, const std::string& context) {
  LONGLONG rows = 0;
  int status = 0;
  fits_get_num_rowsll(raw(file), &rows, &status);
  fits_check(status, context);
  return rows;
}

int column_count(FitsFile& file, const std::string& context) {
  int columns = 0;
  int status = 0;
  fits_get_num_cols(raw(file), &columns, &status);
  fits_check(status, context);
  return columns;
}

std::string column_name(FitsFile& file, int column, const std::string& context) {
  char keyword[FLEN_KEYWORD] = {};
  char value[FLEN_VALUE] = {};
  int status = 0;
  fits_make_keyn("TTYPE", column, keyword, &status);
  fits_read_key(raw(file), TSTRING, keyword, value, nullptr, &status);
  if (status == KEY_NO_EXIST) {
    fits_clear_errmsg();
    return "";
  }
  fits_check(status, context);
  return value;
}

void read_descriptors(FitsFile& file, int column, std::int64_t first_row, std::int64_t rows, std::int64_t* lengths,
                      std::int64_t* heap_offsets, const std::string& context) {
  int status = 0;
  fits_read_descriptsll(raw(file), column, first_row, rows, reinterpret_cast<LONGLONG*>(lengths),
                        reinterpret_cast<LONGLONG*>(heap_offsets), &status);
  fits_check(status, context);
}

ColumnPlace column_place(FitsFile& file, int column) {
  const FITSfile* shared = raw(file)->Fptr;
  // Columns are numbered from 1 while tableptr is indexed from 0.
  const tcolumn& described = shared->tableptr[column - 1];
  // The test cfitsio's own descriptor reads make.
  const bool narrow = described.tform[0] == 'P' || described.tform[1] == 'P';
  // A P descriptor is two 4-byte integers, 8 bytes, a Q descriptor two 8-byte integers, 16; the
  // letter is checked at index 0 or 1 because a repeat count such as 1P may precede it.
  return ColumnPlace{shared->rowlength, described.tbcol, narrow ? 8 : 16};
}

void read_table_bytes(FitsFile& file, std::int64_t first_row, std::int64_t count, unsigned char* out,
                      const std::string& context) {
  int status = 0;
  // Reads count raw bytes from byte 1 of first_row onward, running across row ends, with no
  // conversion of the stored values.
  fits_read_tblbytes(raw(file), first_row, 1, count, out, &status);
  fits_check(status, context);
}

std::int64_t heap_start(FitsFile& file) {
  const FITSfile* shared = raw(file)->Fptr;
  // heapstart is relative to the start of the data unit, so adding datastart gives the heap's
  // absolute byte position in the file.
  return shared->datastart + shared->heapstart;
}

bool column_unscaled(FitsFile& file, int column) {
  const FITSfile* shared = raw(file)->Fptr;
  // A column out of range, or a header without a column table, counts as not unscaled.
  if (column < 1 || column > shared->tfield || shared->tableptr == nullptr) return false;
  const tcolumn& described = shared->tableptr[column - 1];
  return described.tscale == 1.0 && described.tzero == 0.0;
}

void read_raw_bytes(FitsFile& file, std::int64_t position, std::int64_t count, void* out, const std::string& context) {
  int status = 0;
  constexpr int report_end_of_file = 0;
  // ffmbyt moves to an absolute byte position; with the end-of-file flag 0 it does not report
  // moving past the end, so a short file shows up as an error from ffgbyt.
  ffmbyt(raw(file), position, report_end_of_file, &status);
  ffgbyt(raw(file), count, out, &status);
  fits_check(status, context);
}

bool stored_as(int type_code, ElementType type) {
  // The sign a variable-length column carries is dropped before comparing with the memory type.
  const int stored = type_code < 0 ? -type_code : type_code;
  return stored == memory_type(type);
}

void read_column(FitsFile& file, ElementType type, int column, std::int64_t row, std::int64_t element,
                 std::int64_t count, void* out, const std::string& context) {
  int any_null = 0;
  int status = 0;
  // A null nulval turns off cfitsio's substitution of undefined values, so stored values come back
  // as read, after any scaling.
  fits_read_col(raw(file), memory_type(type), column, row, element, count, nullptr, out, &any_null, &status);
  fits_check(status, context);
}

}  // namespace ovira_atdb_runtime::fits
