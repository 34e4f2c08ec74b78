#include "grid_output.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "tool_output.hpp"

namespace ovira_tool {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path's links
constexpr std::size_t kTemporarySuffix = 6;  // the XXXXXX of mkostemp

[[noreturn]] void refuse(const std::string& out, const std::string& why) {
  throw std::runtime_error("--out " + out + ": " + why);
}

// `path` with every symbolic link of its last component followed, also to
// a file that does not exist yet.
fs::path followed(const std::string& out) {
  fs::path path = out;
  for (int hops = 0; fs::is_symlink(fs::symlink_status(path)); ++hops) {
    if (hops == kMaxLinks) refuse(out, "too many levels of symbolic links");
    const fs::path next = fs::read_symlink(path);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path.lexically_normal();
}

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

void check_kind(const std::string& out, const fs::path& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return;
  refuse(out, "is " + kind_of(info.st_mode) + "; give a regular file (or - for standard output)");
}

bool same_file(const fs::path& target, const fs::path& input) {
  struct stat a {};
  struct stat b {};
  if (::stat(target.c_str(), &a) == 0 && ::stat(input.c_str(), &b) == 0) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }
  std::error_code error;
  const fs::path x = fs::weakly_canonical(fs::absolute(target), error);
  const fs::path y = fs::weakly_canonical(fs::absolute(input), error);
  return !error && x == y;
}

void check_inputs(const std::string& out, const fs::path& target, const std::vector<NamedInput>& inputs) {
  for (const auto& [what, path] : inputs) {
    if (same_file(target, path)) refuse(out, "is the " + what + " " + path.string() + "; give another file");
  }
}

fs::path directory_of(const fs::path& target) {
  return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

std::string holder_of(int fd) {
  char text[256] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  std::string holder(text, got > 0 ? static_cast<std::size_t>(got) : 0);
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0')) holder.pop_back();
  return holder.empty() ? "another process" : holder;
}

// The lock file, locked; a lock file that its holder removed while we
// waited for it is opened again.
FileDescriptor take_lock(const std::string& out, const fs::path& target, const fs::path& lock_path) {
  for (;;) {
    FileDescriptor fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid()) refuse(out, "cannot create the lock file " + lock_path.string() + ": " + std::strerror(errno));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) refuse(out, "cannot lock " + lock_path.string() + ": " + std::strerror(errno));
      refuse(out, "another grid writes " + target.string() + " (" + message_text(holder_of(fd.get())) + ", lock file " +
                      lock_path.string() + "); wait for it or give another --out");
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.get(), &held) == 0 && ::stat(lock_path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      return fd;
    }
  }
}

void write_holder(int fd) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) std::snprintf(host, sizeof host, "unknown host");
  const std::string text = "pid " + std::to_string(::getpid()) + " on host " + host + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) < 0) {
    // The lock holds without the text; a refused grid then names no pid.
  }
}

bool is_leftover(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kTemporarySuffix || name.rfind(prefix, 0) != 0) return false;
  for (std::size_t k = prefix.size(); k < name.size(); ++k) {
    if (std::isalnum(static_cast<unsigned char>(name[k])) == 0) return false;
  }
  return true;
}

void remove_leftovers(const fs::path& target) {
  const std::string prefix = "." + target.filename().string() + ".";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory_of(target), error)) {
    const std::string name = entry.path().filename().string();
    if (!is_leftover(name, prefix) || !entry.is_regular_file(error)) continue;
    if (fs::remove(entry.path(), error)) {
      std::fprintf(stderr, "ovira-atdb: note: removed %s, left by an earlier run that was killed while writing %s\n",
                   entry.path().c_str(), target.c_str());
    }
  }
}

}  // namespace

GridOutput::GridOutput(const std::string& out, const std::vector<NamedInput>& inputs) {
  if (out == "-") return;
  if (out.empty()) refuse(out, "empty file name");
  target_ = followed(out);
  check_kind(out, target_);
  check_inputs(out, target_, inputs);
  lock_path_ = directory_of(target_) / ("." + target_.filename().string() + ".lock");
  lock_ = take_lock(out, target_, lock_path_);
  write_holder(lock_.get());
  remove_leftovers(target_);
  file_.emplace(target_);
}

GridOutput::~GridOutput() {
  file_.reset();
  if (lock_.valid()) ::unlink(lock_path_.c_str());
}

std::ostream& GridOutput::stream() {
  return file_ ? file_->stream() : std::cout;
}

void GridOutput::commit() {
  if (file_) {
    file_->commit();
    return;
  }
  std::cout.flush();
  if (!std::cout) throw std::runtime_error("cannot write standard output");
}

}  // namespace ovira_tool
