// The text a contents entry point (ovira/program_contents.h) gives for a
// path, through its length query and then the copy; a failure fails the
// calling test's assertion with the library's reason.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace ovira_test {

using ContentsEntry = std::int32_t (*)(const char*, char*, std::uint64_t, std::uint64_t*, char*, std::uint64_t);

inline std::string contents_text(ContentsEntry entry, const std::string& path) {
  std::uint64_t length = 0;
  char error[512] = {};
  EXPECT_EQ(entry(path.c_str(), nullptr, 0, &length, error, sizeof error), 0) << error;
  std::string text(length + 1, '\0');
  EXPECT_EQ(entry(path.c_str(), text.data(), text.size(), &length, error, sizeof error), 0) << error;
  text.resize(length);
  return text;
}

}  // namespace ovira_test
