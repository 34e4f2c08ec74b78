#include "atomic_output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ovira_tool {
namespace {

constexpr std::array<int, 5> kFatalSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Temporary files the signal handler removes. Slots hold pointers to the
// owners' strings, which stay unchanged while registered.
std::array<std::atomic<const char*>, 8> pending_files{};

extern "C" void remove_pending_files_and_reraise(int signal_number) {
  for (auto& slot : pending_files) {
    const char* name = slot.load();
    if (name != nullptr) ::unlink(name);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Installed once. SIGXFSZ is ignored so that the file-size limit surfaces as
// a write error (EFBIG) on the normal failure path.
void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = remove_pending_files_and_reraise;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kFatalSignals) sigaddset(&action.sa_mask, signal_number);
    for (int signal_number : kFatalSignals) sigaction(signal_number, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
  });
}

int register_pending(const char* name) {
  for (std::size_t i = 0; i < pending_files.size(); ++i) {
    const char* expected = nullptr;
    if (pending_files[i].compare_exchange_strong(expected, name)) return static_cast<int>(i);
  }
  return -1;  // more open outputs than slots: these go unguarded against signals
}

std::string reason(int error) {
  return std::strerror(error);
}

// The permissions a file created at `path` would get: those of the file it
// replaces, else 0666 less the umask.
mode_t target_mode(const std::filesystem::path& path) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

void sync_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(reason(errno));
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (synced != 0) throw std::runtime_error(reason(error));
}

}  // namespace

AtomicOutputFile::AtomicOutputFile(std::filesystem::path path) : target_(std::move(path)) {
  install_handlers();
  const auto dir = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
  std::string pattern = (dir / ("." + target_.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot create " + pattern + ": " + reason(errno));
  ::close(fd);
  temporary_text_ = name.data();
  temporary_ = temporary_text_;
  slot_ = register_pending(temporary_text_.c_str());
}

AtomicOutputFile::~AtomicOutputFile() {
  if (stream_.is_open()) stream_.close();
  if (!committed_) ::unlink(temporary_text_.c_str());
  if (slot_ >= 0) pending_files[static_cast<std::size_t>(slot_)].store(nullptr);
}

std::ostream& AtomicOutputFile::stream() {
  if (!stream_.is_open()) {
    stream_.open(temporary_, std::ios::binary | std::ios::trunc);
    if (!stream_) throw std::runtime_error("cannot write " + target_.string() + ": " + reason(errno));
  }
  return stream_;
}

void AtomicOutputFile::commit() {
  const std::string failure = "cannot write " + target_.string() + ": ";
  if (stream_.is_open()) {
    errno = 0;
    stream_.close();
    if (stream_.fail()) throw std::runtime_error(failure + (errno != 0 ? reason(errno) : "write error"));
  }
  try {
    sync_file(temporary_);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(failure + e.what());
  }
  if (::chmod(temporary_text_.c_str(), target_mode(target_)) != 0 ||
      ::rename(temporary_text_.c_str(), target_.c_str()) != 0) {
    throw std::runtime_error(failure + reason(errno));
  }
  committed_ = true;
}

}  // namespace ovira_tool
