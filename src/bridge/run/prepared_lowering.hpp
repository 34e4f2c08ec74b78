// A database lowered once for one abundance vector, and the checks that tie
// each later run to the file and the abundances it was lowered from.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ovira/final_recompute.h"
#include "ovira/program_storage.hpp"
#include "run/final_recompute_run.hpp"

namespace ovira_atdb_runtime {

// What identifies one state of a file on disk.
struct FileIdentity {
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Throws std::runtime_error "prepared program: cannot check database PATH:
// REASON" when the file cannot be looked at.
FileIdentity file_identity(const std::string& path);

class ProgramImage;
struct DatabaseFingerprint;

// The database file a program's runs are tied to, in the state it was in.
struct DatabaseBinding {
  std::string path;
  FileIdentity identity;
};

// The file's content, read while its identity stayed the one stored in
// `identity`; throws when it changed meanwhile.
DatabaseFingerprint fingerprint_unchanged(const std::string& path, FileIdentity& identity);

// Throws "prepared program: database PATH changed since it was prepared
// (WHAT); prepare it again" unless `is` is the bound identity.
void require_unchanged(const DatabaseBinding& was, const FileIdentity& is);

// Ties an image to the database at `path` after checking that file's size
// and content hash against the image's; throws naming what differs.
DatabaseBinding bind_image_database(const ProgramImage& image, const std::string& path);

class PreparedLowering {
 public:
  // Lowers the database of the input record for its positive finite
  // abundances. Throws std::runtime_error with the lowering's message.
  explicit PreparedLowering(const ovira_final_recompute_input_v1& input);

  // A program opened from an image: not lowered, and tied to the database
  // `bound` names, or (when nothing is bound yet) to the one the first
  // checked input names, once that file's size and content hash are the
  // image's.
  PreparedLowering(std::unique_ptr<const ProgramImage> image, std::optional<DatabaseBinding> bound);
  ~PreparedLowering();

  // Throws std::runtime_error naming what differs when the input's path or
  // abundances are not those of the program, or when the file changed.
  void check_matches(const ovira_final_recompute_input_v1& input) const;

  // The whole storage; an opened image decodes it on first use (only the
  // dumps need it), which may throw.
  const ProgramStorage& program() const;
  // What a run hands to the solver: nothing is decoded or copied.
  ProgramView view() const noexcept;
  ovira_final_recompute_program_sizes_v1 sizes() const noexcept;
  std::size_t row_count() const noexcept;
  ovira_final_recompute_row_label_v1 row_label(std::size_t row) const noexcept;

  // The database path and abundances the program was lowered from.
  const std::string& path() const noexcept { return path_; }
  const std::map<std::int32_t, double>& abundances() const noexcept { return abundances_; }
  // The image the program was opened from; null for a lowered program.
  const ProgramImage* image() const noexcept { return image_.get(); }
  // The file the runs are tied to; binds an opened image to `input_path`
  // when nothing is bound yet. A file that was refused is refused again
  // with the same text, without being read, until its size, time or inode
  // change.
  DatabaseBinding binding(const std::string& input_path) const;

 private:
  std::string path_;
  std::map<std::int32_t, double> abundances_;
  FileIdentity identity_;
  ProgramStorage program_;
  std::unique_ptr<const ProgramImage> image_;
  mutable std::mutex binding_mutex_;
  mutable std::optional<DatabaseBinding> bound_;
  struct Refusal {
    DatabaseBinding binding;  // the file as it was when it was refused
    std::string reason;
  };
  mutable std::optional<Refusal> refused_;
};

}  // namespace ovira_atdb_runtime

// The opaque handle of the C interface is the program itself.
struct ovira_final_recompute_program_v1 {
  explicit ovira_final_recompute_program_v1(const ovira_final_recompute_input_v1& input) : prepared(input) {}
  // A program opened from an image.
  template <class... Args>
  explicit ovira_final_recompute_program_v1(std::in_place_t, Args&&... args) : prepared(std::forward<Args>(args)...) {}
  ovira_atdb_runtime::PreparedLowering prepared;
};
