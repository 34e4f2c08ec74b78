// Writes atdb.fits files: a primary HDU and the binary tables POINTERS,
// REALS, INTEGERS and CHARS, each holding its packed vector in column 1.
// The table forms (fixed repeat, variable-length rows, stored types, extra
// columns, EXTNAME and LENGTH keywords) are chosen per table, so the same
// writer makes production-like databases and malformed test inputs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ovira_atdb_writer {

enum class AtdbTable { pointers = 0, reals = 1, integers = 2, chars = 3 };

enum class ColumnForm { fixed_repeat, variable_length };

struct ColumnOptions {
  ColumnForm form = ColumnForm::fixed_repeat;
  // Fixed repeat: elements per row, the last row padded with zeros.
  // Variable length: elements per row when row_lengths is empty (the last
  // row holds the rest).
  std::int64_t repeat = 1;
  // Variable length only: the length of every row in order (0 gives an empty
  // row). Elements beyond their sum go to further rows of `repeat` elements.
  std::vector<std::int64_t> row_lengths;
  // TFORM type letter of column 1; 0 keeps the natural one (K for POINTERS
  // and INTEGERS, D for REALS, B for CHARS). cfitsio converts on writing, so
  // values must fit the stored type ('J', 'I', 'E', ...).
  char stored_type = 0;
  // Variable length only: 64-bit 'Q' descriptors in place of 32-bit 'P'.
  bool wide_descriptors = false;
  // Further 32-bit integer columns after column 1, holding the row number.
  int extra_columns = 0;
  bool extname = true;
  // Leaves the table out of the file entirely (later tables move up one HDU).
  bool omit = false;
};

struct AtdbWriterOptions {
  ColumnOptions pointers, reals, integers, chars;
  // LENGTH keyword of POINTERS: written when write_length is set, with
  // `length` when given, else the number of pointer values / 10.
  bool write_length = true;
  std::optional<std::int64_t> length;

  ColumnOptions& table(AtdbTable which);
  const ColumnOptions& table(AtdbTable which) const;
  // Sets the form (and repeat) of all four tables at once.
  AtdbWriterOptions& all_tables(ColumnForm form, std::int64_t repeat = 1);
};

// Packed vectors of a whole database: 10 header values per record, then the
// three payloads. Positions are 1-based in the header pointers.
struct PackedAtdb {
  std::vector<std::int64_t> pointers;
  std::vector<double> reals;
  std::vector<std::int64_t> integers;
  std::vector<std::uint8_t> chars;
};

// Streaming writer. Tables are written in the order POINTERS, REALS,
// INTEGERS, CHARS; begin_table ends the table before it. Values are passed
// in chunks of any size; each chunk goes to cfitsio in large column writes.
// Every failure throws std::runtime_error("atdb writer: " + step + ": " +
// cfitsio text). The destructor closes an unfinished file without throwing.
class AtdbFitsWriter {
 public:
  // Creates (or replaces) the file and writes an empty primary HDU.
  AtdbFitsWriter(const std::filesystem::path& path, AtdbWriterOptions options = {});
  ~AtdbFitsWriter();
  AtdbFitsWriter(const AtdbFitsWriter&) = delete;
  AtdbFitsWriter& operator=(const AtdbFitsWriter&) = delete;

  void begin_table(AtdbTable table);
  // The chunk's element type must match the current table: int64 for
  // POINTERS and INTEGERS, double for REALS, bytes for CHARS.
  void append(std::span<const std::int64_t> values);
  void append(std::span<const double> values);
  void append(std::span<const std::uint8_t> values);
  // Ends the current table and closes the file; throws on a cfitsio failure.
  void close();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Writes a whole database in one call.
void write_atdb_fits(const std::filesystem::path& path, const PackedAtdb& packed,
                     const AtdbWriterOptions& options = {});

}  // namespace ovira_atdb_writer
