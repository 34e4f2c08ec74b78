// Header cards on which cfitsio 4.2 aborts the whole process (its fortified
// buffers overflow): a TTYPEn of a table with an unquoted value of 70 bytes
// or more, and a LENGTH value of 29 characters or more that cfitsio fails to
// convert. Each must end in an error of the reader; every other card is left
// to cfitsio.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "reader/atdb_reader.hpp"
#include "support/atdb_fixture.hpp"
#include "support/failure_text.hpp"
#include "writer/fits_file_edits.hpp"

namespace {

using ovira_test::element;
using ovira_test::ion;
using ovira_test::level;

std::string open_result(const std::filesystem::path& path) {
  ovira_atdb_runtime::AtdbReader reader(path);
  const std::string failure = ovira_test::failure_text([&] { reader.open(); });
  if (failure != ovira_test::kNoFailure) return failure;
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

std::string padded_card(const std::string& text) {
  std::string card = text;
  card.resize(80, ' ');
  return card;
}

// Replaces the first card of that keyword (in the POINTERS HDU for the
// keywords used here) with `keyword = value`, blank-padded to 80 bytes.
void replace_card(const std::filesystem::path& path, const std::string& keyword, const std::string& value) {
  std::string bytes = read_bytes(path);
  std::string name = keyword;
  name.resize(8, ' ');
  const std::size_t at = bytes.find(name + "=");
  ASSERT_NE(at, std::string::npos) << keyword;
  bytes.replace(at, 80, padded_card(name + "= " + value));
  write_bytes(path, bytes);
}

// Adds `card` (raw bytes, blank-padded) to the header of that HDU: cfitsio
// writes a placeholder, which is then overwritten byte for byte.
void add_raw_card(const std::filesystem::path& path, int hdu, const std::string& card) {
  ovira_atdb_writer::append_header_cards(path, hdu, {"PLACEHLD= 1"});
  std::string bytes = read_bytes(path);
  const std::size_t at = bytes.find("PLACEHLD= 1");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 80, padded_card(card));
  write_bytes(path, bytes);
}

std::string long_text(std::size_t length, char c = 'A') {
  return std::string(length, c);
}

// cfitsio reads LENGTH with its own coercions; only the forms it would
// abort on (29 characters or more, conversion failing) are refused.
TEST(CfitsioHeaderAbort, LengthValueFormsReadAsCfitsioReadsThem) {
  const std::string refused = "read ATDB LENGTH: malformed FITS header card in HDU 2: LENGTH";
  const std::pair<std::string, std::string> cases[] = {
      {"                  +2 / records", "opened 2 records"},
      {"2.000000000000000000000000000", "opened 2 records"},
      {"2." + long_text(66, '0'), "opened 2 records"},
      {"'2'", "opened 2 records"},
      {"'" + long_text(30, ' ') + "'", "opened 3 records"},  // reads as 0, which counts as absent
      {"'  2.0" + long_text(40, ' ') + "'", "opened 2 records"},
      {"3.00000000000000000000000000D+0", "opened 3 records"},
      {"+" + long_text(27, '0') + "2", "opened 2 records"},
      {"                 2.0", "opened 2 records"},
      {"                   T", "opened 1 records"},
      {"2.0.0", "read ATDB LENGTH: bad string to double convert"},
      {"2.0.0" + long_text(23, '0'), "read ATDB LENGTH: bad string to double convert"},
      {"2.0.0" + long_text(24, '0'), refused},
      {"'" + long_text(20) + "'", "read ATDB LENGTH: bad string to double convert"},
      {"'" + long_text(68) + "'", refused},
      {"'" + long_text(69), refused},
      {"'" + long_text(27), refused},  // an added closing quote makes 29
      {"'" + long_text(26), "read ATDB LENGTH: bad string to double convert"},
      {long_text(60), refused},
      {long_text(28), "read ATDB LENGTH: bad string to int conversion"},
      {long_text(60, '1'), refused},
      {long_text(20, '1'), "read ATDB LENGTH: datatype conversion overflow"},
      {"1." + long_text(26, '0') + "E30", refused},
      {"(1,2)", "read ATDB LENGTH: keyword value not integer"},
      {"(1." + long_text(25, '0') + ",2)", refused},
      {"", "read ATDB LENGTH: keyword value is undefined"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    ovira_test::TempDir dir;
    write_good(dir.file("atdb.fits"));
    replace_card(dir.file("atdb.fits"), "LENGTH", value);
    EXPECT_EQ(open_result(dir.file("atdb.fits")), expected);
  }
}

// cfitsio looks for a keyword from the card after the last one it read; the
// check and the read both take the first LENGTH card.
TEST(CfitsioHeaderAbort, RepeatedLengthIsReadFromItsFirstCard) {
  ovira_test::TempDir dir;
  write_good(dir.file("atdb.fits"));
  replace_card(dir.file("atdb.fits"), "LENGTH", "2");
  add_raw_card(dir.file("atdb.fits"), 2, "LENGTH  = " + long_text(60, '1'));
  EXPECT_EQ(open_result(dir.file("atdb.fits")), "opened 2 records");

  replace_card(dir.file("atdb.fits"), "LENGTH", long_text(60, '1'));
  add_raw_card(dir.file("atdb.fits"), 2, "LENGTH  = 2");
  EXPECT_EQ(open_result(dir.file("atdb.fits")), "read ATDB LENGTH: malformed FITS header card in HDU 2: LENGTH");
}

struct CardCase {
  const char* name;
  int hdu;
  std::string card;
  const char* message;
};

// cfitsio copies an unquoted TTYPEn value of a table column into a 70-byte
// field; the keyword is read up to a blank or '=', its number as an integer,
// and the value up to a blank or '/'.
TEST(CfitsioHeaderAbort, OverlongUnquotedColumnNamesAreRefused) {
  const char* opened = "opened 3 records";
  const CardCase cases[] = {
      {"70 bytes", 2, "TTYPE1  = " + long_text(70), "open atdb.fits: malformed FITS header card in HDU 2: TTYPE1"},
      {"71 bytes after '='", 2, "TTYPE1  =" + long_text(71),
       "open atdb.fits: malformed FITS header card in HDU 2: TTYPE1"},
      {"'=' before byte 9", 2, "TTYPE1=  " + long_text(70),
       "open atdb.fits: malformed FITS header card in HDU 2: TTYPE1"},
      {"leading zero", 2, "TTYPE01 = " + long_text(70), "open atdb.fits: malformed FITS header card in HDU 2: TTYPE01"},
      {"in REALS", 3, "TTYPE1  = " + long_text(70), "open atdb.fits: malformed FITS header card in HDU 3: TTYPE1"},
      {"complex-like value up to its ')'", 2, "TTYPE1  = (" + long_text(68) + ")",
       "open atdb.fits: malformed FITS header card in HDU 2: TTYPE1"},
      {"69 bytes", 2, "TTYPE1  = " + long_text(69), opened},
      {"cut by a blank", 2, "TTYPE1  = " + long_text(30) + " " + long_text(39), opened},
      {"cut by a slash", 2, "TTYPE1  = " + long_text(30) + "/" + long_text(39), opened},
      {"column beyond TFIELDS", 2, "TTYPE2  = " + long_text(70), opened},
      {"not a column number", 2, "TTYPE1X = " + long_text(70), opened},
      {"primary HDU", 1, "TTYPE1  = " + long_text(70), opened},
  };
  for (const CardCase& c : cases) {
    SCOPED_TRACE(c.name);
    ovira_test::TempDir dir;
    write_good(dir.file("atdb.fits"));
    add_raw_card(dir.file("atdb.fits"), c.hdu, c.card);
    EXPECT_EQ(open_result(dir.file("atdb.fits")), c.message);
  }
}

// Bytes inserted after the card move every later card off its 80-byte place:
// no END is found, and cfitsio parses the cards up to the end of the file.
TEST(CfitsioHeaderAbort, OverlongColumnNameInAHeaderWithoutEndIsRefused) {
  const std::size_t inserted[] = {7, 80 * 36 + 5};
  for (const std::size_t count : inserted) {
    SCOPED_TRACE(count);
    ovira_test::TempDir dir;
    write_good(dir.file("atdb.fits"));
    add_raw_card(dir.file("atdb.fits"), 2, "TTYPE1  = " + long_text(70));
    std::string bytes = read_bytes(dir.file("atdb.fits"));
    bytes.insert(bytes.find("TTYPE1  = " + long_text(70)) + 80, count, ' ');
    write_bytes(dir.file("atdb.fits"), bytes);
    EXPECT_EQ(open_result(dir.file("atdb.fits")), "open atdb.fits: malformed FITS header card in HDU 2: TTYPE1");
  }
}

// Headers the walk before opening cannot follow as cfitsio does: each
// header cfitsio can reach is checked where cfitsio places it.
TEST(CfitsioHeaderAbort, OverlongColumnNameWhereOnlyCfitsioFindsTheHeaderIsRefused) {
  const auto replace_first = [](const std::filesystem::path& path, const std::string& from, const std::string& to) {
    std::string bytes = read_bytes(path);
    const std::size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    bytes.replace(at, from.size(), to);
    write_bytes(path, bytes);
  };
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> edit;
    const char* message;
  };
  const Case cases[] = {
      {"a size keyword cfitsio reads up to its blank",
       [&](const std::filesystem::path& path) {
         replace_first(path, "NAXIS2  =", "NAXIS2 \"=");
         add_raw_card(path, 3, "TTYPE1  = " + long_text(70));
       },
       "open atdb.fits: malformed FITS header card in HDU 3: TTYPE1"},
      // cfitsio reads the keyword of "    END" as blank and parses on.
      {"an END card after blanks",
       [&](const std::filesystem::path& path) {
         add_raw_card(path, 2, "TTYPE1  = 'POINTER'");
         std::string bytes = read_bytes(path);
         const std::size_t end = bytes.find("END" + std::string(77, ' '), bytes.find("TTYPE1  = 'POINTER'"));
         ASSERT_NE(end, std::string::npos);
         bytes.replace(end, 80, padded_card("    END"));
         bytes.replace(end + 80, 80, padded_card("TTYPE1  = " + long_text(70)));
         bytes.replace(end + 160, 80, padded_card("END"));
         write_bytes(path, bytes);
       },
       "open atdb.fits: malformed FITS header card in HDU 2: TTYPE1"},
      {"text between the keyword and the '=' in byte 9",
       [&](const std::filesystem::path& path) { add_raw_card(path, 2, "TTYPE1 x= " + long_text(70)); },
       "open atdb.fits: malformed FITS header card in HDU 2: TTYPE1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ovira_test::TempDir dir;
    write_good(dir.file("atdb.fits"));
    c.edit(dir.file("atdb.fits"));
    EXPECT_EQ(open_result(dir.file("atdb.fits")), c.message);
  }
}

// A tile-compressed image after the tables, reached by cfitsio while it looks
// for a table whose name is missing (CHARS here, found by its fallback HDU).
void rename_chars_after_compressed_image(const std::filesystem::path& path) {
  ovira_atdb_writer::append_compressed_image(path);
  std::string bytes = read_bytes(path);
  const std::size_t chars = bytes.find("EXTNAME = 'CHARS");
  ASSERT_NE(chars, std::string::npos);
  bytes.replace(chars, 16, "EXTNAME = 'CHARX");
  write_bytes(path, bytes);
}

// cfitsio reads these integer keywords of a compressed image with the
// conversion that aborts on LENGTH, and divides by the tile sizes and the
// Rice block size (ZVAL1).
TEST(CfitsioHeaderAbort, CompressedImageCardsCfitsioCrashesOnAreRefused) {
  const auto refused = [](const std::string& keyword) {
    return "open atdb.fits: malformed FITS header card in HDU 6: " + keyword;
  };
  const std::pair<std::string, std::string> cases[] = {
      {"ZBITPIX = " + long_text(29), refused("ZBITPIX")},
      {"ZTILE1  = 1.0.0" + long_text(24, '0'), refused("ZTILE1")},
      {"ZVAL1   = '" + long_text(40) + "'", refused("ZVAL1")},
      {"ZTILE1  = 0", refused("ZTILE1")},
      {"ZTILE2  = 0.5", refused("ZTILE2")},
      {"ZVAL1   = 0", refused("ZVAL1")},
      {"ZBITPIX = " + long_text(27, '0') + "16", "opened 3 records"},
      {"ZBITPIX = " + long_text(28), "opened 3 records"},
      {"ZTILE1  = 4", "opened 3 records"},
  };
  for (const auto& [card, expected] : cases) {
    SCOPED_TRACE(card);
    ovira_test::TempDir dir;
    write_good(dir.file("atdb.fits"));
    rename_chars_after_compressed_image(dir.file("atdb.fits"));
    std::string bytes = read_bytes(dir.file("atdb.fits"));
    const std::size_t at = bytes.find(card.substr(0, 9));
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 80, padded_card(card));
    write_bytes(dir.file("atdb.fits"), bytes);
    EXPECT_EQ(open_result(dir.file("atdb.fits")), expected);
  }
}

// Malformed or non-ASCII cards that cfitsio reads safely: the database lowers.
TEST(CfitsioHeaderAbort, CardsCfitsioReadsSafelyAreLeftToIt) {
  const CardCase cases[] = {
      {"Latin-1 COMMENT", 2, "COMMENT   Ren\xE9 Dupr\xE9 made these values", nullptr},
      {"Latin-1 HISTORY in primary", 1, "HISTORY   \xC9tienne, 2026", nullptr},
      {"unread malformed real in REALS", 3, "FOO     = 1.2.3", nullptr},
      {"unread long unquoted value", 2, "FOO     = " + long_text(70), nullptr},
      {"unread unclosed string", 3, "FOO     = 'abc", nullptr},
      {"non-ASCII byte in a keyword name", 2, "F\xFFO     = 1", nullptr},
      {"unclosed column name", 2, "TTYPE1  = '" + long_text(69), nullptr},
  };
  for (const CardCase& c : cases) {
    SCOPED_TRACE(c.name);
    ovira_test::TempDir dir;
    write_good(dir.file("atdb.fits"));
    add_raw_card(dir.file("atdb.fits"), c.hdu, c.card);
    EXPECT_EQ(open_result(dir.file("atdb.fits")), "opened 3 records");
  }
}

TEST(CfitsioHeaderAbort, NonAsciiBytesInReadCardsAreLeftToCfitsio) {
  ovira_test::TempDir dir;
  write_good(dir.file("atdb.fits"));
  std::string bytes = read_bytes(dir.file("atdb.fits"));
  for (const char* keyword : {"TTYPE1  =", "EXTNAME =", "LENGTH  ="}) {
    const std::size_t at = bytes.find(keyword);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 60] = '\xFF';  // in the comment field
  }
  write_bytes(dir.file("atdb.fits"), bytes);
  EXPECT_EQ(open_result(dir.file("atdb.fits")), "opened 3 records");
}

TEST(CfitsioHeaderAbort, WellFormedUnusualCardsStillRead) {
  ovira_test::TempDir dir;
  write_good(dir.file("atdb.fits"));
  ovira_atdb_writer::append_header_cards(
      dir.file("atdb.fits"), 2,
      {"NOTE    = '" + std::string(30, 'A') + "''" + std::string(35, 'B') + "'",
       "SCALED  =              1.5D+03 / real with a D exponent", "SMALL   =             -2.5e-07",
       "CHECKED =                    T / logical", "PAIR    = (1.0, -2.0)",
       "BLANK   =                      / undefined", "COMMENT = a comment that looks like a value 'unclosed",
       "HISTORY history = with text"});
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
