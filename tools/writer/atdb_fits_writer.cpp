/*
 * Writes the four tables POINTERS, REALS, INTEGERS and CHARS as binary-table extensions of a new
 * FITS file through cfitsio. AtdbFitsWriter forwards to Impl, which keeps the state of the one
 * table open at a time: a caller begins tables in that order, appends values of each table's type
 * in any number of pieces, and closes; tables skipped or never begun are written empty. Per-table
 * ColumnOptions choose a fixed-repeat column, whose values fill rows of repeat elements, or a
 * variable-length one whose rows follow listed lengths, plus numbered extra columns, omission,
 * EXTNAME and, on POINTERS, a LENGTH keyword. write_atdb_fits runs the whole sequence for a
 * PackedAtdb.
 */
#include "atdb_fits_writer.hpp"

#include <fitsio.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "fits/fits_check.hpp"
#include "fits/fits_file.hpp"
#include "format/atdb_format.hpp"

namespace ovira_atdb_writer {

namespace {

namespace format = ovira_atdb_format;
using ovira_atdb_runtime::fits_check;
using ovira_atdb_runtime::FitsFile;

// These arrays are indexed by table position 0 to 3. They give the column name, the FITS type
// letter stored unless a table's options name another (K 64-bit integer, D double, B byte), the
// cfitsio memory type of appended values, and the bytes per element.
constexpr std::array<const char*, 4> kColumnNames{"POINTER", "REAL", "INTEGER", "CHAR"};
constexpr std::array<char, 4> kNaturalTypes{'K', 'D', 'K', 'B'};
constexpr std::array<int, 4> kMemoryTypes{TLONGLONG, TDOUBLE, TLONGLONG, TBYTE};
constexpr std::array<std::size_t, 4> kElementSizes{8, 8, 8, 1};
// Elements per cfitsio call: large enough to amortise the call, small enough
// to bound the zero-padding buffer.
constexpr std::int64_t kWriteChunk = 1 << 20;

// Failures read "atdb writer: " + step + ": " + cfitsio text.
void check(int status, const std::string& step) {
  fits_check(status, "atdb writer: " + step);
}

const char* table_name(int index) {
  return format::kTables[static_cast<std::size_t>(index)].name;
}

}  // namespace

ColumnOptions& AtdbWriterOptions::table(AtdbTable which) {
  switch (which) {
    case AtdbTable::pointers:
      return pointers;
    case AtdbTable::reals:
      return reals;
    case AtdbTable::integers:
      return integers;
    case AtdbTable::chars:
      return chars;
  }
  // Reached only for an AtdbTable value outside the four named ones.
  throw std::invalid_argument("atdb writer: unknown table");
}

const ColumnOptions& AtdbWriterOptions::table(AtdbTable which) const {
  // Shares the switch of the non-const overload; the returned reference is only read through.
  return const_cast<AtdbWriterOptions&>(*this).table(which);
}

// Only form and repeat change; omission, stored types, row lengths and the other per-table options
// keep their values. Returning *this lets calls chain.
AtdbWriterOptions& AtdbWriterOptions::all_tables(ColumnForm form, std::int64_t repeat) {
  for (ColumnOptions* column : {&pointers, &reals, &integers, &chars}) {
    column->form = form;
    column->repeat = repeat;
  }
  return *this;
}

class AtdbFitsWriter::Impl {
 public:
  Impl(const std::filesystem::path& path, AtdbWriterOptions options) : options_(std::move(options)) {
    int status = 0;
    // The name is taken literally (no extended file-name syntax), so an
    // existing file is replaced by removing it first.
    std::error_code ignored;
    // A removal error, such as no file being there, is ignored; a file that cannot be created is
    // reported by the check below.
    std::filesystem::remove(path, ignored);
    fitsfile* created = nullptr;
    fits_create_diskfile(&created, path.c_str(), &status);
    // file_ takes the handle only when creation succeeded; check then reports a nonzero status.
    file_ = FitsFile(status == 0 ? created : nullptr);
    check(status, "create " + path.string());
    // An empty byte image with zero axes is the primary HDU that FITS requires before any
    // extension table.
    fits_create_img(raw(), BYTE_IMG, 0, nullptr, &status);
    check(status, "write primary HDU");
  }

