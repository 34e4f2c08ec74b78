/*
 * Wraps the library's output-file rule with stream writing and cleanup on signals. The constructor
 * resolves the target, installs the handlers once and records the temporary name in a process-wide
 * slot table. commit() closes the stream, reports write errors and then commits the library file.
 * A fatal signal that arrives while a slot still holds a name unlinks every registered temporary
 * and re-raises, so the process still ends by that signal.
 */
#include "atomic_output_file.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace ovira_tool {
namespace {

constexpr std::array<int, 5> kFatalSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Temporary files the signal handler removes. Slots hold pointers to the
// owners' strings, which stay unchanged while registered.
std::array<std::atomic<const char*>, 8> pending_files{};

// Resetting the signal to SIG_DFL before raising it makes the re-raised signal end the process
// instead of entering this handler again.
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
    // Blocking the other fatal signals while the handler runs keeps a second signal from
    // interrupting the cleanup halfway.
    for (int signal_number : kFatalSignals) sigaddset(&action.sa_mask, signal_number);
    for (int signal_number : kFatalSignals) sigaction(signal_number, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
  });
}

int register_pending(const char* name) {
  for (std::size_t i = 0; i < pending_files.size(); ++i) {
    const char* expected = nullptr;
    // compare_exchange_strong claims a slot only while it is still empty, so two outputs
    // registered at the same time never share one.
    if (pending_files[i].compare_exchange_strong(expected, name)) return static_cast<int>(i);
  }
  return -1;  // more open outputs than slots: these go unguarded against signals
}

}  // namespace

namespace {

std::filesystem::path checked_target(const std::filesystem::path& path,
                                     const std::vector<ovira_atdb_runtime::OutputInput>& inputs) {
  try {
    return ovira_atdb_runtime::output_target(path, inputs);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("cannot write " + path.string() + ": " + e.what());
  }
}

}  // namespace

AtomicOutputFile::AtomicOutputFile(const std::filesystem::path& path,
                                   const std::vector<ovira_atdb_runtime::OutputInput>& inputs)
    : file_(checked_target(path, inputs)), temporary_text_(file_.temporary_path().string()) {
  install_handlers();
  slot_ = register_pending(temporary_text_.c_str());
}

AtomicOutputFile::~AtomicOutputFile() {
  if (stream_.is_open()) stream_.close();
  if (slot_ >= 0) pending_files[static_cast<std::size_t>(slot_)].store(nullptr);
}

std::ostream& AtomicOutputFile::stream() {
  if (!stream_.is_open()) {
    stream_.open(file_.temporary_path(), std::ios::binary | std::ios::trunc);
    if (!stream_) throw std::runtime_error("cannot write " + file_.target().string() + ": " + std::strerror(errno));
  }
  return stream_;
}

void AtomicOutputFile::commit() {
  if (stream_.is_open()) {
    // errno is cleared here so that a failed close which sets no errno reports "write error" and
    // not a stale reason.
    errno = 0;
    stream_.close();
    if (stream_.fail()) {
      throw std::runtime_error("cannot write " + file_.target().string() + ": " +
                               (errno != 0 ? std::strerror(errno) : "write error"));
    }
  }
  file_.commit();
}

}  // namespace ovira_tool
