// Program images: a prepared program written to a file, and a file mapped
// read-only with the solver's arrays pointing into the mapping, so that the
// processes of a node share one copy of the program's pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ovira/final_recompute.h"
#include "ovira/output_file.hpp"
#include "ovira/program_storage.hpp"

namespace ovira_atdb_runtime {

// A database file as its content: size and XXH3-128 hash of its bytes.
struct DatabaseFingerprint {
  std::uint64_t size = 0;
  std::uint64_t hash_low = 0;
  std::uint64_t hash_high = 0;
  bool operator==(const DatabaseFingerprint&) const = default;
};

// Reads the whole file; throws std::runtime_error
// "cannot read database PATH: REASON".
DatabaseFingerprint fingerprint_database(const std::string& path);

// XXH3-64 of the bytes of the library file this code runs from, read once
// per process: two builds with the same ABI but other lowering rules differ
// here. 0 when the loader does not name the file or it cannot be read.
std::uint64_t library_build_identity();

// What an image is written from; everything is borrowed.
struct ImageSource {
  const std::string& database_path;
  DatabaseFingerprint database;
  const std::map<std::int32_t, double>& abundances;
  const ProgramStorage& program;
  ovira_final_recompute_program_sizes_v1 sizes;
  std::span<const ovira_final_recompute_row_label_v1> row_labels;
  std::uint64_t library_build;
};

// Writes the image as every output file is written (ovira/output_file.hpp):
// `path` is refused when it is one of `inputs`, a directory, device or FIFO;
// a symbolic link keeps pointing at its target, which is replaced whole.
// Throws std::runtime_error "cannot write program image PATH: REASON".
void write_program_image(const ImageSource& source, const std::string& path, const std::vector<OutputInput>& inputs);

// A file mapped read-only; unmapped by the destructor.
class MappedFile {
 public:
  // Throws std::runtime_error "program image PATH: cannot open: REASON".
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const std::byte* data() const noexcept { return data_; }
  std::uint64_t size() const noexcept { return size_; }

 private:
  const std::byte* data_ = nullptr;
  std::uint64_t size_ = 0;
};

// An opened image. Opening checks the header, every section's place and
// size, and the checksum of everything a run reads; the solver's arrays and
// the row labels are used in place. The rest of the storage (identities,
// row metadata), which only the dumps need, is checked against its own
// checksum and decoded on first request.
class ProgramImage {
 public:
  // Throws std::runtime_error "program image PATH: REASON", REASON one of
  // "not a program image", "format version N, this library reads version
  // 1", "made for library ABI N, this library has ABI M", "truncated (N of
  // M bytes)", "corrupted (checksum mismatch)" or "corrupted (WHAT)".
  explicit ProgramImage(const std::string& path);

  const std::string& path() const noexcept { return path_; }
  const std::string& database_path() const noexcept { return database_path_; }
  DatabaseFingerprint database() const noexcept { return database_; }
  // library_build_identity() of the library that wrote the image.
  std::uint64_t library_build() const noexcept { return library_build_; }
  const std::map<std::int32_t, double>& abundances() const noexcept { return abundances_; }
  const ovira_final_recompute_program_sizes_v1& sizes() const noexcept { return sizes_; }
  std::size_t row_count() const noexcept { return row_labels_.size(); }
  const ovira_final_recompute_row_label_v1& row_label(std::size_t row) const noexcept { return row_labels_[row]; }

  // Pointers into the mapping and counts; the header word is not written
  // (ProgramView::bundle writes it).
  const ovira_fixed_program_bundle_v1& arrays() const noexcept { return arrays_; }

  // The whole storage, decoded from the mapping once; throws "program image
  // PATH: corrupted (...)" for damaged identities, or what the allocation
  // throws, and tries again on the next call.
  const ProgramStorage& storage() const;

  // Checks the identities' checksum as well, so that every byte of the
  // file has been checked; throws "program image PATH: corrupted (checksum
  // mismatch)".
  void check_identities() const;

 private:
  std::string path_;
  MappedFile file_;
  std::string database_path_;
  DatabaseFingerprint database_;
  std::uint64_t library_build_ = 0;
  std::map<std::int32_t, double> abundances_;
  ovira_final_recompute_program_sizes_v1 sizes_{};
  std::span<const ovira_final_recompute_row_label_v1> row_labels_;
  ovira_fixed_program_bundle_v1 arrays_{};
  std::span<const std::byte> identities_;
  std::uint64_t identities_checksum_ = 0;
  mutable std::mutex storage_mutex_;
  mutable std::unique_ptr<const ProgramStorage> storage_;
};

}  // namespace ovira_atdb_runtime
