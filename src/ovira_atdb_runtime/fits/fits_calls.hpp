// The one layer that calls cfitsio for the reader: one wrapper per cfitsio
// call. Each wrapper starts from a status of 0 and turns a failure into the
// reader's error through fits_check with the caller's context.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "fits/fits_check.hpp"
#include "fits/fits_file.hpp"

namespace ovira_atdb_runtime::fits {

// Memory types the reader reads columns as.
enum class ElementType { float64, int64, byte };

struct ColumnType {
  int type_code = 0;  // cfitsio column type code, negative for a variable-length column
  std::int64_t repeat = 0;
  std::int64_t width = 0;
};

// True for the type code of a bit column ('X'), of either form.
bool is_bit_column(int type_code);

FitsFile open_readonly(const std::filesystem::path& path, const std::string& context);
// Moves to the binary table of that EXTNAME (any version); false, with the
// cfitsio error state cleared, when there is none.
bool move_to_named_table(FitsFile& file, const char* name);
void move_to_hdu(FitsFile& file, int hdu, const std::string& context);
// Moves to HDU `hdu`; false, with the cfitsio error state cleared, when
// cfitsio cannot.
bool try_move_to_hdu(FitsFile& file, int hdu);
int current_hdu(FitsFile& file);
// The byte after the current HDU's data, where cfitsio looks for the next
// header.
std::int64_t current_hdu_end(FitsFile& file);
// The 64-bit integer keyword, or nothing when the keyword is absent.
std::optional<std::int64_t> read_integer_key(FitsFile& file, const char* name, const std::string& context);
// Bytes of the current table's heap (its PCOUNT keyword).
std::int64_t heap_size(FitsFile& file, const std::string& context);
ColumnType column_type(FitsFile& file, int column, const std::string& context);
std::int64_t row_count(FitsFile& file, const std::string& context);
// TFIELDS of the current table.
int column_count(FitsFile& file, const std::string& context);
// TTYPEn of the current table, "" when the column has no name.
std::string column_name(FitsFile& file, int column, const std::string& context);
// Descriptors of `rows` consecutive rows of a variable-length column.
void read_descriptors(FitsFile& file, int column, std::int64_t first_row, std::int64_t rows, std::int64_t* lengths,
                      std::int64_t* heap_offsets, const std::string& context);
// Where a column sits in the current table's rows.
struct ColumnPlace {
  std::int64_t row_bytes = 0;         // NAXIS1
  std::int64_t first_byte = 0;        // the column's byte offset in a row
  std::int64_t descriptor_bytes = 0;  // 8 for a 'P' column, 16 for a 'Q' one
};
ColumnPlace column_place(FitsFile& file, int column);
// `count` bytes of the current table's rows from the first byte of `first_row`,
// running on across rows.
void read_table_bytes(FitsFile& file, std::int64_t first_row, std::int64_t count, unsigned char* out,
                      const std::string& context);
// Where the current table's heap starts, in bytes from the start of the file.
std::int64_t heap_start(FitsFile& file);
// True when the column is read without TSCALn/TZEROn scaling, so that its
// stored values are the values cfitsio returns.
bool column_unscaled(FitsFile& file, int column);
// `count` raw bytes of the file from byte `position`, as stored (big-endian).
void read_raw_bytes(FitsFile& file, std::int64_t position, std::int64_t count, void* out, const std::string& context);
// True when `type` is the memory type cfitsio reads the column type code
// (either form) as without conversion.
bool stored_as(int type_code, ElementType type);
// Reads `count` elements of a column starting at (row, element), converted to
// `type`, without null substitution. For a fixed column the read runs on
// across rows.
void read_column(FitsFile& file, ElementType type, int column, std::int64_t row, std::int64_t element,
                 std::int64_t count, void* out, const std::string& context);

}  // namespace ovira_atdb_runtime::fits
