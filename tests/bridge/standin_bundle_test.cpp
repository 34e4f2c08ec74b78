// Context creation in the stand-in solver library: a sound bundle is taken,
// every inconsistent one is refused with its reason and no context.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "local_zone_interface/local_zone_interface.h"
#include "sample_program.hpp"
#include "standin_controls.h"

namespace {

using ovira_atdb_runtime::ProgramStorage;

// Holds the return status, the error text copied out of the call's buffer, and the context. A
// non-null context is the caller's to pass to ovira_fixed_state_context_destroy.
struct Created {
  int status;
  std::string error;
  ovira_fixed_state_context* context;
};

Created create(const ovira_fixed_program_bundle_v1* bundle) {
  // The "stale" prefill shows whether the call rewrote the buffer; a sound bundle must leave it
  // empty.
  char error[1024] = "stale";
  ovira_fixed_state_context* context = nullptr;
  const int status = ovira_fixed_state_context_create_from_bundle_v1(bundle, &context, error, sizeof(error));
  // The error text is copied into a std::string here, before the local buffer goes out of scope.
  return {status, error, context};
}

TEST(StandinBundle, SoundBundleGivesAContext) {
  const ProgramStorage program = ovira_test::sample_program();
  const auto bundle = program.bundle();
  const Created c = create(&bundle);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.error, "");
  ASSERT_NE(c.context, nullptr);
  ovira_fixed_state_context_destroy(c.context);
}

TEST(StandinBundle, EmptyProgramIsSound) {
  // A default ProgramStorage has every count at zero, so all the sums and spans agree trivially
  // and the bundle is accepted.
  const ProgramStorage program;
  const auto bundle = program.bundle();
  const Created c = create(&bundle);
  EXPECT_EQ(c.status, 0);
  ovira_fixed_state_context_destroy(c.context);
}

// A named edit to a sound sample program, or to the bundle built from it, paired with the exact
// refusal text expected.
struct BundleCase {
  const char* name;
  std::function<void(ProgramStorage&, ovira_fixed_program_bundle_v1&)> change;
  const char* message;
};

// Each edit breaks one rule of the sample's 3 compact rows, 2 program records, 3 reals and 1
// integer. Row_count 4 exceeds 3, and row_count 2 sums short of 3. First_record 1 with
// record_count 2 reaches position 2, past the 2 records. Reals offset 2 with length 2 reaches real
// 3, past the 3 reals. Integers offset 1 with length 1 lies past the single integer.
const BundleCase kBadBundles[] = {
    {"header", [](ProgramStorage&, ovira_fixed_program_bundle_v1& b) { b.header = 0; },
     "bundle header not written by ovira_fixed_program_bundle_init_v1"},
    {"name", [](ProgramStorage&, ovira_fixed_program_bundle_v1& b) { b.name = nullptr; }, "bundle name is null"},
    {"mode", [](ProgramStorage&, ovira_fixed_program_bundle_v1& b) { b.program_mode = 2; },
     "bundle program_mode 2 is not 1"},
    {"unsupported", [](ProgramStorage&, ovira_fixed_program_bundle_v1& b) { b.unsupported_type_count = 1; },
     "bundle carries unsupported data types"},
    {"negative count", [](ProgramStorage&, ovira_fixed_program_bundle_v1& b) { b.reals_count = -1; },
     "negative bundle count: reals_count"},
    {"null array", [](ProgramStorage&, ovira_fixed_program_bundle_v1& b) { b.leveltemp_levels = nullptr; },
     "null bundle array with positive count: leveltemp_levels"},
    {"element index", [](ProgramStorage& p, ovira_fixed_program_bundle_v1&) { p.element_records[0].element_index = 1; },
     "element record 0: element_index 1 differs from its position"},
    {"negative row_count",
     [](ProgramStorage& p, ovira_fixed_program_bundle_v1&) { p.element_records[0].row_count = -1; },
     "element record 0: negative row_count, record_count or first_record"},
    {"records outside",
     [](ProgramStorage& p, ovira_fixed_program_bundle_v1&) { p.element_records[0].first_record = 1; },
     "element record 0: program records outside program_records_count 2"},
    {"rows exceed", [](ProgramStorage& p, ovira_fixed_program_bundle_v1&) { p.element_records[0].row_count = 4; },
     "element row counts exceed compact_rows_count 3"},
    {"row sum", [](ProgramStorage& p, ovira_fixed_program_bundle_v1&) { p.element_records[0].row_count = 2; },
     "sum of element row_count 2 differs from compact_rows_count 3"},
    {"record sum", [](ProgramStorage& p, ovira_fixed_program_bundle_v1&) { p.element_records[0].record_count = 1; },
     "sum of element record_count 1 differs from program_records_count 2"},
    {"row element", [](ProgramStorage& p, ovira_fixed_program_bundle_v1&) { p.compact_rows[2].element_index = 1; },
     "compact row 2: element_index 1 differs from its element 0"},
    {"reals span", [](ProgramStorage& p, ovira_fixed_program_bundle_v1&) { p.program_records[1].reals_length = 2; },
     "program record 1: reals span outside reals_count 3"},
    {"negative reals offset",
     [](ProgramStorage& p, ovira_fixed_program_bundle_v1&) { p.program_records[0].reals_offset = -1; },
     "program record 0: reals span outside reals_count 3"},
    {"integers span",
     [](ProgramStorage& p, ovira_fixed_program_bundle_v1&) { p.program_records[1].integers_offset = 1; },
     "program record 1: integers span outside integers_count 1"},
};

TEST(StandinBundle, InconsistentBundlesAreRefused) {
  for (const BundleCase& c : kBadBundles) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh program and bundle, so one case's edit cannot mask another
    // case's check.
    ProgramStorage program = ovira_test::sample_program();
    auto bundle = program.bundle();
    c.change(program, bundle);
    const Created created = create(&bundle);
    EXPECT_EQ(created.status, 1);
    EXPECT_EQ(created.error, c.message);
    // A refused bundle must also leave the output context null, not merely return status 1.
    EXPECT_EQ(created.context, nullptr);
  }
}

TEST(StandinBundle, NullArgumentsAreRefused) {
  EXPECT_EQ(create(nullptr).error, "null bundle");
  const ProgramStorage program = ovira_test::sample_program();
  const auto bundle = program.bundle();
  // The 16-byte buffer holds 15 characters plus the terminator, so a longer message comes back
  // cut, as in "null context ou".
  char error[16];
  EXPECT_EQ(ovira_fixed_state_context_create_from_bundle_v1(&bundle, nullptr, error, sizeof(error)), 1);
  EXPECT_STREQ(error, "null context ou");  // cut to the buffer
  ovira_fixed_state_context* context = nullptr;
  // A null error buffer with size 0 must still give status 1 and leave the context pointer
  // untouched at null.
  EXPECT_EQ(ovira_fixed_state_context_create_from_bundle_v1(nullptr, &context, nullptr, 0), 1);
  EXPECT_EQ(context, nullptr);
}

}  // namespace
