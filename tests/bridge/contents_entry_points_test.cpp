// The contents entry points: their text-out rule (length query, a buffer
// that must hold the whole text, nothing written on failure), the array
// copies and the layout that names the dump's arrays.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ovira/final_recompute.h"
#include "ovira/prepared_program.hpp"
#include "ovira/program_contents.h"
#include "ovira/program_dump.hpp"
#include "run/prepared_lowering.hpp"
#include "support/atdb_fixture.hpp"

namespace {

using ovira_atdb_runtime::PreparedProgram;

// Writes a database in a temporary directory with one element of atomic number 2, one ion, two
// levels and one record joining them, then prepares a program from it. Member order matters:
// program is initialised last because prepare reads dir, path and abundances.
struct PreparedFixture {
  ovira_test::TempDir dir;
  std::string path = dir.file("atdb.fits").string();
  // Index 1 carries the only abundance, matching the element of atomic number 2 in the database.
  std::vector<double> abundances = {0.0, 1.0};
  PreparedProgram program = prepare();

  PreparedProgram prepare() {
    using namespace ovira_test;
    write_atdb(path, {element(2), ion(1), level(1, 0.0, 1.0, "1s2", 0.0, 24.6, 1, 0),
                      level(2, 19.8, 3.0, "1s2s", 0.0, 24.6, 2, 0), record(50, 4, {1, 2}, {600.0, 0.2, 1.0e7})});
    ovira_final_recompute_input_v1 input{};
    ovira_final_recompute_input_init_v1(&input);
    input.atdb_path = path.c_str();
    input.abundances = abundances.data();
    input.abundance_count = abundances.size();
    return PreparedProgram(input);
  }
};

TEST(ContentsEntryPoints, DumpTextNeedsRoomForAllOfItAndItsNul) {
  PreparedFixture f;
  uint64_t length = 0;
  char error[256] = {};
  // A null buffer with capacity 0 is a length query: status 0 and the length of the text, not
  // counting its NUL.
  ASSERT_EQ(ovira_final_recompute_program_dump_v1(f.program.get(), nullptr, 0, &length, error, sizeof error), 0);
  ASSERT_GT(length, 0u);

  // One byte longer than the text and filled with 'x', so any byte the refused call writes shows
  // up below.
  std::string text(length + 1, 'x');
  // Capacity equal to the length leaves no room for the NUL, so the call fails with status 1 and
  // the error names both sizes.
  EXPECT_EQ(ovira_final_recompute_program_dump_v1(f.program.get(), text.data(), length, &length, error, sizeof error),
            1);
  EXPECT_EQ(text, std::string(length + 1, 'x'));  // nothing written
  EXPECT_STREQ(error, ("text buffer of " + std::to_string(length) + " bytes cannot hold the " + std::to_string(length) +
                       " bytes of text and its NUL")
                          .c_str());

  // With length + 1 bytes the text and its NUL fit; the last byte becomes the NUL and the rest
  // must equal the dump built directly from the stored program.
  ASSERT_EQ(
      ovira_final_recompute_program_dump_v1(f.program.get(), text.data(), length + 1, &length, error, sizeof error), 0);
  EXPECT_EQ(text.back(), '\0');
  text.pop_back();
  EXPECT_EQ(text, ovira_atdb_runtime::program_dump_json(f.program.get()->prepared.program()));

  EXPECT_EQ(ovira_final_recompute_program_dump_v1(nullptr, nullptr, 0, &length, error, sizeof error), 1);
  EXPECT_STREQ(error, "null prepared program");
  // A null length pointer is refused as well, even for a query.
  EXPECT_EQ(ovira_final_recompute_program_dump_v1(f.program.get(), nullptr, 0, nullptr, error, sizeof error), 1);
}

TEST(ContentsEntryPoints, LayoutNamesEveryDumpArrayAndCopiesMatchTheStorage) {
  PreparedFixture f;
  const auto& storage = f.program.get()->prepared.program();
  // Parsed as ordered JSON so that key order is compared, not just the set of keys: the layout
  // must name arrays in the same order as the dump.
  const auto layout = nlohmann::ordered_json::parse(ovira_final_recompute_program_layout_v1());
  const auto dump = nlohmann::ordered_json::parse(ovira_atdb_runtime::program_dump_json(storage));
  std::vector<std::string> layout_keys, dump_keys;
  for (const auto& [key, value] : layout.items()) layout_keys.push_back(key);
  for (const auto& [key, value] : dump.items()) dump_keys.push_back(key);
  EXPECT_EQ(layout_keys, dump_keys);
  // The itemsize and field offsets come from the C record, so any change to its layout must show
  // up in the layout text; field 15 is checked as name, type code and offset.
  EXPECT_EQ(layout["program_records"]["itemsize"], sizeof(ovira_fixed_program_record_v1));
  EXPECT_EQ(layout["program_records"]["fields"][15],
            nlohmann::json::parse(R"(["factor", "f8", )" +
                                  std::to_string(offsetof(ovira_fixed_program_record_v1, factor)) + "]"));
  // line_identities is listed in the layout but marked not copyable, and the array entry point
  // below refuses it.
  EXPECT_EQ(layout["line_identities"]["copyable"], false);

  uint64_t bytes = 0;
  // Same query rule as the dump: a null buffer gives the byte count, here record count times
  // record size.
  ASSERT_EQ(ovira_final_recompute_program_array_v1(f.program.get(), "program_records", nullptr, 0, &bytes), 0);
  ASSERT_EQ(bytes, storage.program_records.size() * sizeof(ovira_fixed_program_record_v1));
  std::vector<ovira_fixed_program_record_v1> copy(storage.program_records.size());
  // One byte short of the whole array is refused with status 1.
  EXPECT_EQ(ovira_final_recompute_program_array_v1(f.program.get(), "program_records", copy.data(), bytes - 1, &bytes),
            1);
  ASSERT_EQ(ovira_final_recompute_program_array_v1(f.program.get(), "program_records", copy.data(), bytes, &bytes), 0);
  EXPECT_EQ(std::memcmp(copy.data(), storage.program_records.data(), bytes), 0);

  // Arrays marked not copyable, another layout key and an unknown name all give status 1.
  for (const char* refused : {"line_identities", "row_level_sets", "name", "no_such_array"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(ovira_final_recompute_program_array_v1(f.program.get(), refused, nullptr, 0, &bytes), 1);
  }
}

TEST(ContentsEntryPoints, ParametersAndSurveyFailuresNameTheFile) {
  ovira_test::TempDir dir;
  const std::string missing = dir.file("missing.json").string();
  uint64_t length = 0;
  char error[256] = {};
  // Each failure names the missing file; describe also passes on the system's text for the failed
  // open.
  EXPECT_EQ(ovira_final_recompute_read_parameters_v1(missing.c_str(), nullptr, 0, &length, error, sizeof error), 1);
  EXPECT_STREQ(error, ("cannot open parameters file: " + missing).c_str());
  EXPECT_EQ(ovira_final_recompute_describe_v1(missing.c_str(), nullptr, 0, &length, error, sizeof error), 1);
  EXPECT_STREQ(error, ("open atdb.fits: " + missing + ": No such file or directory").c_str());
  // A null path gets its own message rather than an open failure.
  EXPECT_EQ(ovira_final_recompute_describe_v1(nullptr, nullptr, 0, &length, error, sizeof error), 1);
  EXPECT_STREQ(error, "missing path");
}

}  // namespace
