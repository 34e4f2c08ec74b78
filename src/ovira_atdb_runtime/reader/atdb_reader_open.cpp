/*
 * Opens the atomic database and decodes its record headers. open() checks the file and its FITS
 * headers before and after cfitsio opens it. It then locates the pointers, reals, integers and
 * chars tables by name or by fallback HDU number. read_headers turns each kHeaderValues slice of
 * the pointers packed column into an AtdbRecordHeader, and load_payload_columns caches the
 * payloads. A failure after the open closes the file before rethrowing.
 */
#include <limits>
#include <stdexcept>
#include <utility>

#include "fits/fits_calls.hpp"
#include "format/atdb_format.hpp"
#include "memory/huge_pages.hpp"
#include "reader/atdb_reader.hpp"
#include "reader/database_file_check.hpp"
#include "reader/header_decoding.hpp"
#include "reader/header_prescan.hpp"
#include "reader/packed_column.hpp"

namespace ovira_atdb_runtime {

namespace format = ovira_atdb_format;

// The counts and types are cut to 32 bits; the record word and the three pointers keep 64 bits.
AtdbRecordHeader decode_header(const std::int64_t* values) {
  AtdbRecordHeader header;
  header.record_word = values[format::kSlotRecordWord];
  header.data_type = static_cast<std::int32_t>(values[format::kSlotDataType]);
  header.rate_type = static_cast<std::int32_t>(values[format::kSlotRateType]);
  header.record_flag = static_cast<std::int32_t>(values[format::kSlotRecordFlag]);
  header.real_count = static_cast<std::int32_t>(values[format::kSlotRealCount]);
  header.integer_count = static_cast<std::int32_t>(values[format::kSlotIntegerCount]);
  header.char_count = static_cast<std::int32_t>(values[format::kSlotCharCount]);
  header.real_pointer = values[format::kSlotRealPointer];
  header.integer_pointer = values[format::kSlotIntegerPointer];
  header.char_pointer = values[format::kSlotCharPointer];
  // The counts are tested after the cut, so a value whose low 32 bits are negative fails here.
  if (header.real_count < 0 || header.integer_count < 0 || header.char_count < 0) {
    throw std::runtime_error("ATDB negative record span");
  }
  // A pointer matters only when its count is nonzero. For example, integer_count 3 with
  // integer_pointer 0 throws, while count 0 with pointer 0 passes.
  if ((header.real_count != 0 && header.real_pointer <= 0) ||
      (header.integer_count != 0 && header.integer_pointer <= 0) ||
      (header.char_count != 0 && header.char_pointer <= 0)) {
    throw std::runtime_error("ATDB positive record span has non-positive packed pointer");
  }
  return header;
}

namespace {

// cfitsio parses every header it passes while it looks for a table by name.
// The walk before opening stops where it cannot follow the size keywords as
// cfitsio does; here every extension header cfitsio can reach is checked
// where cfitsio itself places it, before cfitsio parses it.
void check_headers_where_cfitsio_reads_them(FitsFile& file, const std::filesystem::path& path) {
  // Starting at extension 2, each header is checked at the end offset of the current HDU before
  // cfitsio moves onto it. The loop stops at the first failed check or failed move.
  for (int hdu = 2; check_extension_header(path, fits::current_hdu_end(file), hdu) && fits::try_move_to_hdu(file, hdu);
       ++hdu) {
  }
  // The walk left the file at the last reachable extension, so it returns to the primary HDU.
  fits::move_to_hdu(file, 1, "open atdb.fits");
}

}  // namespace

// Entry 0 exists before opening, so an unopened reader holds no records.
AtdbReader::AtdbReader(std::filesystem::path path) : path_(std::move(path)), headers_(1) {}

void AtdbReader::open() {
  check_database_file(path_);
  prescan_fits_headers(path_);
  file_ = fits::open_readonly(path_, "open atdb.fits");
  try {
    check_headers_where_cfitsio_reads_them(file_, path_);
    // read_headers, which runs next, reads from pointers_hdu_, so the tables must be located
    // first.
    pointers_hdu_ = find_hdu(format::kPointersTable.name, format::kPointersTable.fallback_hdu);
    reals_hdu_ = find_hdu(format::kRealsTable.name, format::kRealsTable.fallback_hdu);
    integers_hdu_ = find_hdu(format::kIntegersTable.name, format::kIntegersTable.fallback_hdu);
    chars_hdu_ = find_hdu(format::kCharsTable.name, format::kCharsTable.fallback_hdu);
    read_headers();
    load_payload_columns();
  } catch (...) {
    file_.close();
    throw;
  }
}

int AtdbReader::find_hdu(const char* name, int fallback) {
  // A table not found by name is taken at its fallback number, and the HDU actually reached is
  // returned.
  if (!fits::move_to_named_table(file_, name)) {
    fits::move_to_hdu(file_, fallback, std::string("locate ATDB ") + name + " HDU");
  }
  return fits::current_hdu(file_);
}

void AtdbReader::read_headers() {
  fits::move_to_hdu(file_, pointers_hdu_, "move ATDB HDU");
  const std::optional<std::int64_t> length = fits::read_integer_key(file_, format::kLengthKeyword, "read ATDB LENGTH");
  const PackedColumn column = describe_packed_column(file_, pointers_hdu_, column_layout(pointers_hdu_));
  const std::int64_t available = column.total;
  std::int64_t records = 0;
  // A present, positive LENGTH fixes the record count; otherwise the count comes from the column
  // total.
  if (length && *length > 0) {
    records = *length;
  } else {
    // Without LENGTH, the column must hold whole headers: 40 values give 4 records, while 41 fail.
    if (available <= 0 || available % kHeaderValues != 0) {
      throw std::runtime_error("ATDB POINTERS length is not divisible by 10");
    }
    records = available / kHeaderValues;
  }
  // Dividing avoids overflow for a huge LENGTH: with 95 values available, at most 9 records fit,
  // so LENGTH 10 fails.
  if (records > available / kHeaderValues) {
    // 10 * records in decimal, exact even where the product leaves 64 bits.
    throw std::runtime_error("ATDB POINTERS payload shorter than 10*LENGTH: available=" + std::to_string(available) +
                             " required=" + std::to_string(records) + "0");
  }
  // Only records * kHeaderValues values are read, and any values past that are ignored.
  const std::vector<std::int64_t> values =
      read_packed_span(file_, column, 1, records * kHeaderValues, "read ATDB POINTERS");
  // Records are numbered with int.
  if (records > std::numeric_limits<int>::max() - 1) {
    // The limit keeps the record count plus entry 0 within int for record_count.
    throw std::runtime_error("ATDB record outside range");
  }
  std::vector<AtdbRecordHeader> headers = zeroed_huge<AtdbRecordHeader>(static_cast<std::size_t>(records) + 1);
  for (std::size_t record = 1; record < headers.size(); ++record) {
    // Record r starts at value (r-1)*kHeaderValues, so with ten values per header, record 3 starts
    // at value 20.
    headers[record] = decode_header(values.data() + (record - 1) * kHeaderValues);
  }
  // headers_ is replaced only after every header has decoded, so a throw leaves the previous table
  // in place.
  headers_ = std::move(headers);
}

}  // namespace ovira_atdb_runtime
