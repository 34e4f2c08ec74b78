// The --out of `grid` and `grid-join`: checked before any work, held for the
// command's life and replaced only when complete.
//
// "-" is standard output. Any other name is checked by the library's rule for
// output files (ovira/output_file.hpp): links followed and kept; refused at
// once a directory, device, FIFO or socket and the same file as one of the
// command's inputs. Refused too: an output that another grid holds. The holder is named by the lock file ".<name>.lock"
// beside the target ("pid P on host H"), which is locked (flock) for the
// command's life. Temporary files ".<name>.XXXXXX" that a killed run of the
// same output left are removed, with a note on stderr, once the lock is held.
// Then the temporary file is created, so that a directory that cannot take
// it fails before the first zone.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "file_descriptor.hpp"
#include "generate/atomic_output_file.hpp"

namespace ovira_tool {

// An input of the command: what it is ("zones file") and its path.
using NamedInput = std::pair<std::string, std::filesystem::path>;

class GridOutput {
 public:
  // Throws std::runtime_error with one line naming --out and the reason.
  GridOutput(const std::string& out, const std::vector<NamedInput>& inputs);
  ~GridOutput();
  GridOutput(const GridOutput&) = delete;
  GridOutput& operator=(const GridOutput&) = delete;

  bool to_stdout() const { return !file_; }
  // The file written: --out with its links followed.
  const std::filesystem::path& target() const { return target_; }
  std::ostream& stream();
  // The temporary file, for writers that open a file by name.
  const std::filesystem::path& temporary_path() const { return file_->temporary_path(); }
  // Renames the complete temporary file over the target (or flushes
  // standard output).
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path lock_path_;
  FileDescriptor lock_;
  std::optional<AtomicOutputFile> file_;
};

}  // namespace ovira_tool
