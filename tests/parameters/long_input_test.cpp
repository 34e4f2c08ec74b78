// Values and files far longer than std::regex's recursive matcher survives
// (it overflowed the stack at a 100 000-character value) read correctly.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ovira/production_parameters.hpp"
#include "parameters/key_matchers.hpp"
#include "parameters/parameter_lookups.hpp"
#include "support/atdb_fixture.hpp"
#include "support/failure_text.hpp"

namespace {

using ovira_atdb_runtime::ProductionParameters;
using ovira_atdb_runtime::read_production_parameters;

// 1 << 20 = 1 048 576 characters.
constexpr std::size_t kMegabyte = 1 << 20;

class LongInput : public ::testing::Test {
 protected:
  // The inner scope closes the stream, so the file is complete on disk before it is read back.
  ProductionParameters read(const std::string& text) {
    const auto path = dir_.file("long.json");
    {
      std::ofstream out(path, std::ios::binary);
      out << text;
    }
    return read_production_parameters(path);
  }

  ovira_test::TempDir dir_;
};

TEST_F(LongInput, MegabyteStringValue) {
  const std::string name(kMegabyte, 'm');
  // density comes after the long value, so reading 42 shows the parser got past the value.
  const ProductionParameters p = read(R"({"modelname": ")" + name + R"(", "density": 42})");
  EXPECT_EQ(p.modelname, name);
  EXPECT_EQ(p.density, 42.0);
}

TEST_F(LongInput, UnterminatedMegabyteStringValue) {
  const std::string text = R"({"density": 42, "modelname": ")" + std::string(kMegabyte, 'm');
  // No closing quote follows the megabyte of characters, so reading fails with the
  // string-parameter message.
  EXPECT_EQ(ovira_test::failure_text([&] { read(text); }), "modelname is not a valid string OVIRA parameter");
}

TEST_F(LongInput, MegabyteAbundanceArray) {
  std::string array;
  // Each entry is 9 characters, so the loop stops after 116 509 entries, before the final 1.
  while (array.size() < kMegabyte) {
    array += "2.5e-05, ";
  }
  const ProductionParameters p = read(R"({"physical_abundances": [)" + array + "1]}");
  // Only 30 values are kept, keyed from 1, and the 30th is still an early 2.5e-05, not the
  // trailing 1.
  ASSERT_EQ(p.physical_abundances.size(), 30u);
  EXPECT_EQ(p.physical_abundances.at(1), 2.5e-05);
  EXPECT_EQ(p.physical_abundances.at(30), 2.5e-05);
}

TEST_F(LongInput, MegabyteNumericRun) {
  // A megabyte of leading zeros before 17 still reads as 17.
  const ProductionParameters p = read(R"({"density": )" + std::string(kMegabyte, '0') + "17}");
  EXPECT_EQ(p.density, 17.0);
}

TEST_F(LongInput, TenMegabyteFile) {
  std::string padding;
  while (padding.size() < 10 * kMegabyte) {
    // The padding holds decoys: density inside a string value, density with no colon, and
    // physical_abundances without an array. The real keys come only after more than 10 MB of
    // these.
    padding += R"("filler": "density abc", "density" 3, "physical_abundances": 1, )";
  }
  const ProductionParameters p =
      read("{" + padding + R"("density": 1e5, "abundtbl": "angr", "physical_abundances": [0.5]})");
  EXPECT_GT(p.parameters_text.size(), 10 * kMegabyte);
  EXPECT_EQ(p.density, 1e5);
  EXPECT_EQ(p.abundtbl, "angr");
  EXPECT_EQ(p.physical_abundances.size(), 1u);
  EXPECT_EQ(p.physical_abundances.at(1), 0.5);
}

// Many key occurrences that never fit, each with a long tail: the search
// gives up once no terminator is left instead of rescanning per occurrence.
TEST(LongInputLookups, RepeatedUnterminatedOccurrences) {
  std::string text;
  while (text.size() < kMegabyte) {
    text += R"("physical_abundances": [1, 2, 3, )";
  }
  // No ']' follows any occurrence, so no array value matches even though the key itself is
  // present.
  EXPECT_FALSE(ovira_atdb_runtime::match_array_value(text, "physical_abundances"));
  EXPECT_TRUE(ovira_atdb_runtime::key_present(text, "physical_abundances"));
}

}  // namespace
