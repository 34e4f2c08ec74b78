// The open atomic database: decoded record headers and the three payload
// tables cached whole in memory. Records are numbered 1 to N.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fits/fits_file.hpp"
#include "reader/trim.hpp"

namespace ovira_atdb_runtime {

struct AtdbRecordHeader {
  std::int64_t record_word = 0;
  std::int32_t data_type = 0;
  std::int32_t rate_type = 0;
  std::int32_t record_flag = 0;
  std::int32_t real_count = 0;
  std::int32_t integer_count = 0;
  std::int32_t char_count = 0;
  std::int64_t real_pointer = 0;
  std::int64_t integer_pointer = 0;
  std::int64_t char_pointer = 0;
};

class AtdbReader {
 public:
  struct ColumnLayout {
    std::int32_t type_code = 0;  // negative for a variable-length array column
    std::int64_t repeat = 0;
    std::int64_t width = 0;
    std::int64_t table_rows = 0;
    bool variable_length = false;
  };

  explicit AtdbReader(std::filesystem::path path);
  AtdbReader(const AtdbReader&) = delete;
  AtdbReader& operator=(const AtdbReader&) = delete;

  // The whole opening sequence: open read-only, find the four tables, decode
  // the headers, cache the payloads. A failure after the open itself closes
  // the file before it propagates.
  void open();

  // Opening steps, public for tests.
  int find_hdu(const char* name, int fallback);
  void read_headers();
  void load_payload_columns();
  ColumnLayout column_layout(int hdu);
  std::int64_t row_element_count(int hdu, const ColumnLayout& layout, std::int64_t row);
  std::int64_t column_element_count(int hdu, const ColumnLayout& layout);

  const std::filesystem::path& path() const { return path_; }
  // N, the number of records.
  int record_count() const { return static_cast<int>(headers_.size()) - 1; }
  // N + 1: entry 0 of the header table is no record.
  std::size_t header_count() const { return headers_.size(); }

  const AtdbRecordHeader& header(int record) const;
  std::vector<double> reals(int record) const;
  std::vector<std::int64_t> ints(int record) const;
  std::string chars(int record) const;
  // Second-to-last integer of the record, low 32 bits.
  int local_level(int record) const;

  // Same checks and messages as reals/ints/chars, without the copy.
  std::span<const double> reals_view(int record) const;
  std::span<const std::int64_t> ints_view(int record) const;
  std::string_view chars_view(int record) const;
  // Lengths of the cached REALS and INTEGERS packed vectors.
  std::size_t real_cache_size() const { return real_cache_.size(); }
  std::size_t integer_cache_size() const { return integer_cache_.size(); }

  // Gives the memory of the decoded headers of the records before `record`
  // back to the system, and the leading piece of each payload cache that
  // only those records use (when the table stores the payloads in record
  // order). Those records stay readable: the first read of one of them
  // restores everything released from the file, in place, and ends further
  // releases. Views and references of the released records taken before the
  // release must not be read until then; those of later records stay valid,
  // and nothing moves. For one thread only, like every other call on the
  // reader.
  void release_before(int record);
  // Records before this one have been released and not restored (1: none).
  int released_before() const { return released_before_; }

  int pointers_hdu() const { return pointers_hdu_; }
  int reals_hdu() const { return reals_hdu_; }
  int integers_hdu() const { return integers_hdu_; }
  int chars_hdu() const { return chars_hdu_; }

 private:
  std::filesystem::path path_;
  FitsFile file_;
  int pointers_hdu_ = 0;
  int reals_hdu_ = 0;
  int integers_hdu_ = 0;
  int chars_hdu_ = 0;
  std::vector<AtdbRecordHeader> headers_;
  std::vector<double> real_cache_;
  std::vector<std::int64_t> integer_cache_;
  std::vector<char> char_cache_;
  int released_before_ = 1;
  bool releases_ended_ = false;
  std::array<bool, 3> payloads_in_order_{};  // REALS, INTEGERS, CHARS

  void restore_released();
};

}  // namespace ovira_atdb_runtime
