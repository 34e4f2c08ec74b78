// The database path names a file on disk and nothing else: characters that
// cfitsio's extended file-name syntax would interpret are part of the name.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "reader/atdb_reader.hpp"
#include "reader_sample.hpp"
#include "support/atdb_fixture.hpp"
#include "support/failure_text.hpp"

namespace {

using ovira_test::open_failure;

TEST(LiteralPath, NamesWithFilterSyntaxAreOpenedAsFiles) {
  ovira_test::TempDir dir;
  const auto records = ovira_reader_test::sample_records();
  for (const char* name : {"atdb[1].fits", "atdb.fits[REALS]", "atdb(copy).fits", "-"}) {
    SCOPED_TRACE(name);
    const auto path = dir.file(name);
    ovira_test::write_atdb(path, records);
    ovira_reader_test::expect_reads_back(path, records);
  }
}

TEST(LiteralPath, UrlsAndFiltersAreNotFollowed) {
  ovira_test::TempDir dir;
  const auto real = dir.file("atdb.fits");
  ovira_test::write_atdb(real, ovira_reader_test::sample_records());
  // With extended syntax these would read the real file (or fetch a URL).
  for (const std::string& name : {real.string() + "[1]", "file://" + real.string(), std::string("mem://")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(open_failure(name), "open atdb.fits: " + name + ": No such file or directory");
  }
}

}  // namespace
