/*
 * Tests report_status, which copies a status text into the output's message field and into a
 * caller's error buffer. The message keeps at most 511 characters, and the error buffer keeps its
 * capacity less one for the terminating zero. A null output or a null buffer is skipped without a
 * crash.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "c_edge/status_report.hpp"
#include "ovira/final_recompute.h"

namespace {

using ovira_atdb_runtime::report_status;

TEST(StatusReport, LongTextIsCutTo511InMessageAndToCapacityInErrorText) {
  ovira_final_recompute_output_v1 output;
  ovira_final_recompute_output_init_v1(&output);
  const std::string text(700, 'a');
  std::string error(1000, 'z');
  report_status(&output, error.data(), 600, text);
  EXPECT_EQ(std::strlen(output.message), 511u);
  EXPECT_EQ(std::string(output.message), std::string(511, 'a'));
  // With a capacity of 600, the buffer gets 599 characters and a terminating zero, and byte 600
  // keeps its 'z', so nothing is written past the capacity.
  EXPECT_EQ(error.substr(0, 600), std::string(599, 'a') + '\0');
  EXPECT_EQ(error[600], 'z');
}

TEST(StatusReport, TextOf511FitsWhole) {
  ovira_final_recompute_output_v1 output;
  ovira_final_recompute_output_init_v1(&output);
  report_status(&output, nullptr, 0, std::string(511, 'b'));
  EXPECT_EQ(std::string(output.message), std::string(511, 'b'));
}

TEST(StatusReport, NullOutputAndNullBufferAreSafe) {
  char error[4] = {'q', 'q', 'q', 'q'};
  report_status(nullptr, error, sizeof(error), "abcdef");
  // A capacity of 4 leaves room for "abc" and the zero; the null output is only skipped.
  EXPECT_EQ(std::string(error, 4), std::string("abc\0", 4));
  report_status(nullptr, nullptr, 100, "abcdef");
}

}  // namespace
