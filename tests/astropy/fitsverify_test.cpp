// fitsverify finds no warnings or errors in files the writer produces.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "support/atdb_fixture.hpp"

namespace {

using ovira_test::AtdbWriterOptions;
using ovira_test::ColumnForm;

struct Verification {
  // -1 is left when popen fails or the child does not exit normally.
  int exit_status = -1;
  std::string output;
};

// `fitsverify -q` prints one line per file, "verification OK" or
// "verification FAILED ... N warnings and M errors", and exits with the
// number of warnings plus errors.
Verification fitsverify(const std::filesystem::path& path) {
  const std::string command = "fitsverify -q " + path.string() + " 2>&1";
  Verification result;
  // pclose as the deleter closes the pipe on the early return.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) {
    return result;
  }
  std::array<char, 256> buffer{};
  // fgets reads at most 255 characters at a time, and the pieces are joined into the full output.
  while (fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) {
    result.output += buffer.data();
  }
  // release() hands the pipe over first so that the deleter does not close it a second time.
  const int status = pclose(pipe.release());
  // WEXITSTATUS is meaningful only after a normal exit, so a signal-terminated fitsverify reports
  // -1.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(Fitsverify, WriterOutputsVerify) {
  std::vector<ovira_test::FixtureRecord> records{
      ovira_test::element(6), ovira_test::ion(2, "c ii"), ovira_test::level(1, 0.0, 2.0, "2p 2P"),
      ovira_test::level(2, 0.0079, 4.0), ovira_test::record(40, 4, {1, 2, 3}, {1.0e8})};
  // Variable-length columns in every table, with ragged reals rows of lengths 0, 2 and 0, wide
  // descriptors for integers and extra char columns.
  AtdbWriterOptions ragged = AtdbWriterOptions{}.all_tables(ColumnForm::variable_length, 3);
  ragged.reals.row_lengths = {0, 2, 0};
  ragged.integers.wide_descriptors = true;
  ragged.chars.extra_columns = 2;
  AtdbWriterOptions converted = AtdbWriterOptions{}.all_tables(ColumnForm::fixed_repeat, 4);
  // J and E are the FITS codes for 32-bit integer and 32-bit float columns, so the values are
  // stored converted.
  converted.pointers.stored_type = 'J';
  converted.reals.stored_type = 'E';
  converted.integers.extname = false;
  converted.write_length = false;
  const std::vector<std::pair<const char*, AtdbWriterOptions>> forms{
      {"fixed repeat 1", {}}, {"variable length", ragged}, {"converted types", converted}};
  ovira_test::TempDir dir;
  for (const auto& [name, options] : forms) {
    SCOPED_TRACE(name);
    // Each form overwrites the same file, which is verified straight after it is written.
    const auto path = dir.file("atdb.fits");
    ovira_test::write_atdb(path, records, options);
    const Verification result = fitsverify(path);
    EXPECT_EQ(result.exit_status, 0) << result.output;
    // Exit 0 means no warnings or errors, and the quiet output must start with "verification OK".
    EXPECT_EQ(result.output.rfind("verification OK", 0), 0u) << result.output;
  }
}

}  // namespace
