// A file the tool writes whole or not at all, by the library's rule for
// output files (ovira/output_file.hpp): links followed and kept, no
// directory, device, FIFO or input of the command written. The content goes
// to a temporary file beside the target, which commit() renames over the
// target once it is complete; until then the target keeps its old bytes. A
// failure (an exception, a full disk, the file-size limit) or SIGINT,
// SIGTERM, SIGHUP, SIGQUIT or SIGPIPE before commit() removes the temporary
// file.
#pragma once

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "ovira/output_file.hpp"

namespace ovira_tool {

class AtomicOutputFile {
 public:
  // Creates the temporary file "<dir>/.<name>.XXXXXX" beside `path` (its
  // links followed). Throws std::runtime_error("cannot write <path>:
  // <reason>") for a path the rule refuses, "cannot create <temporary>:
  // <reason>" when the directory takes no file.
  explicit AtomicOutputFile(const std::filesystem::path& path,
                            const std::vector<ovira_atdb_runtime::OutputInput>& inputs = {});
  // Removes the temporary file unless commit() succeeded; never throws.
  ~AtomicOutputFile();
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

  // The temporary file as a stream, opened on first use.
  std::ostream& stream();
  // The temporary file's name, for writers that open a file by name (they
  // may replace it); its content is what commit() installs.
  const std::filesystem::path& temporary_path() const { return file_.temporary_path(); }

  // Flushes the stream, syncs the temporary file to disk, gives it the
  // target's permissions (or those of a new file) and renames it over the
  // target. Throws std::runtime_error("cannot write <path>: <reason>").
  void commit();

 private:
  ovira_atdb_runtime::OutputFile file_;
  std::string temporary_text_;  // read by the signal handler
  std::ofstream stream_;
  int slot_ = -1;
};

}  // namespace ovira_tool
