// The stand-in solver holds the host's workspaces to what a solver may use
// for the program: a leveltemp workspace below the program's leveltemp level
// count fails its binding, and every global level workspace entry the
// program's sizes allow is touched, so that an undersized buffer faults.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_host.hpp"
#include "ovira/final_recompute.h"
#include "ovira/prepared_program.hpp"
#include "standin_controls.h"
#include "support/atdb_fixture.hpp"
#include "two_element_database.hpp"

namespace {

using ovira_test::BridgeHost;

// n doubles that end where a page without access begins.
class GuardedDoubles {
 public:
  // Rounds the byte count up to whole pages and maps one page more, which becomes the guard. With
  // a 4096-byte page and n = 1, bytes is 4096 and length_ is 8192, so data_ sits 8 bytes before
  // the guard and data_[1] faults.
  explicit GuardedDoubles(std::size_t n) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounding example: n = 600 is 4800 bytes, so (4800 + 4095) / 4096 * 4096 gives 8192.
    const std::size_t bytes = (n * sizeof(double) + page - 1) / page * page;
    length_ = bytes + page;
    base_ = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base_ == MAP_FAILED) throw std::runtime_error("mmap failed");
    char* guard = static_cast<char*>(base_) + bytes;
    // The destructor never runs for a constructor that throws, so the mapping is released here
    // before throwing.
    if (mprotect(guard, page, PROT_NONE) != 0) {
      munmap(base_, length_);
      throw std::runtime_error("mprotect failed");
    }
    // The array ends exactly at the guard, so its start falls inside the first page whenever n * 8
    // is not a whole number of pages.
    data_ = reinterpret_cast<double*>(guard) - n;
  }
  // Copying is deleted so that only one object unmaps a given mapping.
  GuardedDoubles(const GuardedDoubles&) = delete;
  GuardedDoubles& operator=(const GuardedDoubles&) = delete;
  ~GuardedDoubles() { munmap(base_, length_); }

  double* data() const noexcept { return data_; }

 private:
  void* base_ = nullptr;
  std::size_t length_ = 0;
  double* data_ = nullptr;
};

class StandinWorkspaces : public ::testing::Test {
 protected:
  void SetUp() override {
    ovira_standin_reset();
    ovira_test::write_atdb(dir_.file("atdb.fits"), ovira_test::two_element_records());
    host_.set_path(dir_.file("atdb.fits").string());
    host_.abundances = {0.0, 0.1, 0.0, 0.0, 0.0, 0.0, 0.0, 6.8e-4};
    // The input keeps a pointer into host_.abundances, so the vector must not grow or be
    // reassigned unless this pointer is set again.
    host_.input.abundances = host_.abundances.data();
    host_.input.abundance_count = host_.abundances.size();
  }
  void TearDown() override { ovira_standin_reset(); }

  // Prepares a program from the current input on each call, so the sizes follow whatever database
  // and element selection host_ holds at that moment.
  ovira_final_recompute_program_sizes_v1 sizes() const {
    return ovira_atdb_runtime::PreparedProgram(host_.input).sizes();
  }

  int run() { return ovira_final_recompute_run_v1(&host_.input, &host_.output, error_, sizeof error_); }

  ovira_test::TempDir dir_;
  BridgeHost host_;
  char error_[1024] = {};
};

// Each global level workspace gets exactly the program's size in doubles, with a guard page right
// after it. A successful run shows that no entry past that size is read or written.
TEST_F(StandinWorkspaces, GlobalLevelWorkspacesOfTheProgramsSizeRunUpToTheGuardPage) {
  const std::size_t size = sizes().global_level_workspace_size;
  // A size above 1 makes the one-entry buffers of the death test truly shorter than the program
  // needs.
  ASSERT_GT(size, 1u);
  std::vector<std::unique_ptr<GuardedDoubles>> workspaces;
  for (auto& workspace : host_.input.global_level_workspaces) {
    workspaces.push_back(std::make_unique<GuardedDoubles>(size));
    workspace = workspaces.back()->data();
  }
  EXPECT_EQ(run(), 0) << error_;
}

using StandinWorkspacesDeathTest = StandinWorkspaces;

TEST_F(StandinWorkspacesDeathTest, AGlobalLevelWorkspaceOfOneEntryFaultsAtTheGuardPage) {
  // The threadsafe style runs the death check in a freshly started copy of the test binary rather
  // than in a plain fork of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    // A single double, so any touch of entry 1 or beyond lands on the guard page.
    const GuardedDoubles one(1);
    void* const kept = host_.input.global_level_workspaces[k];
    host_.input.global_level_workspaces[k] = one.data();
    // The empty pattern accepts any output from the dying process; only the death itself is
    // checked.
    EXPECT_DEATH(run(), "");
    host_.input.global_level_workspaces[k] = kept;
  }
  // With all four pointers restored the run succeeds, so each death came from the one-entry
  // buffer.
  EXPECT_EQ(run(), 0) << error_;
}

// One hydrogen ion with more levels than the library's floor of 5000
// leveltemp entries, and a line so that the element has a record to run.
std::vector<ovira_test::FixtureRecord> many_level_records(int levels) {
  std::vector<ovira_test::FixtureRecord> records{ovira_test::element(1), ovira_test::ion(1)};
  // Level l gets energy 0.001 * (l - 1) and weight 2, so levels 1 to 5001 have energies from 0 to
  // 5.0.
  for (int l = 1; l <= levels; ++l) records.push_back(ovira_test::level(l, 0.001 * (l - 1), 2.0));
  records.push_back(ovira_test::record(50, 4, {1, 2}, {1000.0, 0.5, 1.0e8}));
  return records;
}

TEST_F(StandinWorkspaces, LeveltempBindingNamesCapacityAndLevelCountWhenTheWorkspaceIsShort) {
  constexpr int kLevels = 5001;
  // The larger database replaces the fixture file at the path host_ already names.
  ovira_test::write_atdb(dir_.file("atdb.fits"), many_level_records(kLevels));
  host_.set_only_element(1);
  const auto program = sizes();
  ASSERT_EQ(program.leveltemp_level_count, static_cast<std::uint64_t>(kLevels));
  for (std::size_t k = 0; k < 4; ++k) {
    // The workspaces and the population buffer come from the program's sizes, so only the
    // leveltemp workspace is short.
    host_.workspaces[k].assign(program.global_level_workspace_size, 0.0);
    host_.input.global_level_workspaces[k] = host_.workspaces[k].data();
  }
  host_.populations.assign(program.population_capacity, 0.0);
  host_.output.populations = host_.populations.data();
  host_.output.population_capacity = host_.populations.size();
  // The host's default leveltemp capacity is 5000, one entry short of the 5001 levels.
  ASSERT_EQ(host_.input.leveltemp_energy_capacity, 5000u);
  // Status 1, and the error text names both the capacity and the level count.
  EXPECT_EQ(run(), 1);
  EXPECT_STREQ(error_,
               "source leveltemp workspace binding failed: source leveltemp energy workspace capacity 5000 below "
               "the program's leveltemp level count 5001");
  // A buffer of exactly kLevels entries is enough for the binding.
  host_.leveltemp.assign(kLevels, 0.0);
  host_.input.leveltemp_energy_workspace = host_.leveltemp.data();
  host_.input.leveltemp_energy_capacity = host_.leveltemp.size();
  EXPECT_EQ(run(), 0) << error_;
  EXPECT_GT(host_.leveltemp.back(), 0.0);  // the top level's energy
}

}  // namespace
