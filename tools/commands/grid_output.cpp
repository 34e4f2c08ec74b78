/*
 * Opens the destination named by --out for a grid command. "-" leaves the object empty, so output
 * goes to standard output. Any other name is first resolved and checked against the inputs. Then
 * an exclusive flock is taken on the sibling ".<name>.lock", the pid and host are written into it,
 * and temporary files left by the same target are deleted. Only after that is the atomic output
 * file created. Leftovers are removed only while the lock is held, so a temporary file that a live
 * writer is filling is never touched.
 */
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

#include "ovira/output_file.hpp"
#include "tool_output.hpp"

namespace ovira_tool {
namespace {

namespace fs = std::filesystem;

// is_leftover accepts a name only if exactly this many alphanumeric characters follow the prefix.
constexpr std::size_t kTemporarySuffix = 6;  // the XXXXXX of mkostemp

[[noreturn]] void refuse(const std::string& out, const std::string& why) {
  throw std::runtime_error("--out " + out + ": " + why);
}

// The library reports its refusals as plain runtime errors. They are rethrown through refuse so
// every message starts with "--out <name>: ".
fs::path checked_target(const std::string& out, const std::vector<NamedInput>& inputs) {
  std::vector<ovira_atdb_runtime::OutputInput> named;
  for (const auto& [what, path] : inputs) named.push_back({what, path});
  try {
    return ovira_atdb_runtime::output_target(out, named, "give a regular file (or - for standard output)");
  } catch (const std::runtime_error& e) {
    refuse(out, e.what());
  }
}

// A bare name such as "out.nc" has no parent path, so the lock and the leftovers are looked for in
// ".".
fs::path directory_of(const fs::path& target) {
  return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

// pread reads at offset 0 whatever the descriptor's position is. Trailing newlines and NULs are
// stripped, so "pid 42 on host h\n" becomes "pid 42 on host h". A failed or empty read gives
// "another process".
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
    // With LOCK_NB a lock that is already held fails at once with EWOULDBLOCK and the command is
    // refused. Any other flock error is reported with its errno text.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) refuse(out, "cannot lock " + lock_path.string() + ": " + std::strerror(errno));
      refuse(out, "another grid writes " + target.string() + " (" + message_text(holder_of(fd.get())) + ", lock file " +
                      lock_path.string() + "); wait for it or give another --out");
    }
    // The lock counts only if the open file is still the one the path names. If its holder
    // unlinked it between our open and flock, or stat fails, the loop opens the path again.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.get(), &held) == 0 && ::stat(lock_path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      return fd;
    }
  }
}

// Truncating first keeps a shorter holder line from leaving bytes of an earlier, longer one.
void write_holder(int fd) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) std::snprintf(host, sizeof host, "unknown host");
  const std::string text = "pid " + std::to_string(::getpid()) + " on host " + host + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) < 0) {
    // The lock holds without the text; a refused grid then names no pid.
  }
}

// For target "out.nc" the prefix is ".out.nc." (8 characters). ".out.nc.a1B2c3" (14 characters)
// qualifies, while ".out.nc.lock" fails the length test.
bool is_leftover(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kTemporarySuffix || name.rfind(prefix, 0) != 0) return false;
  for (std::size_t k = prefix.size(); k < name.size(); ++k) {
    if (std::isalnum(static_cast<unsigned char>(name[k])) == 0) return false;
  }
  return true;
}

// The error_code overloads skip an unreadable directory or entry instead of throwing. A note is
// printed only for a removal that succeeded.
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

// The order below matters. The lock is held before leftovers are deleted, and the temporary file
// is created last, so an unwritable directory fails here and not after zones are computed.
GridOutput::GridOutput(const std::string& out, const std::vector<NamedInput>& inputs) {
  if (out == "-") return;
  target_ = checked_target(out, inputs);
  lock_path_ = directory_of(target_) / ("." + target_.filename().string() + ".lock");
  lock_ = take_lock(out, target_, lock_path_);
  write_holder(lock_.get());
  remove_leftovers(target_);
  file_.emplace(target_);
}

// The output file is dropped while the lock is still held, and only then is the lock file
// unlinked.
GridOutput::~GridOutput() {
  file_.reset();
  if (lock_.valid()) ::unlink(lock_path_.c_str());
}

std::ostream& GridOutput::stream() {
  return file_ ? file_->stream() : std::cout;
}

// For standard output, commit flushes and then tests the stream state. A write error that occurred
// earlier while streaming is reported here.
void GridOutput::commit() {
  if (file_) {
    file_->commit();
    return;
  }
  std::cout.flush();
  if (!std::cout) throw std::runtime_error("cannot write standard output");
}

}  // namespace ovira_tool
