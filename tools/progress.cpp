/*
 * Draws and erases a single progress line on stderr, starting each write with a carriage return
 * and the ANSI erase-to-end-of-line sequence so it overwrites the previous one. update throttles
 * redraws by elapsed time, finish leaves a final summary line, and clear or the destructor wipes a
 * line still on screen. drawn_ records whether a line is showing, so erasing happens only then.
 */
#include "progress.hpp"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace ovira_tool {

// start_ is declared before last_draw_, so it is initialised first and last_draw_ can copy it.
Progress::Progress(bool quiet, std::string unit)
    : enabled_(!quiet && isatty(STDERR_FILENO) == 1),
      unit_(std::move(unit)),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {}

Progress::~Progress() {
  clear();
}

void Progress::update(std::int64_t done, std::int64_t total, const std::string& what) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  const bool last = total > 0 && done >= total;
  // The first draw and the one that reaches total always go out. Other draws within 100 ms of the
  // previous one are dropped, so the completed count is never swallowed by the throttle.
  if (drawn_ && !last && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // The rate is the average since construction: 5000 done after 2 s shows 2500/s.
  const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
  if (total > 0) {
    std::fprintf(stderr, "\r\033[K%lld/%lld %s, %.0f/s %s", static_cast<long long>(done), static_cast<long long>(total),
                 unit_.c_str(), rate, what.c_str());
  } else {
    std::fprintf(stderr, "\r\033[K%lld %s, %.0f/s %s", static_cast<long long>(done), unit_.c_str(), rate, what.c_str());
  }
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::finish(const std::string& summary) {
  if (!enabled_) return;
  std::fprintf(stderr, "\r\033[K%s\n", summary.c_str());
  std::fflush(stderr);
  // With drawn_ false, the destructor's clear leaves the summary line in place.
  drawn_ = false;
}

void Progress::clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace ovira_tool
