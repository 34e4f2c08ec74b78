// A file a user owns, replaced only when complete: written to a temporary
// file beside the target and renamed over it on commit.
#pragma once

#include <filesystem>
#include <fstream>
#include <ostream>

namespace ovira_tool {

class AtomicOutputFile {
 public:
  // Creates the temporary file; throws std::runtime_error naming the path
  // and the system's reason when it cannot.
  explicit AtomicOutputFile(const std::filesystem::path& path);
  // Removes the temporary file unless it was committed; never throws.
  ~AtomicOutputFile();
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

  std::ostream& stream() { return out_; }
  // Flushes, syncs and renames the temporary file over the target; throws
  // std::runtime_error naming the target on a write or rename failure.
  void commit();

 private:
  std::filesystem::path path_;
  std::filesystem::path temporary_;
  std::ofstream out_;
  bool committed_ = false;
};

}  // namespace ovira_tool
