// The stand-in labels every result slot of the output record, and the guide's
// table quotes exactly those labels.
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "ovira/final_recompute.h"
#include "standin_controls.h"

namespace {

using Slot = std::pair<std::string, std::uint32_t>;

// Slots per labelled field, as the output record holds them.
std::map<std::string, std::uint32_t> labelled_fields() {
  // A value-initialised record is used only for std::size of its array fields, so the expected
  // slot counts follow the C header.
  const ovira_final_recompute_output_v1 output{};
  return {{"state_results", static_cast<std::uint32_t>(std::size(output.state_results))},
          {"thermal_components", static_cast<std::uint32_t>(std::size(output.thermal_components))},
          {"run_statistics", static_cast<std::uint32_t>(std::size(output.run_statistics))},
          {"source_outputs", static_cast<std::uint32_t>(std::size(output.source_outputs))}};
}

// Rows "| `field[i]` | `label` |" or "| `field[i..j]` | `label` |" of the guide.
std::map<Slot, std::string> guide_labels() {
  // If the guide cannot be opened, the text is empty, no rows match, and every slot check below
  // fails.
  std::ifstream in(std::string(OVIRA_SOURCE_DIR) + "/docs/outputs.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string guide = text.str();
  // A row must start right after a newline. Group 1 is the field, group 2 the first index, the
  // optional group 3 the last index of a range, and group 4 the label.
  const std::regex row(R"(\n\| `(\w+)\[(\d+)(?:\.\.(\d+))?\]` \| `([^`]*)` \|)");
  std::map<Slot, std::string> labels;
  for (auto it = std::sregex_iterator(guide.begin(), guide.end(), row); it != std::sregex_iterator(); ++it) {
    const auto first = static_cast<std::uint32_t>(std::stoul((*it)[2]));
    // A range row such as field[2..4] gives the same label to slots 2, 3 and 4; a single index
    // labels only itself.
    const auto last = (*it)[3].matched ? static_cast<std::uint32_t>(std::stoul((*it)[3])) : first;
    for (std::uint32_t k = first; k <= last; ++k) {
      // emplace returns false for a slot already labelled, which flags a guide that labels the
      // same slot twice.
      EXPECT_TRUE(labels.emplace(Slot{(*it)[1], k}, (*it)[4]).second)
          << "guide labels " << (*it)[1] << "[" << k << "] twice";
    }
  }
  return labels;
}

TEST(StandinLabels, GuideQuotesTheLabelOfEverySlotAndNoOther) {
  const auto guide = guide_labels();
  std::size_t slots = 0;
  for (const auto& [field, count] : labelled_fields()) {
    // slots counts each slot checked, so the size comparison after the loop catches guide rows for
    // slots the record lacks.
    for (std::uint32_t k = 0; k < count; ++k, ++slots) {
      const char* label = ovira_standin_result_label(field.c_str(), k);
      ASSERT_NE(label, nullptr) << field << "[" << k << "]";
      EXPECT_NE(std::string(label), "") << field << "[" << k << "]";
      const auto quoted = guide.find({field, k});
      ASSERT_NE(quoted, guide.end()) << "the guide has no label for " << field << "[" << k << "]";
      EXPECT_EQ(quoted->second, label) << field << "[" << k << "]";
    }
  }
  EXPECT_EQ(guide.size(), slots) << "the guide labels a slot the record does not have";
}

TEST(StandinLabels, NoLabelPastAFieldOrOutsideTheLabelledFields) {
  const auto fields = labelled_fields();
  const struct {
    const char* field;
    std::uint32_t index;
  } unlabelled[] = {{"state_results", fields.at("state_results")},
                    {"source_outputs", fields.at("source_outputs")},
                    {"source_outputs", UINT32_MAX},
                    {"populations", 0},
                    {"state_result", 0},
                    {"", 0},
                    {nullptr, 0}};
  for (const auto& slot : unlabelled) {
    EXPECT_EQ(ovira_standin_result_label(slot.field, slot.index), nullptr)
        << (slot.field ? slot.field : "(null)") << "[" << slot.index << "]";
  }
}

}  // namespace
