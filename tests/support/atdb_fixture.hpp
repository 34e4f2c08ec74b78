// Test databases: records described in memory, packed and written as
// atdb.fits through the writer, plus a temporary directory that removes
// itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pointer_table/pointer_table.hpp"
#include "writer/atdb_fits_writer.hpp"

namespace ovira_test {

using ovira_atdb_writer::AtdbTable;
using ovira_atdb_writer::AtdbWriterOptions;
using ovira_atdb_writer::ColumnForm;
using ovira_atdb_writer::ColumnOptions;
using ovira_atdb_writer::PackedAtdb;

struct FixtureRecord {
  std::int64_t record_word = 0;
  std::int32_t data_type = 0, rate_type = 0, record_flag = 0;
  std::vector<double> reals;
  std::vector<std::int64_t> ints;
  std::string chars;
  // Raw header overrides for bad-input tests: when set, written in place of
  // the value derived from the payloads.
  std::optional<std::int64_t> real_count, integer_count, char_count;
  std::optional<std::int64_t> real_pointer, integer_pointer, char_pointer;
};

// Packs the payloads in record order and derives the header of every record:
// counts from the payload sizes, 1-based pointers (0 for an empty payload),
// then applies the overrides.
PackedAtdb pack_records(const std::vector<FixtureRecord>& records);

// pack_records, then writes the file (LENGTH = record count unless the
// options say otherwise). An empty payload table gets one unused zero
// element, since the reader rejects tables without rows.
void write_atdb(const std::filesystem::path& path, const std::vector<FixtureRecord>& records,
                const AtdbWriterOptions& options = {});

// Element record: rate type 11 and data type 11, integers {z}.
FixtureRecord element(int z);
// Ion record: rate type 12 and data type 12, integers {tag}, the label as
// its characters.
FixtureRecord ion(int tag, std::string label = "");
// Level record: rate type 13 and data type 13, reals {energy, weight, extra,
// ionization_energy}, integers {qn_first, qn_second, local_level, 0} (the
// local level is the second-to-last integer), the label as its characters.
FixtureRecord level(int local_level, double energy, double weight, std::string label = "", double extra = 0.0,
                    double ionization_energy = 0.0, int qn_first = 0, int qn_second = 0);
FixtureRecord record(int data_type, int rate_type, std::vector<std::int64_t> ints = {}, std::vector<double> reals = {});

// Writes the records to a scratch file, opens it and builds its pointer table.
ovira_atdb_runtime::Derived pointers_of(const std::vector<FixtureRecord>& records);

// A fresh directory under the system temporary directory, removed with its
// contents by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace ovira_test
