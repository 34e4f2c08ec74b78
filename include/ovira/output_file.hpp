// Files written for a user, by the library and by the tool alike.
//
// A name is followed through symbolic links to the file they end at, which is
// written in its own directory: the links stay. Refused before anything is
// written: a directory, a device, a FIFO or a socket, and the same file
// (device and inode, or path) as one of the call's own inputs. The content
// goes to a temporary file ".<name>.XXXXXX" beside the target, which commit()
// syncs and renames over the target, so that a reader sees the old file or
// the whole new one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ovira/export.h"

namespace ovira_atdb_runtime {

// An input of the call that writes: what it is ("database") and its path.
struct OutputInput {
  std::string what;
  std::filesystem::path path;
};

// The file a write to `out` replaces: `out` with the symbolic links of its
// last component followed. Throws std::runtime_error with the reason alone:
// "is a FIFO; ADVICE" (also "a directory", "a device", "a socket", "not a
// regular file"), "is the WHAT PATH; give another file", "empty file name"
// or "too many levels of symbolic links".
OVIRA_API std::filesystem::path output_target(const std::filesystem::path& out, const std::vector<OutputInput>& inputs,
                                              const std::string& advice = "give a regular file");

// The temporary file of one write; removed by the destructor unless
// committed. Move-less: it owns a name and a descriptor.
class OVIRA_API OutputFile {
 public:
  // Creates the temporary file beside `target` (a result of output_target).
  // Throws std::runtime_error("cannot create <temporary>: <reason>").
  explicit OutputFile(std::filesystem::path target);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::filesystem::path& target() const noexcept { return target_; }
  const std::filesystem::path& temporary_path() const noexcept { return temporary_; }
  // The temporary file, open for writing; -1 after commit(). Writers may
  // also open the temporary file by name, or replace it.
  int descriptor() const noexcept { return fd_; }

  // Syncs the file now named temporary_path(), gives it the target's
  // permissions (those of a new file when there is none), renames it over
  // the target and syncs the directory. Throws std::runtime_error("cannot
  // write <target>: <reason>").
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace ovira_atdb_runtime