  void begin_table(AtdbTable table) {
    const int wanted = static_cast<int>(table);
    // current_ starts at -1, so each table can begin only once and in order. Example: beginning
    // INTEGERS first ends nothing, writes POINTERS and REALS as empty tables, then opens INTEGERS.
    if (wanted <= current_) {
      throw std::logic_error("atdb writer: tables must be written in the order POINTERS, REALS, INTEGERS, CHARS");
    }
    end_table();
    while (current_ + 1 < wanted) {
      start_table(current_ + 1);
      end_table();
    }
    start_table(wanted);
  }

  void append(const void* values, std::int64_t count, int memory_type) {
    // The append overloads fix the memory type, so doubles appended while INTEGERS is open are
    // refused, as is any append before the first table begins or after close.
    if (!open_ || kMemoryTypes[current_] != memory_type) {
      throw std::logic_error("atdb writer: values do not match the current table");
    }
    // An omitted table has no extension, so its values are dropped.
    if (column().omit || count == 0) {
      return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(values);
    if (column().form == ColumnForm::fixed_repeat) {
      write_fixed(bytes, count);
    } else {
      write_variable(bytes, count);
    }
  }

  void close() {
    // Tables not yet begun are written empty, so a closed file holds every extension that is not
    // omitted.
    begin_remaining();
    int status = 0;
    fits_close_file(static_cast<fitsfile*>(file_.release()), &status);
    check(status, "close file");
  }

  int current() const { return current_; }

 private:
  fitsfile* raw() const { return static_cast<fitsfile*>(file_.handle()); }
  const ColumnOptions& column() const { return options_.table(static_cast<AtdbTable>(current_)); }
  int memory_type() const { return kMemoryTypes[current_]; }
  std::size_t element_size() const { return kElementSizes[current_]; }

  void begin_remaining() {
    end_table();
    while (current_ < 3) {
      start_table(current_ + 1);
      end_table();
    }
  }

  void start_table(int index) {
    // All counters belong to the current table and restart for each one.
    current_ = index;
    open_ = true;
    written_ = 0;
    rows_ = 0;
    allocated_rows_ = 0;
    listed_row_ = 0;
    pending_.clear();
    const ColumnOptions& options = column();
    // An omitted table creates no extension at all.
    if (options.omit) {
      return;
    }
    // A non-positive repeat would give the rows after the listed lengths no room for values, and
    // write_variable would then never use up its input.
    if (options.form == ColumnForm::variable_length && options.repeat <= 0) {
      throw std::invalid_argument("atdb writer: variable-length row size must be positive");
    }
    // cfitsio converts the appended memory type to this stored type as it writes.
    const char type = options.stored_type != 0 ? options.stored_type : kNaturalTypes[index];
    std::vector<std::string> names{kColumnNames[index]};
    std::vector<std::string> forms;
    // Example: REALS with repeat 3 gives "3D"; a variable-length CHARS table gives "1PB", or "1QB"
    // with 64-bit wide descriptors.
    if (options.form == ColumnForm::fixed_repeat) {
      forms.push_back(std::to_string(std::max<std::int64_t>(options.repeat, 0)) + type);
    } else {
      forms.push_back(std::string(options.wide_descriptors ? "1Q" : "1P") + type);
    }
    // Extra columns are 32-bit integer columns named EXTRA1, EXTRA2 and so on, later filled with
    // row numbers by write_extra_columns.
    for (int extra = 1; extra <= options.extra_columns; ++extra) {
      names.push_back("EXTRA" + std::to_string(extra));
      forms.push_back("1J");
    }
    // cfitsio takes non-const char pointers; these point into names and forms, which live until
    // the table is created.
    std::vector<char*> name_pointers;
    std::vector<char*> form_pointers;
    for (std::size_t k = 0; k < names.size(); ++k) {
      name_pointers.push_back(names[k].data());
      form_pointers.push_back(forms[k].data());
    }
    // A zero-width column cannot hold values; it gets one row so that the
    // table itself is well formed.
    const bool empty_width = options.form == ColumnForm::fixed_repeat && options.repeat <= 0;
    int status = 0;
    fits_create_tbl(raw(), BINARY_TBL, empty_width ? 1 : 0, static_cast<int>(names.size()), name_pointers.data(),
                    form_pointers.data(), nullptr, options.extname ? table_name(index) : nullptr, &status);
    check(status, std::string("create table ") + table_name(index));
    // LENGTH goes only on POINTERS, holding the given length, or 0 until end_table replaces it
    // from the values written.
    if (index == 0 && options_.write_length) {
      LONGLONG length = options_.length.value_or(0);
      fits_write_key(raw(), TLONGLONG, format::kLengthKeyword, &length, "number of records", &status);
      check(status, "write LENGTH");
    }
    // A fixed-repeat table grows rows_ only as values are written; variable-length rows are
    // inserted by reserve_row.
    rows_ = empty_width ? 1 : 0;
  }

  void end_table() {
    if (!open_) {
      return;
    }
    // open_ is cleared first, so a second end_table does nothing.
    open_ = false;
    const ColumnOptions& options = column();
    if (options.omit) {
      return;
    }
    if (options.form == ColumnForm::fixed_repeat) {
      pad_fixed();
    } else {
      finish_variable();
    }
    write_extra_columns();
    // Integer division, so a trailing partial record of POINTERS values is not counted.
    if (current_ == 0 && options_.write_length && !options_.length) {
      int status = 0;
      LONGLONG length = written_ / format::kHeaderSlots;
      fits_update_key(raw(), TLONGLONG, format::kLengthKeyword, &length, "number of records", &status);
      check(status, "update LENGTH");
    }
  }

  void write_cells(std::int64_t row, std::int64_t element, const std::uint8_t* values, std::int64_t count) {
    int status = 0;
    // Column 1 holds the data. Row and element are 1-based, and cfitsio carries a run of count
    // elements on into the following rows.
    fits_write_col(raw(), memory_type(), 1, row, element, count, const_cast<std::uint8_t*>(values), &status);
    check(status, std::string("write ") + table_name(current_));
  }

  void write_fixed(const std::uint8_t* values, std::int64_t count) {
    const std::int64_t repeat = column().repeat;
    if (repeat <= 0) {
      throw std::invalid_argument("atdb writer: a column of repeat 0 holds no values");
    }
    while (count > 0) {
      const std::int64_t take = std::min(count, kWriteChunk);
      // The flat position written_ maps to a cell: with repeat 3 and written_ 4, row 2, element 2.
      write_cells(written_ / repeat + 1, written_ % repeat + 1, values, take);
      written_ += take;
      values += take * static_cast<std::int64_t>(element_size());
      count -= take;
    }
    // Rows in use round up: 7 values with repeat 3 take 3 rows.
    rows_ = (written_ + repeat - 1) / repeat;
  }

  void pad_fixed() {
    const std::int64_t repeat = column().repeat;
    if (repeat <= 0 || written_ % repeat == 0) {
      return;
    }
    // The last row's unwritten cells are zero-filled: 7 values with repeat 3 need 2 zeros starting
    // at row 3, element 2. One zero buffer, at most a chunk long, serves every chunk.
    const std::int64_t padding = repeat - written_ % repeat;
    std::vector<std::uint8_t> zeros(static_cast<std::size_t>(std::min(padding, kWriteChunk)) * element_size());
    std::int64_t position = written_;
    for (std::int64_t left = padding; left > 0;) {
      const std::int64_t take = std::min(left, kWriteChunk);
      write_cells(position / repeat + 1, position % repeat + 1, zeros.data(), take);
      position += take;
      left -= take;
    }
  }

  // Length of the next variable-length row: the listed lengths first, then
  // rows of `repeat` elements.
  std::int64_t next_row_length() const {
    const ColumnOptions& options = column();
    if (listed_row_ < options.row_lengths.size()) {
      return options.row_lengths[listed_row_];
    }
    return options.repeat;
  }

  // Rows of a variable-length table are inserted ahead in growing batches:
  // inserting rows moves the heap, so one insertion per row would make
  // writing quadratic. Inserted rows are empty until written.
  void reserve_row() {
    if (rows_ < allocated_rows_) {
      return;
    }
    // Each batch equals the rows already allocated, at least 1024, so the total goes 1024, 2048,
    // 4096 and the number of insertions grows with the logarithm of the row count. New rows go
    // after the last allocated one.
    const std::int64_t grow = std::max<std::int64_t>(1024, allocated_rows_);
    int status = 0;
    fits_insert_rows(raw(), allocated_rows_, grow, &status);
    check(status, std::string("insert rows of ") + table_name(current_));
    allocated_rows_ += grow;
  }

  void release_unused_rows() {
    if (allocated_rows_ > rows_) {
      int status = 0;
      // Rows past rows_ were never written; deleting them leaves exactly rows_ rows.
      fits_delete_rows(raw(), rows_ + 1, allocated_rows_ - rows_, &status);
      check(status, std::string("delete unused rows of ") + table_name(current_));
    }
    allocated_rows_ = rows_;
  }

  void emit_row(const std::uint8_t* values, std::int64_t count) {
    reserve_row();
    // A zero-length row keeps the empty descriptor its inserted row already has.
    if (count != 0) {
      write_cells(rows_ + 1, 1, values, count);
    }
    ++rows_;
    // listed_row_ counts every emitted row, so it indexes row_lengths while listed lengths remain
    // and passes their end afterwards.
    ++listed_row_;
  }

  void emit_empty_listed_rows() {
    while (listed_row_ < column().row_lengths.size() && column().row_lengths[listed_row_] == 0) {
      emit_row(nullptr, 0);
    }
  }

  void write_variable(const std::uint8_t* values, std::int64_t count) {
    const std::size_t size = element_size();
    while (count > 0) {
      // Listed rows of length 0 take no values, so they go out before the next value is placed.
      emit_empty_listed_rows();
      const std::int64_t length = next_row_length();
      if (length < 0) {
        throw std::invalid_argument("atdb writer: negative row length");
      }
      const std::int64_t buffered = static_cast<std::int64_t>(pending_.size() / size);
      const std::int64_t take = std::min(count, length - buffered);
      // A whole row taken from the caller's memory goes straight out; a row split across appends
      // collects in pending_ until full. Example: row_lengths {2, 0, 3}, repeat 4, and appends of
      // 4 then 3 values give rows of 2 (direct), 0, 3 (2 buffered plus 1) and, at finish_variable,
      // a last row of 2.
      if (buffered == 0 && take == length) {
        emit_row(values, length);
      } else {
        pending_.insert(pending_.end(), values, values + take * static_cast<std::int64_t>(size));
        if (buffered + take == length) {
          emit_row(pending_.data(), length);
          pending_.clear();
        }
      }
      values += take * static_cast<std::int64_t>(size);
      count -= take;
      written_ += take;
    }
  }

  void finish_variable() {
    emit_empty_listed_rows();
    if (!pending_.empty()) {
      // This last row is shorter than its length because the values ran out; trailing zero-length
      // listed rows follow it.
      emit_row(pending_.data(), static_cast<std::int64_t>(pending_.size() / element_size()));
      pending_.clear();
      emit_empty_listed_rows();
    }
    // A listed row never started means the listed lengths asked for more values than were
    // appended.
    if (listed_row_ < column().row_lengths.size()) {
      throw std::invalid_argument(std::string("atdb writer: row lengths of ") + table_name(current_) +
                                  " exceed its values");
    }
    release_unused_rows();
  }

  void write_extra_columns() {
    const int extra_columns = column().extra_columns;
    // A table without rows gets no extra-column values.
    if (extra_columns == 0 || rows_ == 0) {
      return;
    }
    std::vector<int> numbers(static_cast<std::size_t>(std::min(rows_, kWriteChunk)));
    // Extra columns are numbered from 2, since column 1 holds the data; each row gets its own
    // 1-based row number, written in chunks through one buffer.
    for (int column_number = 2; column_number <= extra_columns + 1; ++column_number) {
      for (std::int64_t first = 1; first <= rows_; first += kWriteChunk) {
        const std::int64_t take = std::min(kWriteChunk, rows_ - first + 1);
        for (std::int64_t k = 0; k < take; ++k) {
          numbers[static_cast<std::size_t>(k)] = static_cast<int>(first + k);
        }
        int status = 0;
        fits_write_col(raw(), TINT, column_number, first, 1, take, numbers.data(), &status);
        check(status, "write extra column");
      }
    }
  }

  AtdbWriterOptions options_;
  FitsFile file_;
  // Index of the table begun last; -1 before any.
  int current_ = -1;
  bool open_ = false;
  // Values appended to the current table, padding not included.
  std::int64_t written_ = 0;
  // Rows in use; in a variable-length table allocated_rows_ may exceed it until
  // release_unused_rows.
  std::int64_t rows_ = 0;
  std::int64_t allocated_rows_ = 0;
  // Rows emitted in a variable-length table, which is also the index of the next listed length.
  std::size_t listed_row_ = 0;
  // Bytes of a variable-length row not yet complete.
  std::vector<std::uint8_t> pending_;
};

AtdbFitsWriter::AtdbFitsWriter(const std::filesystem::path& path, AtdbWriterOptions options)
    : impl_(std::make_unique<Impl>(path, std::move(options))) {}

AtdbFitsWriter::~AtdbFitsWriter() = default;

void AtdbFitsWriter::begin_table(AtdbTable table) {
  impl_->begin_table(table);
}

// POINTERS and INTEGERS take 64-bit integers, REALS doubles and CHARS bytes; each overload passes
// the matching cfitsio type for append to check against the open table.
void AtdbFitsWriter::append(std::span<const std::int64_t> values) {
  impl_->append(values.data(), static_cast<std::int64_t>(values.size()), TLONGLONG);
}

void AtdbFitsWriter::append(std::span<const double> values) {
  impl_->append(values.data(), static_cast<std::int64_t>(values.size()), TDOUBLE);
}

void AtdbFitsWriter::append(std::span<const std::uint8_t> values) {
  impl_->append(values.data(), static_cast<std::int64_t>(values.size()), TBYTE);
}

void AtdbFitsWriter::close() {
  impl_->close();
}

// Begins the four tables in the one order begin_table accepts, each filled from its packed array,
// and closes the file.
void write_atdb_fits(const std::filesystem::path& path, const PackedAtdb& packed, const AtdbWriterOptions& options) {
  AtdbFitsWriter writer(path, options);
  writer.begin_table(AtdbTable::pointers);
  writer.append(std::span<const std::int64_t>(packed.pointers));
  writer.begin_table(AtdbTable::reals);
  writer.append(std::span<const double>(packed.reals));
  writer.begin_table(AtdbTable::integers);
  writer.append(std::span<const std::int64_t>(packed.integers));
  writer.begin_table(AtdbTable::chars);
  writer.append(std::span<const std::uint8_t>(packed.chars));
  writer.close();
}

}  // namespace ovira_atdb_writer
