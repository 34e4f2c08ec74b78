// Header cards on which cfitsio 4.2 aborts the whole process (its fortified
// error-message buffers overflow): long unquoted values, non-printable
// bytes, a long non-integer LENGTH. Each must end in an error of the reader.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "reader/atdb_reader.hpp"
#include "support/atdb_fixture.hpp"

namespace {

using ovira_test::element;
using ovira_test::ion;
using ovira_test::level;

std::string open_result(const std::filesystem::path& path) {
  ovira_atdb_runtime::AtdbReader reader(path);
  try {
    reader.open();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "opened " + std::to_string(reader.record_count()) + " records";
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void write_good(const std::filesystem::path& path) {
  ovira_test::write_atdb(path, {element(1), ion(1, "H I"), level(1, 0.0, 2.0)});
}

// Replaces the first card of that keyword (in the POINTERS HDU for the
// keywords used here) with `keyword = value`, blank-padded to 80 bytes.
void replace_card(const std::filesystem::path& path, const std::string& keyword, const std::string& value) {
  std::string bytes = read_bytes(path);
  std::string name = keyword;
  name.resize(8, ' ');
  const std::size_t at = bytes.find(name + "=");
  ASSERT_NE(at, std::string::npos) << keyword;
  std::string card = name + "= " + value;
  card.resize(80, ' ');
  bytes.replace(at, 80, card);
  write_bytes(path, bytes);
}

struct CardCase {
  const char* name;
  const char* keyword;
  std::string value;
  const char* message;
};

TEST(CfitsioHeaderAbort, MalformedCardsFailWithTheReadersMessage) {
  const CardCase cases[] = {
      {"unquoted TTYPE1", "TTYPE1", std::string(70, 'A'),
       "open atdb.fits: malformed FITS header card in HDU 2: TTYPE1"},
      {"unquoted long LENGTH", "LENGTH", std::string(60, 'A'),
       "open atdb.fits: malformed FITS header card in HDU 2: LENGTH"},
      {"unclosed string", "TTYPE1", "'VALUES", "open atdb.fits: malformed FITS header card in HDU 2: TTYPE1"},
      {"text after string", "TTYPE1", "'VALUES' x", "open atdb.fits: malformed FITS header card in HDU 2: TTYPE1"},
      {"quoted long LENGTH", "LENGTH", "'" + std::string(68, 'A') + "'",
       "read ATDB LENGTH: bad string to int conversion"},
      {"quoted short LENGTH", "LENGTH", "'" + std::string(20, 'A') + "'",
       "read ATDB LENGTH: bad string to double convert"},
      {"long real LENGTH", "LENGTH", "3.00000000000000000000000000D+0",
       "read ATDB LENGTH: bad string to int conversion"},
      {"long integer LENGTH", "LENGTH", std::string(60, '1'), "read ATDB LENGTH: datatype conversion overflow"},
      {"undefined LENGTH", "LENGTH", "", "read ATDB LENGTH: keyword value is undefined"},
  };
  for (const CardCase& c : cases) {
    SCOPED_TRACE(c.name);
    ovira_test::TempDir dir;
    write_good(dir.file("atdb.fits"));
    replace_card(dir.file("atdb.fits"), c.keyword, c.value);
    EXPECT_EQ(open_result(dir.file("atdb.fits")), c.message);
  }
}

TEST(CfitsioHeaderAbort, NonPrintableHeaderByteFails) {
  ovira_test::TempDir dir;
  write_good(dir.file("atdb.fits"));
  std::string bytes = read_bytes(dir.file("atdb.fits"));
  const std::size_t at = bytes.find("TTYPE1  =");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 60] = '\xFF';  // in the comment field
  write_bytes(dir.file("atdb.fits"), bytes);
  EXPECT_EQ(open_result(dir.file("atdb.fits")), "open atdb.fits: malformed FITS header card in HDU 2: TTYPE1");
}

TEST(CfitsioHeaderAbort, PlainIntegerLengthStillReads) {
  ovira_test::TempDir dir;
  write_good(dir.file("atdb.fits"));
  replace_card(dir.file("atdb.fits"), "LENGTH", "                  +2 / records");
  EXPECT_EQ(open_result(dir.file("atdb.fits")), "opened 2 records");
}

// cfitsio reads a value right after "=" even without the blank that a value
// indicator has; such a card is checked like any other.
TEST(CfitsioHeaderAbort, ValueWithoutIndicatorBlankIsChecked) {
  ovira_test::TempDir dir;
  write_good(dir.file("atdb.fits"));
  std::string bytes = read_bytes(dir.file("atdb.fits"));
  const std::size_t at = bytes.find("TTYPE1  =");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 80, "TTYPE1  =" + std::string(71, 'A'));
  write_bytes(dir.file("atdb.fits"), bytes);
  EXPECT_EQ(open_result(dir.file("atdb.fits")), "open atdb.fits: malformed FITS header card in HDU 2: TTYPE1");
}

// Short LENGTH values keep cfitsio's own conversion.
TEST(CfitsioHeaderAbort, ShortCoercibleLengthsReadAsCfitsioReadsThem) {
  for (const auto& [value, expected] : {std::pair<std::string, std::string>{"                 2.0", "opened 2 records"},
                                        {"                   T", "opened 1 records"}}) {
    SCOPED_TRACE(value);
    ovira_test::TempDir dir;
    write_good(dir.file("atdb.fits"));
    replace_card(dir.file("atdb.fits"), "LENGTH", value);
    EXPECT_EQ(open_result(dir.file("atdb.fits")), expected);
  }
}

TEST(CfitsioHeaderAbort, WellFormedUnusualCardsStillRead) {
  ovira_test::TempDir dir;
  write_good(dir.file("atdb.fits"));
  {
    fitsfile* raw = nullptr;
    int status = 0;
    fits_open_diskfile(&raw, dir.file("atdb.fits").c_str(), READWRITE, &status);
    ASSERT_EQ(status, 0);
    fits_movabs_hdu(raw, 2, nullptr, &status);
    std::string note = "NOTE    = '" + std::string(30, 'A') + "''" + std::string(35, 'B') + "'";
    fits_write_record(raw, note.c_str(), &status);
    fits_write_record(raw, "SCALED  =              1.5D+03 / real with a D exponent", &status);
    fits_write_record(raw, "SMALL   =             -2.5e-07", &status);
    fits_write_record(raw, "CHECKED =                    T / logical", &status);
    fits_write_record(raw, "PAIR    = (1.0, -2.0)", &status);
    fits_write_record(raw, "BLANK   =                      / undefined", &status);
    fits_write_comment(raw, "= a comment that looks like a value 'unclosed", &status);
    fits_write_history(raw, "history = with text", &status);
    fits_close_file(raw, &status);
    ASSERT_EQ(status, 0);
  }
  ASSERT_NE(read_bytes(dir.file("atdb.fits")).find("NOTE    = 'AAA"), std::string::npos);
  EXPECT_EQ(open_result(dir.file("atdb.fits")), "opened 3 records");
}

TEST(CfitsioHeaderAbort, TruncatedFileKeepsCfitsiosReport) {
  // The pre-scan stops where the layout cannot be followed and adds no
  // message of its own.
  ovira_test::TempDir dir;
  write_good(dir.file("atdb.fits"));
  write_bytes(dir.file("atdb.fits"), read_bytes(dir.file("atdb.fits")).substr(0, 2880 + 1000));
  EXPECT_EQ(open_result(dir.file("atdb.fits")).rfind("open atdb.fits: malformed", 0), std::string::npos);
}

}  // namespace
