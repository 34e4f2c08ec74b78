/*
 * Opens an input path read-only as a descriptor owned by InputFile, refusing anything but a
 * regular file and recording its size, and reads a prefix with positioned reads. Moves hand the
 * descriptor over, and whichever object holds it last closes it.
 */
#include "ovira/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "ovira/file_kind.hpp"

namespace ovira_atdb_runtime {

InputFile::InputFile(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  // InputFileError gets false only when open itself failed; every later failure passes true.
  if (fd_ < 0) throw InputFileError(std::strerror(errno), false);
  struct stat status {};
  if (::fstat(fd_, &status) != 0) {
    const int error = errno;
    ::close(std::exchange(fd_, -1));
    throw InputFileError(std::strerror(error), true);
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(std::exchange(fd_, -1));
    throw InputFileError(std::string("is ") + file_kind(status.st_mode) + ", not a regular file", true);
  }
  size_ = static_cast<std::int64_t>(status.st_size);
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string InputFile::read_prefix(std::size_t limit) const {
  // pread leaves the descriptor's offset alone; a partial read continues where it stopped, EINTR
  // is retried, and end of file stops early, so the result can be shorter than limit.
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t got = ::pread(fd_, bytes.data() + filled, limit - filled, static_cast<off_t>(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw InputFileError(std::strerror(errno), true);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace ovira_atdb_runtime
