// Program images: an opened image is the program it was saved from (dump,
// sizes, rows and runs bit for bit); damaged and foreign files are refused
// with their reason; a run never pairs an image with another database.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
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

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
std::vector<char> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates and rewrites the existing file in place, so the path keeps its inode. The tests use
// rename when they need a new inode.
void write_bytes(const std::filesystem::path& path, const std::vector<char>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Calls the dump twice: first with no buffer to learn the length, then with length+1 bytes for the
// terminator. The terminator is trimmed off at the end.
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
  // Whether or not the open succeeds, the program is released; on failure the pointer may still be
  // null, which release accepts.
  const int status = ovira_final_recompute_open_program_v1(image.c_str(), &program, error, sizeof error);
  ovira_final_recompute_release_v1(program);
  return status == 0 ? "" : error;
}

// `call` on its own thread, waited for 10 s at most: a call that blocks
// opening the FIFO `fifo` fails the test, and is released by a writer's open
// so that the test ends.
template <class Call>
auto promptly(const std::filesystem::path& fifo, Call call) {
  // std::launch::async puts the call on its own thread, so a call that blocks cannot stop the wait
  // from timing out.
  auto result = std::async(std::launch::async, call);
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "blocked on " << fifo;
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  // After a timeout, get() waits for the released call, so the test ends with a failure instead of
  // hanging.
  return result.get();
}

// The entries of a cache directory.
std::vector<std::filesystem::path> cache_entries(const std::filesystem::path& cache) {
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator(cache)) {
    // Only files with the .program extension count as cache entries; anything else in the
    // directory is ignored.
    if (entry.path().extension() == ".program") entries.push_back(entry.path());
  }
  return entries;
}

class ProgramImageTest : public ::testing::Test {
 protected:
  // Every test starts with program_ lowered from the database and saved to image(); lowered_ and
  // opened_ share the same path and abundances.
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

  // The default writes Z=2 with two levels and Z=8 with three levels; line_wavelength is the first
  // value of the Z=2 record.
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
  // The opened program dumps to the same text as the program it was saved from.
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
  // The third zone makes the solver run fail, so both programs must fail in the same way and leave
  // the same output.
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
  // Saving the opened program gives the same bytes again, so nothing in the image depends on the
  // process that wrote it.
  EXPECT_EQ(read_bytes(dir_.file("again.image")), read_bytes(image()));
}

TEST_F(ProgramImageTest, RefusesDamagedForeignAndOtherVersionFiles) {
  const std::vector<char> good = read_bytes(image());
  const std::string size = std::to_string(good.size());
  // Copies the good image and overwrites one 32-bit word at the given offset, in native byte
  // order.
  const auto with_word = [&good](std::size_t offset, std::uint32_t value) {
    auto bytes = good;
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
  };
  auto flipped = good;
  // The size does not change, so only the checksum can catch the flipped bit.
  flipped[good.size() / 2] ^= 0x10;
  auto longer = good;
  // One extra byte: the file no longer matches the size its header records.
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
  // The open succeeds although the last byte is damaged; the damage is reported only when the dump
  // reads the identities.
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
  // Opens the image again on every call, so each variant of the database is checked against what
  // the image recorded, not against a tie made by an earlier run.
  const auto refusal = [this] {
    const PreparedProgram opened = PreparedProgram::open(image().string());
    return run(opened, opened_) == 0 ? std::string() : std::string(error_);
  };
  const auto original = read_bytes(database());

  auto same_size = original;
  // Same size with one bit flipped, so only the content hash can tell the files apart.
  same_size.back() ^= 0x01;
  write_bytes(database(), same_size);
  EXPECT_EQ(refusal(), prefix + " is not the one of the program image (content hash differs)");

  auto longer = original;
  // The size differs, so the reason gives the current size and the size the image recorded.
  longer.resize(original.size() + 2880, '\0');
  write_bytes(database(), longer);
  EXPECT_EQ(refusal(), prefix + " is not the one of the program image (" + std::to_string(longer.size()) +
                           " bytes, the image's has " + std::to_string(original.size()) + ")");

  // The original content passes; once tied, a rewrite is a change.
  write_bytes(database(), original);
  const PreparedProgram opened = PreparedProgram::open(image().string());
  // This first successful run ties the opened program to this very file.
  ASSERT_EQ(run(opened, opened_), 0) << error_;
  write_bytes(dir_.file("rewritten.fits"), original);  // another inode
  // The bytes are the same, but the rename puts another inode at the path, and the tied program
  // refuses it as changed.
  std::filesystem::rename(dir_.file("rewritten.fits"), database());
  EXPECT_EQ(run(opened, opened_), 1);
  EXPECT_EQ(std::string(error_).rfind(prefix + " changed since it was prepared (", 0), 0u) << error_;
}

