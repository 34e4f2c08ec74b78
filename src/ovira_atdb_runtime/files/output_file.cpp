/*
 * Writes an output by replacing its target: the path is resolved through symbolic links and
 * refused if it is a non-regular file or one of the inputs; data goes to a hidden temporary in the
 * same directory, and commit closes, fsyncs, sets permissions and renames it over the target, then
 * fsyncs the directory. An OutputFile destroyed without commit removes its temporary.
 */
#include "ovira/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace ovira_atdb_runtime {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path's links

std::string reason(int error) {
  return std::strerror(error);
}

// `out` with every symbolic link of its last component followed, also to a
// file that does not exist yet.
fs::path followed(const fs::path& out) {
  fs::path path = out;
  std::error_code error;
  // Only the last component is followed; a relative link target is resolved against the link's own
  // directory, and hops stop at kMaxLinks so a cycle ends in an error.
  for (int hops = 0; fs::is_symlink(fs::symlink_status(path, error)); ++hops) {
    if (hops == kMaxLinks) throw std::runtime_error("too many levels of symbolic links");
    const fs::path next = fs::read_symlink(path, error);
    if (error) throw std::runtime_error(error.message());
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path.lexically_normal();
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

bool same_file(const fs::path& target, const fs::path& input) {
  struct stat a {};
  struct stat b {};
  // When both paths exist, device and inode decide, which also catches hard links; otherwise, as
  // when the target does not exist yet, their canonical absolute forms are compared.
  if (::stat(target.c_str(), &a) == 0 && ::stat(input.c_str(), &b) == 0) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }
  std::error_code error;
  const fs::path x = fs::weakly_canonical(fs::absolute(target, error), error);
  const fs::path y = fs::weakly_canonical(fs::absolute(input, error), error);
  return !error && x == y;
}

fs::path directory_of(const fs::path& target) {
  return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

// The permissions the target gets: those of the file it replaces, else
// 0666 less the umask.
mode_t target_mode(const fs::path& path) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
  // The umask can be read only by setting it, so it is set to 0 and put straight back; a mask of
  // 022 gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// fsync of the file `path` names now; the errno of the failure, or 0.
int sync_named(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

}  // namespace

fs::path output_target(const fs::path& out, const std::vector<OutputInput>& inputs, const std::string& advice) {
  if (out.empty()) throw std::runtime_error("empty file name");
  const fs::path target = followed(out);
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    throw std::runtime_error(std::string("is ") + kind_of(info.st_mode) + "; " + advice);
  }
  for (const auto& [what, path] : inputs) {
    if (!path.empty() && same_file(target, path)) {
      throw std::runtime_error("is the " + what + " " + path.string() + "; give another file");
    }
  }
  return target;
}

OutputFile::OutputFile(fs::path target) : target_(std::move(target)) {
  // The temporary sits in the target's directory so the rename stays on one file system; mkostemp
  // fills the XXXXXX suffix and creates the file with mode 0600.
  const std::string pattern = (directory_of(target_) / ("." + target_.filename().string() + ".XXXXXX")).string();
  std::string name = pattern;
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot create " + pattern + ": " + reason(errno));
  temporary_ = name;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temporary_.c_str());
}

void OutputFile::commit() {
  const auto failure = [this](int error) {
    return std::runtime_error("cannot write " + target_.string() + ": " + reason(error));
  };
  if (::close(std::exchange(fd_, -1)) != 0) throw failure(errno);
  if (const int error = sync_named(temporary_, O_RDONLY); error != 0) throw failure(error);
  // The mode is set on the temporary before the rename, so the target never appears with the
  // temporary's 0600.
  if (::chmod(temporary_.c_str(), target_mode(target_)) != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw failure(errno);
  }
  // Set right after the rename so the destructor no longer unlinks the moved name; the directory
  // fsync that follows is best effort and its failure is ignored.
  committed_ = true;
  (void)sync_named(directory_of(target_), O_RDONLY | O_DIRECTORY);
}

}  // namespace ovira_atdb_runtime
