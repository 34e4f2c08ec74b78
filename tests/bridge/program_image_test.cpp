// Program images: an opened image is the program it was saved from (dump,
// sizes, rows and runs bit for bit); damaged and foreign files are refused
// with their reason; a run never pairs an image with another database.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_host.hpp"
#include "ovira/final_recompute.h"
#include "ovira/prepared_program.hpp"
#include "ovira/program_contents.h"
#include "ovira/program_image.h"
#include "same_output.hpp"
#include "standin_controls.h"
#include "support/atdb_fixture.hpp"

namespace {

using ovira_atdb_runtime::PreparedProgram;
using ovira_test::BridgeHost;

std::vector<char> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, const std::vector<char>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string dump(const PreparedProgram& program) {
  std::uint64_t length = 0;
  char error[256] = {};
  EXPECT_EQ(ovira_final_recompute_program_dump_v1(program.get(), nullptr, 0, &length, error, sizeof error), 0) << error;
  std::string text(length + 1, '\0');
  EXPECT_EQ(
      ovira_final_recompute_program_dump_v1(program.get(), text.data(), text.size(), &length, error, sizeof error), 0);
  text.resize(length);
  return text;
}

// The text of a failed open, or "" when the file opens.
std::string open_failure(const std::filesystem::path& image) {
  ovira_final_recompute_program_v1* program = nullptr;
  char error[512] = {};
  const int status = ovira_final_recompute_open_program_v1(image.c_str(), &program, error, sizeof error);
  ovira_final_recompute_release_v1(program);
  return status == 0 ? "" : error;
}

class ProgramImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ovira_standin_reset();
    write_database(database());
    for (BridgeHost* host : {&lowered_, &opened_}) {
      host->set_path(database().string());
      host->abundances = {0.0, 0.1, 0.0, 0.0, 0.0, 0.0, 0.0, 6.8e-4};
      host->input.abundances = host->abundances.data();
      host->input.abundance_count = host->abundances.size();
    }
    program_ = std::make_unique<PreparedProgram>(lowered_.input);
    program_->save(image().string());
  }
  void TearDown() override { ovira_standin_reset(); }

  static void write_database(const std::filesystem::path& path, double line_wavelength = 600.0) {
    using namespace ovira_test;
    write_atdb(path, {element(2), ion(1), level(1, 0.0, 1.0, "1s2", 0.0, 24.6, 1, 0),
                      level(2, 19.8, 3.0, "1s2s", 0.0, 24.6, 2, 0), record(50, 4, {1, 2}, {line_wavelength, 0.2, 1e7}),
                      element(8), ion(1), level(1, 0.0, 2.0, "2s2", 0.0, 13.0, 1, 0),
                      level(2, 3.0, 4.0, "2p", 0.0, 13.0, 2, 0), level(3, 10.0, 6.0, "3d", 0.0, 13.0, 3, 0),
                      record(50, 4, {1, 2}, {1000.0, 0.5, 1.0e8})});
  }
  std::filesystem::path database() const { return dir_.file("atdb.fits"); }
  std::filesystem::path image() const { return dir_.file("program.image"); }

  int run(const PreparedProgram& program, BridgeHost& host) {
    return ovira_final_recompute_run_prepared_v1(program.get(), &host.input, &host.output, error_, sizeof error_);
  }

  ovira_test::TempDir dir_;
  BridgeHost lowered_;
  BridgeHost opened_;
  std::unique_ptr<PreparedProgram> program_;
  char error_[512] = {};
};

TEST_F(ProgramImageTest, OpensAsTheProgramItWasSavedFrom) {
  const PreparedProgram opened = PreparedProgram::open(image().string());
  EXPECT_EQ(dump(opened), dump(*program_));
  const auto a = program_->sizes();
  const auto b = opened.sizes();
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  const auto rows_a = program_->row_labels();
  const auto rows_b = opened.row_labels();
  ASSERT_EQ(rows_a.size(), rows_b.size());
  EXPECT_EQ(std::memcmp(rows_a.data(), rows_b.data(), rows_a.size() * sizeof rows_a[0]), 0);

  struct Zone {
    double temperature;
    double density;
    bool line_tau;
    const char* failing_call;
  };
  const Zone zones[] = {{5e3, 1e2, false, nullptr},
                        {3e5, 1e9, true, nullptr},
                        {1e4, 1e3, false, "ovira_fixed_state_run_with_source_workspaces_v1"}};
  for (const Zone& zone : zones) {
    SCOPED_TRACE(zone.temperature);
    for (BridgeHost* host : {&lowered_, &opened_}) {
      host->input.zone_state[0] = zone.temperature;
      host->input.zone_state[2] = zone.density;
      for (auto& word : host->input.line_tau) word = zone.line_tau ? 7 : 0;
    }
    ovira_standin_fail_call(zone.failing_call);
    const int lowered_status = run(*program_, lowered_);
    EXPECT_EQ(run(opened, opened_), lowered_status) << error_;
    EXPECT_EQ(lowered_status, zone.failing_call == nullptr ? 0 : 1);
    ovira_test::expect_same_output(lowered_, opened_);
  }

  // Saved again, an opened program gives the same file.
  opened.save(dir_.file("again.image").string());
  EXPECT_EQ(read_bytes(dir_.file("again.image")), read_bytes(image()));
}