TEST_F(ProgramImageTest, CacheLowersOnceForEveryPathToOneContent) {
  const auto cache = dir_.file("cache");
  // The first prepare with a cache directory lowers the database and writes one entry.
  const PreparedProgram first(lowered_.input, cache.string());
  // Another path to the same content finds the entry.
  std::filesystem::copy_file(database(), dir_.file("copy.fits"));
  opened_.set_path(dir_.file("copy.fits").string());
  // A different path with the same content finds the existing entry, so the cache keeps a single
  // file whose bytes equal the saved image.
  const PreparedProgram second(opened_.input, cache.string());
  const auto entries = cache_entries(cache);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(read_bytes(entries[0]), read_bytes(image()));
  EXPECT_EQ(dump(second), dump(*program_));
  ASSERT_EQ(run(second, opened_), 0) << error_;
  ASSERT_EQ(run(*program_, lowered_), 0) << error_;
  ovira_test::expect_same_output(lowered_, opened_);
}

TEST_F(ProgramImageTest, SaveRefusesItsInputsAndSpecialFilesAndWritesThroughLinks) {
  ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_.file("sub"));
  std::filesystem::create_symlink(database(), dir_.file("database-link"));
  const PreparedProgram opened = PreparedProgram::open(image().string());
  const auto database_bytes = read_bytes(database());
  const auto image_bytes = read_bytes(image());
  struct Case {
    const PreparedProgram* program;
    std::filesystem::path out;
    std::string reason;
  };
  // The database is refused whether it is given directly or through a symlink, and the message
  // names the link's target. The opened program also refuses its own image path.
  const Case cases[] = {
      {program_.get(), database(), "is the database " + database().string() + "; give another file"},
      {program_.get(), dir_.file("database-link"), "is the database " + database().string() + "; give another file"},
      {&opened, image(), "is the program image " + image().string() + "; give another file"},
      {program_.get(), dir_.file("fifo"), "is a FIFO; give a regular file"},
      {program_.get(), "/dev/null", "is a device; give a regular file"},
      {program_.get(), dir_.file("sub"), "is a directory; give a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // A save that opened the FIFO and waited for a reader would hang the test; promptly turns that
    // into a failure.
    const std::string error = promptly(dir_.file("fifo"), [&c]() -> std::string {
      try {
        c.program->save(c.out.string());
      } catch (const std::runtime_error& e) {
        return e.what();
      }
      return "saved";
    });
    EXPECT_EQ(error, "cannot write program image " + c.out.string() + ": " + c.reason);
  }
  // The refused saves left the database, the image and the special files untouched.
  EXPECT_EQ(read_bytes(database()), database_bytes);
  EXPECT_EQ(read_bytes(image()), image_bytes);
  EXPECT_EQ(std::filesystem::status(dir_.file("fifo")).type(), std::filesystem::file_type::fifo);
  EXPECT_EQ(std::filesystem::status("/dev/null").type(), std::filesystem::file_type::character);

  // A link keeps pointing at its target, which holds the image.
  std::filesystem::create_symlink("target.image", dir_.file("link.image"));
  program_->save(dir_.file("link.image").string());
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("link.image")));
  EXPECT_EQ(read_bytes(dir_.file("target.image")), image_bytes);
}

