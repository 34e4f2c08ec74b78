// Input files a user names, for the library and the tool alike: opened only
// when they are regular files, read with a bound. A FIFO, a device or a
// directory is refused before anything reads from it, so nothing blocks on a
// pipe or reads a device without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "ovira/export.h"

namespace ovira_atdb_runtime {

// Move-only owner of a file descriptor open for reading; the destructor
// closes it and never throws.
class OVIRA_API InputFile {
 public:
  // Opens `path` read-only without blocking, and refuses anything but a
  // regular file. Throws InputFileError.
  explicit InputFile(const std::filesystem::path& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  std::int64_t size() const noexcept { return size_; }
  // The descriptor, open while this object lives; for reads and mappings
  // bounded by size().
  int descriptor() const noexcept { return fd_; }
  // Up to `limit` bytes from the start; fewer only at the end of the file.
  // Throws InputFileError with the system's reason on a read error.
  std::string read_prefix(std::size_t limit) const;

 private:
  int fd_ = -1;
  std::int64_t size_ = 0;
};

// A file that cannot be used as input. what() is the reason alone: the
// system's text ("No such file or directory", "Permission denied") or "is a
// directory, not a regular file"; `opened` tells whether open(2) itself
// succeeded.
class OVIRA_API InputFileError : public std::runtime_error {
 public:
  InputFileError(const std::string& reason, bool opened) : std::runtime_error(reason), opened_(opened) {}
  bool opened() const noexcept { return opened_; }

 private:
  bool opened_;
};

}  // namespace ovira_atdb_runtime
