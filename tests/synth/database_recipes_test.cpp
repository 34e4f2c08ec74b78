// The example and the synth generators write every data type they share in
// the same record shape, so a database of either kind reads the same way.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "generate/example_database.hpp"
#include "generate/synth_database.hpp"

namespace synth_test {
namespace {

// data type -> every (rate type, real count, integer count) its records have.
using Shapes = std::map<std::int64_t, std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t>>>;

Shapes shapes(const ovira_atdb_writer::PackedAtdb& packed) {
  Shapes found;
  for (std::size_t k = 0; k + 10 <= packed.pointers.size(); k += 10) {
    found[packed.pointers[k + 1]].emplace(packed.pointers[k + 2], packed.pointers[k + 4], packed.pointers[k + 5]);
  }
  return found;
}

TEST(DatabaseRecipes, BothGeneratorsWriteEachDataTypeOfTheExampleInOneShape) {
  const Shapes example = shapes(ovira_tool::example_database());
  const Shapes synth =
      shapes(ovira_tool::synth_database({ovira_tool::synth_minimum_records(), 1, ovira_tool::SynthLayout::fixed}));
  ASSERT_FALSE(example.empty());
  for (const auto& [data_type, shape] : example) {
    const auto found = synth.find(data_type);
    ASSERT_NE(found, synth.end()) << "the synth databases lack data type " << data_type;
    EXPECT_EQ(found->second, shape) << "data type " << data_type;
  }
}

}  // namespace
}  // namespace synth_test
