#include "process_limits.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

namespace ovira_tool {
namespace {

// A whole number that is all of `text` but for blanks and newlines around it.
template <typename T>
std::optional<T> whole_number(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\n") + 1 - first);
  T value{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// CPUs a quota of `quota` microseconds per `period` allows, rounded up;
// nullopt for no quota (a negative one) or figures that make no sense.
std::optional<std::int64_t> quota_cpus(std::optional<std::int64_t> quota, std::optional<std::int64_t> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return *quota / *period + (*quota % *period != 0);
}

std::optional<std::int64_t> cpus_of(const CgroupLevel& level) {
  if (level.cpu_max) {
    const std::string_view text = *level.cpu_max;
    const auto blank = text.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    return quota_cpus(whole_number<std::int64_t>(text.substr(0, blank)),
                      whole_number<std::int64_t>(text.substr(blank + 1)));
  }
  if (level.cfs_quota_us && level.cfs_period_us) {
    return quota_cpus(whole_number<std::int64_t>(*level.cfs_quota_us),
                      whole_number<std::int64_t>(*level.cfs_period_us));
  }
  return std::nullopt;
}

std::optional<std::uintmax_t> memory_of(const CgroupLevel& level) {
  if (level.memory_max) return whole_number<std::uintmax_t>(*level.memory_max);  // "max" is no number
  if (level.memory_limit_in_bytes) return whole_number<std::uintmax_t>(*level.memory_limit_in_bytes);
  return std::nullopt;
}

std::optional<std::string> file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end = text.find(separator); end != std::string_view::npos; end = text.find(separator, start)) {
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

// A mounted cgroup hierarchy: the cgroup at its root and where it is seen.
struct CgroupMount {
  std::string root;
  std::filesystem::path point;
};

// The mount of the v1 hierarchy holding `controller`, or with an empty
// controller the v2 hierarchy, from /proc/self/mountinfo.
std::optional<CgroupMount> find_mount(const std::string& controller) {
  std::ifstream mountinfo("/proc/self/mountinfo");
  for (std::string line; std::getline(mountinfo, line);) {
    const std::vector<std::string> fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || std::distance(dash, fields.end()) < 4) continue;
    const std::string& type = dash[1];
    const std::vector<std::string> options = split(dash[3], ',');
    const bool found = controller.empty()
                           ? type == "cgroup2"
                           : type == "cgroup" && std::find(options.begin(), options.end(), controller) != options.end();
    if (found) return CgroupMount{fields[3], fields[4]};
  }
  return std::nullopt;
}

// The process's cgroup in the v1 hierarchy holding `controller`, or with an
// empty controller in the v2 hierarchy, from /proc/self/cgroup.
std::optional<std::string> own_cgroup(const std::string& controller) {
  std::ifstream cgroups("/proc/self/cgroup");
  for (std::string line; std::getline(cgroups, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::vector<std::string> names = split(line.substr(first + 1, second - first - 1), ',');
    const bool found = controller.empty() ? line.compare(0, first, "0") == 0 && names == std::vector<std::string>{""}
                                          : std::find(names.begin(), names.end(), controller) != names.end();
    if (found) return line.substr(second + 1);
  }
  return std::nullopt;
}

// The directories of the process's cgroup for `controller` and of its
// ancestors up to the mount point. A cgroup outside the mounted part (a
// container's view) leaves the mount point alone.
std::vector<std::filesystem::path> cgroup_directories(const std::string& controller) {
  std::optional<CgroupMount> mount = find_mount(controller);
  std::optional<std::string> cgroup = own_cgroup(controller);
  if (!mount || !cgroup) {
    mount = find_mount("");
    cgroup = own_cgroup("");
  }
  if (!mount || !cgroup) return {};
  std::string relative;
  if (mount->root == "/") {
    relative = *cgroup;
  } else if (cgroup->rfind(mount->root, 0) == 0) {
    relative = cgroup->substr(mount->root.size());
  }
  std::filesystem::path directory = mount->point;
  for (const auto& part : std::filesystem::path(relative).relative_path()) {
    if (!part.empty() && part != "." && part != "..") directory /= part;
  }
  std::vector<std::filesystem::path> directories{directory};
  while (directory != mount->point) {
    directory = directory.parent_path();
    directories.push_back(directory);
  }
  return directories;
}

CgroupLevel read_level(const std::filesystem::path& directory) {
  CgroupLevel level;
  level.cpu_max = file_text(directory / "cpu.max");
  level.cfs_quota_us = file_text(directory / "cpu.cfs_quota_us");
  level.cfs_period_us = file_text(directory / "cpu.cfs_period_us");
  level.memory_max = file_text(directory / "memory.max");
  level.memory_limit_in_bytes = file_text(directory / "memory.limit_in_bytes");
  return level;
}

int affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails (and leaves the count unknown) on a node of more than CPU_SETSIZE CPUs.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

std::optional<std::uintmax_t> mem_available() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uintmax_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  return std::nullopt;
}

}  // namespace

int usable_cpus(const ProcessFigures& figures) {
  std::int64_t cpus = std::numeric_limits<int>::max();
  if (figures.cores > 0) cpus = figures.cores;
  if (figures.affinity > 0) cpus = std::min<std::int64_t>(cpus, figures.affinity);
  for (const CgroupLevel& level : figures.cgroups) {
    if (const auto quota = cpus_of(level)) cpus = std::min(cpus, *quota);
  }
  if (cpus == std::numeric_limits<int>::max()) return 1;  // nothing known
  return static_cast<int>(std::max<std::int64_t>(cpus, 1));
}

std::optional<std::uintmax_t> usable_memory(const ProcessFigures& figures) {
  std::optional<std::uintmax_t> memory = figures.mem_available;
  for (const CgroupLevel& level : figures.cgroups) {
    if (const auto limit = memory_of(level)) memory = std::min(memory.value_or(*limit), *limit);
  }
  return memory;
}

ProcessFigures read_process_figures() {
  ProcessFigures figures;
  figures.cores = static_cast<int>(std::thread::hardware_concurrency());
  figures.affinity = affinity_cpus();
  figures.mem_available = mem_available();
  std::set<std::filesystem::path> seen;
  for (const char* controller : {"cpu", "memory"}) {
    for (const auto& directory : cgroup_directories(controller)) {
      if (seen.insert(directory).second) figures.cgroups.push_back(read_level(directory));
    }
  }
  return figures;
}

}  // namespace ovira_tool
