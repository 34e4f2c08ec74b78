// Bad databases: each case changes one thing of a good file and pins the
// whole message.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "reader/atdb_reader.hpp"
#include "reader_sample.hpp"
#include "support/failure_text.hpp"
#include "writer/fits_file_edits.hpp"

namespace {

using ovira_test::AtdbWriterOptions;
using ovira_test::ColumnForm;
using ovira_test::FixtureRecord;
using ovira_test::PackedAtdb;

using ovira_test::open_failure;

// Counts the entries of /proc/self/fd, a Linux listing. The iterator's own descriptor is counted
// on every call, so two counts taken the same way can be compared for leaks.
int open_descriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

struct PackedCase {
  const char* name;
  // Edits the packed arrays and the writer options of a good database before it is written.
  std::function<void(PackedAtdb&, AtdbWriterOptions&)> change;
  std::string message;
};

TEST(ReaderErrors, OneChangeOneMessage) {
  // pointers[10 * r + k] is value k of record r + 1, since POINTERS holds 10 values per record. In
  // the 64-bit case, 4611686018427387904 × 10 = 46116860184273879040 exceeds the int64 range, and
  // the message prints the exact product rather than a wrapped one. 0xFFFFFFF0 is positive as 64
  // bits but negative in its low 32 bits.
  const std::vector<PackedCase> cases = {
      {"no rows in REALS", [](PackedAtdb& p, AtdbWriterOptions&) { p.reals.clear(); },
       "ATDB packed column has no rows"},
      {"zero repeat", [](PackedAtdb& p, AtdbWriterOptions& o) { p.chars.clear(), o.chars.repeat = 0; },
       "ATDB packed column repeat is not positive"},
      {"25 pointer values without LENGTH",
       [](PackedAtdb& p, AtdbWriterOptions& o) { p.pointers.resize(25), o.write_length = false; },
       "ATDB POINTERS length is not divisible by 10"},
      {"25 pointer values with LENGTH 0",
       [](PackedAtdb& p, AtdbWriterOptions& o) { p.pointers.resize(25), o.length = 0; },
       "ATDB POINTERS length is not divisible by 10"},
      {"LENGTH above the table", [](PackedAtdb& p, AtdbWriterOptions& o) { p.pointers.resize(20), o.length = 3; },
       "ATDB POINTERS payload shorter than 10*LENGTH: available=20 required=30"},
      {"LENGTH above the table, variable-length",
       [](PackedAtdb&, AtdbWriterOptions& o) {
         // Variable-length rows of 9 still hold the 70 packed values; LENGTH 8 needs 80.
         o.length = 8, o.pointers.form = ColumnForm::variable_length, o.pointers.repeat = 9;
       },
       "ATDB POINTERS payload shorter than 10*LENGTH: available=70 required=80"},
      {"LENGTH whose tenfold leaves 64 bits", [](PackedAtdb&, AtdbWriterOptions& o) { o.length = 4611686018427387904; },
       "ATDB POINTERS payload shorter than 10*LENGTH: available=70 required=46116860184273879040"},
      {"negative real count", [](PackedAtdb& p, AtdbWriterOptions&) { p.pointers[10 * 2 + 4] = -1; },
       "ATDB negative record span"},
      {"negative char count in the low 32 bits",
       [](PackedAtdb& p, AtdbWriterOptions&) { p.pointers[10 * 4 + 6] = 0xFFFFFFF0; }, "ATDB negative record span"},
      {"integer count with pointer 0", [](PackedAtdb& p, AtdbWriterOptions&) { p.pointers[10 * 0 + 8] = 0; },
       "ATDB positive record span has non-positive packed pointer"},
      {"char count with negative pointer", [](PackedAtdb& p, AtdbWriterOptions&) { p.pointers[10 * 1 + 9] = -2; },
       "ATDB positive record span has non-positive packed pointer"},
      {"missing CHARS table", [](PackedAtdb&, AtdbWriterOptions& o) { o.chars.omit = true; },
       "locate ATDB CHARS HDU: tried to move past end of file"},
  };
  for (const PackedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case packs fresh records, so the edits do not accumulate across cases.
    PackedAtdb packed = ovira_test::pack_records(ovira_reader_test::sample_records());
    AtdbWriterOptions options;
    c.change(packed, options);
    ovira_test::TempDir dir;
    ovira_atdb_writer::write_atdb_fits(dir.file("atdb.fits"), packed, options);
    EXPECT_EQ(open_failure(dir.file("atdb.fits")), c.message);
  }
}

// Each path is refused before cfitsio sees it (a FIFO would block it, a
// device or a compressed file would grow its memory without a bound), with
// the path and the reason.
TEST(ReaderErrors, FilesThatAreNotDatabases) {
  ovira_test::TempDir dir;
  const auto path = [&](const char* name) { return dir.file(name).string(); };
  std::ofstream(dir.file("text.fits")) << "not a FITS file\n";
  std::ofstream(dir.file("empty.fits")).flush();
  // The file starts with the gzip signature bytes; the zip file starts with "PK\x03\x04".
  std::ofstream(dir.file("packed.fits"), std::ios::binary) << std::string("\x1f\x8b\x08\x00", 4) << "payload";
  std::ofstream(dir.file("zipped.fits"), std::ios::binary) << "PK\x03\x04payload";
  std::filesystem::create_directory(dir.file("directory.fits"));
  ASSERT_EQ(mkfifo(dir.file("pipe.fits").c_str(), 0600), 0);
  // The link names itself, so resolving it fails with too many levels of symbolic links.
  std::filesystem::create_symlink("loop.fits", dir.file("loop.fits"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {path("missing.fits"), "No such file or directory"},
      {path("text.fits"), "is not a FITS file"},
      {path("empty.fits"), "is empty"},
      {path("packed.fits"), "is gzip-compressed; unpack it first (gunzip " + path("packed.fits") + ")"},
      {path("zipped.fits"), "is zip-compressed; unpack it first (unzip " + path("zipped.fits") + ")"},
      {path("directory.fits"), "is a directory, not a regular file"},
      {path("pipe.fits"), "is a FIFO, not a regular file"},
      {"/dev/zero", "is a character device, not a regular file"},
      {path("loop.fits"), "Too many levels of symbolic links"},
  };
  for (const auto& [name, reason] : cases) {
    SCOPED_TRACE(name);
    // Every message is the prefix "open atdb.fits: ", then the path as given, then the reason.
    EXPECT_EQ(open_failure(name), "open atdb.fits: " + name + ": " + reason);
  }
}

TEST(ReaderErrors, UnreadableFileNamesTheSystemsReason) {
  // Root bypasses permission bits, so the open would succeed and the test could not see the error.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ovira_test::TempDir dir;
  ovira_test::write_atdb(dir.file("atdb.fits"), ovira_reader_test::sample_records());
  std::filesystem::permissions(dir.file("atdb.fits"), std::filesystem::perms::none);
  EXPECT_EQ(open_failure(dir.file("atdb.fits")),
            "open atdb.fits: " + dir.file("atdb.fits").string() + ": Permission denied");
}

TEST(ReaderErrors, TruncatedFilesFailAndReleaseTheFile) {
  // Taken before the loop and compared after it: each failed open must have closed its file.
  const int before = open_descriptors();
  // CHARS, the last table, holds a million characters.
  std::vector<FixtureRecord> records = ovira_reader_test::sample_records();
  // A million characters in record 3 make CHARS the bulk of the file's tail.
  records[2].chars.assign(1000000, 'x');
  for (const auto& [name, cut, message] : std::vector<std::tuple<const char*, std::uintmax_t, std::string>>{
           {"inside REALS", 4 * 2880 + 100, "locate ATDB INTEGERS HDU: tried to move past end of file"},
           {"inside CHARS", 500000, "cache ATDB CHARS: tried to move past end of file"},
       }) {
    SCOPED_TRACE(name);
    ovira_test::TempDir dir;
    ovira_test::write_atdb(dir.file("atdb.fits"), records);
    const auto size = std::filesystem::file_size(dir.file("atdb.fits"));
    // Cuts below 100000 are the new file size: 4 × 2880 + 100 = 11620 bytes lands inside REALS.
    // Larger cuts are bytes removed from the end: 500000 removed leaves CHARS half written.
    std::filesystem::resize_file(dir.file("atdb.fits"), cut < 100000 ? cut : size - cut);
    EXPECT_EQ(open_failure(dir.file("atdb.fits")), message);
  }
  EXPECT_EQ(open_descriptors(), before);
}

// Sets the length of row 2's descriptor in the REALS table to all one bits.
void corrupt_second_descriptor(const std::filesystem::path& path, int descriptor_bytes) {
  // HDU 3 is REALS. A descriptor holds the element count and then the heap offset, so the write
  // starts one descriptor into the data, at row 2. It fills the first half of that descriptor, the
  // count, with one bits.
  const std::int64_t data_start = ovira_atdb_writer::hdu_data_offset(path, 3);
  std::fstream bytes(path, std::ios::in | std::ios::out | std::ios::binary);
  bytes.seekp(data_start + descriptor_bytes);
  bytes.write("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", descriptor_bytes / 2);
}

TEST(ReaderErrors, CorruptDescriptors) {
  AtdbWriterOptions options;
  options.reals.form = ColumnForm::variable_length;
  options.reals.repeat = 4;
  ovira_test::TempDir dir;
  // 'P' descriptors are unsigned: the row claims 4294967295 reals the file
  // does not hold, and the read fails before anything that size is
  // allocated.
  ovira_test::write_atdb(dir.file("atdb.fits"), ovira_reader_test::sample_records(), options);
  // 'P' descriptors are 8 bytes, so the 4-byte count becomes 4294967295.
  corrupt_second_descriptor(dir.file("atdb.fits"), 8);
  EXPECT_EQ(open_failure(dir.file("atdb.fits")), "cache ATDB REALS: tried to move past end of file");
  // 'Q' descriptors are signed.
  options.reals.wide_descriptors = true;
  ovira_test::write_atdb(dir.file("atdb.fits"), ovira_reader_test::sample_records(), options);
  // 'Q' descriptors are 16 bytes; an 8-byte count of all one bits reads as −1.
  corrupt_second_descriptor(dir.file("atdb.fits"), 16);
  EXPECT_EQ(open_failure(dir.file("atdb.fits")), "ATDB variable-length descriptor is negative");
}

}  // namespace
