// One self-overwriting progress line on stderr for long commands. Shown only
// when stderr is a terminal and the user did not ask for quiet; never written
// anywhere else, so pipes, files and JSON output stay clean.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ovira_tool {

class Progress {
 public:
  // unit names what is counted ("records", "elements").
  Progress(bool quiet, std::string unit);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // Clears the line.
  ~Progress();

  bool shown() const { return enabled_; }
  // total 0: unknown. Redraws at most ten times a second.
  void update(std::int64_t done, std::int64_t total, const std::string& what = "");
  void clear();
  // Replaces the line with `summary` and ends it, so that it stays on the
  // terminal; nothing when the line is not shown.
  void finish(const std::string& summary);

 private:
  bool enabled_;
  bool drawn_ = false;
  std::string unit_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace ovira_tool