TEST_F(ProgramImageTest, AFifoGivenAsImageOrDatabaseIsRefusedAtOnce) {
  const auto fifo = dir_.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO as an image is refused at once instead of waiting for a writer.
  EXPECT_EQ(promptly(fifo, [&fifo] { return open_failure(fifo); }),
            "program image " + fifo.string() + ": cannot open: is a FIFO, not a regular file");
  // The FIFO as database path, during a prepare that uses a cache, must also be refused without
  // blocking.
  lowered_.set_path(fifo.string());
  const std::string error = promptly(fifo, [this]() -> std::string {
    try {
      const PreparedProgram program(lowered_.input, dir_.file("cache").string());
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "prepared";
  });
  // Only the reason is matched, because the text in front of it comes from the prepare.
  EXPECT_NE(error.find("is a FIFO, not a regular file"), std::string::npos) << error;
}

// An entry is served only when every byte of it checks and it was written
// by this build of the library; any other is written anew in its place,
// and one that is no file at all leaves the cache unused.
TEST_F(ProgramImageTest, CacheWritesDamagedAndForeignBuildEntriesAnew) {
  const auto cache = dir_.file("cache");
  { const PreparedProgram first(lowered_.input, cache.string()); }
  const auto entries = cache_entries(cache);
  ASSERT_EQ(entries.size(), 1u);
  const auto entry = entries[0];
  const std::vector<char> good = read_bytes(entry);

  auto identities_damaged = good;
  identities_damaged.back() ^= 0x10;
  // The header with another build's identity and a checksum that matches.
  auto other_build = good;
  // Writes an arbitrary value at offset 88, where the header carries the build identity.
  const std::uint64_t build = 0x0123456789abcdefULL;
  std::memcpy(other_build.data() + 88, &build, sizeof build);
  std::uint64_t identities = 0;
  std::memcpy(&identities, other_build.data() + 72, sizeof identities);
  // The checksum at offset 24 covers the bytes from offset 32 up to the identities offset stored
  // at 72. That range includes the edited byte 88, so the checksum is computed again to keep the
  // image whole.
  const std::uint64_t checksum = XXH3_64bits(other_build.data() + 32, identities - 32);
  std::memcpy(other_build.data() + 24, &checksum, sizeof checksum);
  write_bytes(entry, other_build);
  // On its own this file opens cleanly, so the cache must refuse it for the build alone, not for
  // any damage.
  ASSERT_EQ(open_failure(entry), "");  // a whole image, but not of this build

  for (const auto& [name, bytes] : {std::pair{"identities damaged", identities_damaged},
                                    std::pair{"other build", other_build}}) {
    SCOPED_TRACE(name);
    write_bytes(entry, bytes);
    // Each bad entry is replaced by a freshly lowered one, identical byte for byte to the first
    // good entry.
    const PreparedProgram again(lowered_.input, cache.string());
    EXPECT_EQ(read_bytes(entry), good);
    EXPECT_EQ(dump(again), dump(*program_));
  }

  // A FIFO where the entry belongs must not block the prepare: the cache is left unused, and the
  // program is still lowered and equal to the original.
  std::filesystem::remove(entry);
  ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
  const std::string dumped = promptly(entry, [this, &cache] {
    const PreparedProgram program(lowered_.input, cache.string());
    return dump(program);
  });
  EXPECT_EQ(dumped, dump(*program_));
}

// In a process of its own (the death test's "threadsafe" style runs the
// test anew), whose stderr has said nothing yet; its exit code tells whether
// the two preparations wrote one line.
TEST_F(ProgramImageTest, ACacheThatCannotBeUsedIsReportedOnceOnStderr) {
  // A regular file where the cache directory should be, so writing an entry inside it fails with
  // "Not a directory".
  const auto not_a_directory = dir_.file("cache-file");
  std::ofstream(not_a_directory) << "a file\n";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child captures its stderr, prepares and runs twice, and exits with 2 if a run fails. It
  // then writes the captured text back to the real stderr for the matcher, and exits with 0 only
  // when that text is exactly one line.
  EXPECT_EXIT(
      {
        ::testing::internal::CaptureStderr();
        for (int k = 0; k < 2; ++k) {
          // Each preparation falls back to lowering without the cache; only the first reports the
          // cache problem.
          const PreparedProgram program(lowered_.input, not_a_directory.string());
          if (run(program, lowered_) != 0) std::exit(2);
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        std::fputs(err.c_str(), stderr);
        std::exit(std::count(err.begin(), err.end(), '\n') == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      std::string("^") + program_invocation_short_name +
          ": warning: program cache not used: cannot write program image .*: Not a directory\n$");
}

}  // namespace
