/*
 * Replaces a file only once it is complete. The constructor creates a temporary with mkstemp
 * beside the target and opens out_ on it; callers write through stream() and then call commit,
 * which flushes, fsyncs and renames the temporary over path_. committed_ tells the destructor
 * whether an unfinished temporary is left to delete. Failures throw std::runtime_error carrying
 * the strerror text.
 */
#include "atomic_output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovira_tool {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(error));
}

// A new, empty file named after the target in its directory.
std::filesystem::path make_temporary(const std::filesystem::path& path) {
  // The temporary sits in the target's directory, so the rename in commit stays within one
  // filesystem. mkstemp replaces the six X's.
  std::string name = path.string() + ".tmp.XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = ::mkstemp(buffer.data());
  if (fd < 0) fail("cannot create a temporary file beside", path, errno);
  // mkstemp makes the file private; the target gets the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  (void)::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  return std::filesystem::path(buffer.data());
}

}  // namespace

AtomicOutputFile::AtomicOutputFile(const std::filesystem::path& path)
    : path_(path), temporary_(make_temporary(path)), out_(temporary_, std::ios::binary | std::ios::trunc) {
  if (!out_) {
    // errno is saved before remove, which may overwrite it.
    const int error = errno;
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
    fail("cannot write", temporary_, error);
  }
}

AtomicOutputFile::~AtomicOutputFile() {
  if (committed_) return;
  out_.close();
  std::error_code ignored;
  std::filesystem::remove(temporary_, ignored);
}

void AtomicOutputFile::commit() {
  out_.flush();
  if (!out_) fail("cannot write", path_, errno);
  out_.close();
  // The data is synced before the rename, so the name is not switched to a file whose contents are
  // not yet on disk. Failure to open or sync is ignored.
  const int fd = ::open(temporary_.c_str(), O_RDONLY);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) fail("cannot replace", path_, errno);
  // Set only after a successful rename. If commit throws, the destructor still removes the
  // temporary.
  committed_ = true;
}

}  // namespace ovira_tool
