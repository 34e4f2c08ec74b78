// Variable-length columns whose descriptors claim more than the heap holds:
// the packed vector (and so the cache) would be sized from the claims alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

#include "reader/atdb_reader.hpp"
#include "support/atdb_fixture.hpp"
#include "support/failure_text.hpp"
#include "writer/fits_file_edits.hpp"

namespace {

using ovira_test::element;
using ovira_test::ion;
using ovira_test::level;

// Byte offset of the data of HDU `hdu` (the first row's descriptor).
std::int64_t data_start(const std::filesystem::path& path, int hdu) {
  return ovira_atdb_writer::hdu_data_offset(path, hdu);
}

// Overwrites the 32-bit big-endian element count of a 'P' descriptor.
void patch_length(const std::filesystem::path& path, std::int64_t offset, std::uint32_t length) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(offset);
  const char bytes[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                         static_cast<char>(length >> 8), static_cast<char>(length)};
  out.write(bytes, 4);
}

using ovira_test::open_failure;

class HeapClaims : public ::testing::Test {
 protected:
  void SetUp() override {
    ovira_test::AtdbWriterOptions options;
    options.all_tables(ovira_test::ColumnForm::variable_length, 8);
    ovira_test::write_atdb(path_, {element(1), ion(1), level(1, 0.0, 2.0), level(2, 10.2, 8.0)}, options);
  }
  ovira_test::TempDir dir_;
  std::filesystem::path path_ = dir_.file("atdb.fits");
};

TEST_F(HeapClaims, WellFormedVariableLengthTablesOpen) {
  EXPECT_EQ(open_failure(path_), ovira_test::kNoFailure);
}

TEST_F(HeapClaims, RealsRowClaimingMoreThanTheHeapFails) {
  // Row 1 of REALS (the only row: the fixture's 8 reals, a 64-byte heap)
  // now claims 1000 reals: inside the file, beyond the heap.
  patch_length(path_, data_start(path_, 3), 1000u);
  EXPECT_EQ(open_failure(path_), "ATDB variable-length rows claim more data than the heap holds: 8000 bytes, heap 64");
}

}  // namespace
