#include "run/program_cache.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "environment/environment_access.hpp"
#include "ovira/program_image.h"
#include "run/program_image.hpp"
#include "run/program_image_format.hpp"
#include "run/run_parameters.hpp"

namespace ovira_atdb_runtime {
namespace {

// XXH3-128 of the ABI, the library's build, the image format, the
// database's fingerprint and the abundances (Z and the double's bits), as 32
// hex digits.
std::string cache_key(const DatabaseFingerprint& database, const std::map<std::int32_t, double>& abundances) {
  std::vector<std::uint64_t> words = {OVIRA_FINAL_RECOMPUTE_ABI_VERSION, library_build_identity(),
                                      image_format::kFormatVersion, database.size, database.hash_low,
                                      database.hash_high};
  for (const auto& [z, value] : abundances) {
    std::uint64_t bits = 0;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    words.push_back(static_cast<std::uint64_t>(z));
    words.push_back(bits);
  }
  const XXH128_hash_t hash = XXH3_128bits(words.data(), words.size() * sizeof(std::uint64_t));
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                static_cast<unsigned long long>(hash.low64));
  return text;
}

// An exclusive lock on a file beside the entry, held while it is looked for
// and filled, so that processes asking for one key lower it once between
// them. Where locks are not available the lock is skipped: racing writers
// then each write a whole image and the last rename stays.
class EntryLock {
 public:
  explicit EntryLock(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~EntryLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  EntryLock(const EntryLock&) = delete;
  EntryLock& operator=(const EntryLock&) = delete;

 private:
  int fd_;
};

// The entry as an opened program bound to `bound`; null when there is no
// entry, or one that does not open, is damaged anywhere, was written by
// another build of the library or is not of this database and these
// abundances (it is then written anew).
std::unique_ptr<const ProgramImage> usable_entry(const std::filesystem::path& entry,
                                                 const DatabaseFingerprint& database,
                                                 const std::map<std::int32_t, double>& abundances) {
  std::error_code error;
  if (!std::filesystem::exists(entry, error)) return nullptr;
  try {
    auto image = std::make_unique<const ProgramImage>(entry.string());
    image->check_identities();
    if (image->library_build() == library_build_identity() && image->database() == database &&
        image->abundances() == abundances) {
      return image;
    }
  } catch (const std::runtime_error&) {
  }
  return nullptr;
}

std::vector<ovira_final_recompute_row_label_v1> row_labels(const PreparedLowering& prepared) {
  std::vector<ovira_final_recompute_row_label_v1> labels(prepared.row_count());
  for (std::size_t r = 0; r < labels.size(); ++r) labels[r] = prepared.row_label(r);
  return labels;
}

// Writes the image to `path`, which must not be the database or the image
// the program maps.
void write_image(const PreparedLowering& prepared, const std::string& database_path,
                 const DatabaseFingerprint& database, const std::string& path) {
  const auto labels = row_labels(prepared);
  std::vector<OutputInput> inputs{{"database", database_path}};
  if (const ProgramImage* image = prepared.image()) inputs.push_back({"program image", image->path()});
  write_program_image({database_path, database, prepared.abundances(), prepared.program(), prepared.sizes(), labels,
                       library_build_identity()},
                      path, inputs);
}

std::unique_ptr<ovira_final_recompute_program_v1> opened(std::unique_ptr<const ProgramImage> image,
                                                         std::optional<DatabaseBinding> bound) {
  return std::make_unique<ovira_final_recompute_program_v1>(std::in_place, std::move(image), std::move(bound));
}

Prepared prepare_cached(const ovira_final_recompute_input_v1& input, const std::filesystem::path& directory) {
  const std::string path = input.atdb_path;
  const auto abundances = parameters_from_input(input).physical_abundances;
  FileIdentity identity;
  const DatabaseFingerprint database = fingerprint_unchanged(path, identity);
  const DatabaseBinding bound{path, identity};
  std::error_code ignored;
  std::filesystem::create_directories(directory, ignored);
  const std::string key = cache_key(database, abundances);
  const std::filesystem::path entry = directory / (key + image_format::kCacheSuffix);
  const EntryLock lock(directory / (key + ".lock"));
  if (auto image = usable_entry(entry, database, abundances)) return {opened(std::move(image), bound)};
  auto lowered = std::make_unique<ovira_final_recompute_program_v1>(input);
  // A file changed between the hash and the lowering is no entry's content.
  require_unchanged(bound, lowered->prepared.binding(path).identity);
  try {
    write_image(lowered->prepared, path, database, entry.string());
    return {opened(std::make_unique<const ProgramImage>(entry.string()), bound)};
  } catch (const std::runtime_error& e) {
    return {std::move(lowered), std::string(OVIRA_PROGRAM_CACHE_UNUSED) + e.what()};
  }
}

}  // namespace

std::optional<std::string> cache_directory_from_environment() {
  auto value = read_environment(kProgramCacheVariable);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

Prepared prepare_program(const ovira_final_recompute_input_v1& input, const std::optional<std::string>& cache) {
  if (cache && !cache->empty()) return prepare_cached(input, *cache);
  return {std::make_unique<ovira_final_recompute_program_v1>(input)};
}

void save_program(const PreparedLowering& prepared, const std::string& path) {
  if (const ProgramImage* image = prepared.image()) {
    write_image(prepared, image->database_path(), image->database(), path);
    return;
  }
  const DatabaseBinding bound = prepared.binding(prepared.path());
  FileIdentity identity;
  const DatabaseFingerprint database = fingerprint_unchanged(bound.path, identity);
  require_unchanged(bound, identity);
  write_image(prepared, bound.path, database, path);
}

std::unique_ptr<ovira_final_recompute_program_v1> open_program(const std::string& path) {
  return opened(std::make_unique<const ProgramImage>(path), std::nullopt);
}

}  // namespace ovira_atdb_runtime
