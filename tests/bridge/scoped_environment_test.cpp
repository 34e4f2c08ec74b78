#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "scoped_environment.hpp"

namespace {

using ovira_atdb_runtime::ScopedEnvironment;

const char* value_of(const char* name) {
  return std::getenv(name);
}

TEST(ScopedEnvironment, RestoresAnEarlierValue) {
  ::setenv("OVIRA_TEST_SCOPED_A", "abc", 1);
  {
    const ScopedEnvironment guard("OVIRA_TEST_SCOPED_A", "1");
    EXPECT_STREQ(value_of("OVIRA_TEST_SCOPED_A"), "1");
  }
  EXPECT_STREQ(value_of("OVIRA_TEST_SCOPED_A"), "abc");
  ::unsetenv("OVIRA_TEST_SCOPED_A");
}

TEST(ScopedEnvironment, RemovesAVariableThatWasAbsent) {
  ::unsetenv("OVIRA_TEST_SCOPED_B");
  {
    const ScopedEnvironment guard("OVIRA_TEST_SCOPED_B", "62");
    EXPECT_STREQ(value_of("OVIRA_TEST_SCOPED_B"), "62");
  }
  EXPECT_EQ(value_of("OVIRA_TEST_SCOPED_B"), nullptr);
}

TEST(ScopedEnvironment, EmptyEarlierValueIsRestoredNotRemoved) {
  ::setenv("OVIRA_TEST_SCOPED_C", "", 1);
  { const ScopedEnvironment guard("OVIRA_TEST_SCOPED_C", "x"); }
  ASSERT_NE(value_of("OVIRA_TEST_SCOPED_C"), nullptr);
  EXPECT_STREQ(value_of("OVIRA_TEST_SCOPED_C"), "");
  ::unsetenv("OVIRA_TEST_SCOPED_C");
}

TEST(ScopedEnvironment, NestedGuardsUnwindInReverse) {
  ::setenv("OVIRA_TEST_SCOPED_D", "outer", 1);
  {
    const ScopedEnvironment first("OVIRA_TEST_SCOPED_D", "1");
    {
      const ScopedEnvironment second("OVIRA_TEST_SCOPED_D", "2");
      EXPECT_STREQ(value_of("OVIRA_TEST_SCOPED_D"), "2");
    }
    EXPECT_STREQ(value_of("OVIRA_TEST_SCOPED_D"), "1");
  }
  EXPECT_STREQ(value_of("OVIRA_TEST_SCOPED_D"), "outer");
  ::unsetenv("OVIRA_TEST_SCOPED_D");
}

}  // namespace
