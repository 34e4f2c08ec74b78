// The tool's default thread count: every core while a lowering on all of
// them fits in the memory available, else one thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "thread_option.hpp"

namespace tool_test {
namespace {

using ovira_tool::kThreadedPeakPerFileByte;
using ovira_tool::threads_that_fit;

TEST(ThreadDefault, EveryCoreOnlyWhileTheThreadedPeakFits) {
  constexpr std::uintmax_t kMiB = std::uintmax_t{1} << 20;
  constexpr std::uintmax_t kFile = 100 * kMiB;
  const struct {
    std::optional<std::uintmax_t> file;
    std::optional<std::uintmax_t> available;
    int expected;
  } cases[] = {
      {kFile, kThreadedPeakPerFileByte * kFile, 4},      // just fits
      {kFile, kThreadedPeakPerFileByte * kFile - 1, 1},  // one byte short
      {kFile, 0, 1},
      {0, 0, 4},  // an empty file needs nothing
      {std::nullopt, 0, 4},
      {kFile, std::nullopt, 4},
      // Sizes near the top of the range do not wrap around.
      {UINTMAX_MAX, UINTMAX_MAX, 1},
      {UINTMAX_MAX / kThreadedPeakPerFileByte, UINTMAX_MAX, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "file " << c.file.value_or(0) << " available " << c.available.value_or(0));
    EXPECT_EQ(threads_that_fit(4, c.file, c.available), c.expected);
  }
}

}  // namespace
}  // namespace tool_test