TEST_F(ProgramImageTest, RefusesDamagedForeignAndOtherVersionFiles) {
  const std::vector<char> good = read_bytes(image());
  const std::string size = std::to_string(good.size());
  const auto with_word = [&good](std::size_t offset, std::uint32_t value) {
    auto bytes = good;
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
  };
  auto flipped = good;
  flipped[good.size() / 2] ^= 0x10;
  auto longer = good;
  longer.push_back('\0');
  struct Case {
    const char* name;
    std::vector<char> bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"truncated",
       {good.begin(), good.begin() + static_cast<long>(good.size() / 2)},
       "truncated (" + std::to_string(good.size() / 2) + " of " + size + " bytes)"},
      {"truncated header", {good.begin(), good.begin() + 40}, "truncated (40 of at least 96 bytes)"},
      {"flipped byte", flipped, "corrupted (checksum mismatch)"},
      {"longer", longer, "corrupted (" + std::to_string(good.size() + 1) + " bytes, the header says " + size + ")"},
      {"foreign", read_bytes(database()), "not a program image"},
      {"empty", {}, "not a program image"},
      {"other version", with_word(8, 2), "format version 2, this library reads version 1"},
      {"other ABI", with_word(12, 7), "made for library ABI 7, this library has ABI 60481231"},
  };
  for (const Case& c : cases) {
    const auto path = dir_.file(std::string(c.name) + ".image");
    write_bytes(path, c.bytes);
    EXPECT_EQ(open_failure(path), "program image " + path.string() + ": " + c.reason) << c.name;
  }
  // The identities, last in the file, are checked by the first dump.
  auto identities_flipped = good;
  identities_flipped.back() ^= 0x10;
  write_bytes(dir_.file("identities.image"), identities_flipped);
  const PreparedProgram opened = PreparedProgram::open(dir_.file("identities.image").string());
  std::uint64_t length = 0;
  char error[512] = {};
  EXPECT_EQ(ovira_final_recompute_program_dump_v1(opened.get(), nullptr, 0, &length, error, sizeof error), 1);
  EXPECT_EQ(std::string(error),
            "program image " + dir_.file("identities.image").string() + ": corrupted (checksum mismatch)");
  EXPECT_EQ(open_failure(dir_.file("missing.image")),
            "program image " + dir_.file("missing.image").string() + ": cannot open: No such file or directory");
}

TEST_F(ProgramImageTest, RunsOnlyWithTheDatabaseItWasSavedFrom) {
  const std::string path = database().string();
  const std::string prefix = "prepared program: database " + path;
  const auto refusal = [this] {
    const PreparedProgram opened = PreparedProgram::open(image().string());
    return run(opened, opened_) == 0 ? std::string() : std::string(error_);
  };
  const auto original = read_bytes(database());

  auto same_size = original;
  same_size.back() ^= 0x01;
  write_bytes(database(), same_size);
  EXPECT_EQ(refusal(), prefix + " is not the one of the program image (content hash differs)");

  auto longer = original;
  longer.resize(original.size() + 2880, '\0');
  write_bytes(database(), longer);
  EXPECT_EQ(refusal(), prefix + " is not the one of the program image (" + std::to_string(longer.size()) +
                           " bytes, the image's has " + std::to_string(original.size()) + ")");

  // The original content passes; once tied, a rewrite is a change.
  write_bytes(database(), original);
  const PreparedProgram opened = PreparedProgram::open(image().string());
  ASSERT_EQ(run(opened, opened_), 0) << error_;
  write_bytes(dir_.file("rewritten.fits"), original);  // another inode
  std::filesystem::rename(dir_.file("rewritten.fits"), database());
  EXPECT_EQ(run(opened, opened_), 1);
  EXPECT_EQ(std::string(error_).rfind(prefix + " changed since it was prepared (", 0), 0u) << error_;
}

TEST_F(ProgramImageTest, CacheLowersOnceForEveryPathToOneContent) {
  const auto cache = dir_.file("cache");
  const PreparedProgram first(lowered_.input, cache.string());
  // Another path to the same content finds the entry.
  std::filesystem::copy_file(database(), dir_.file("copy.fits"));
  opened_.set_path(dir_.file("copy.fits").string());
  const PreparedProgram second(opened_.input, cache.string());
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator(cache)) {
    if (entry.path().extension() == ".program") entries.push_back(entry.path());
  }
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(read_bytes(entries[0]), read_bytes(image()));
  EXPECT_EQ(dump(second), dump(*program_));
  ASSERT_EQ(run(second, opened_), 0) << error_;
  ASSERT_EQ(run(*program_, lowered_), 0) << error_;
  ovira_test::expect_same_output(lowered_, opened_);
}

}  // namespace
