// What bounds the CPUs and the memory this process can use: the node's
// figures and the limits its CPU affinity and its cgroups (v1 or v2) put on
// them. The rules work on the figures as read, so that they can be checked
// without the machine they describe; read_process_figures is the one reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovira_tool {

// The limit files of one cgroup, their text as read. A file that is absent
// (controller not mounted, not enabled at this level, unreadable) stays
// empty, and so does a text the rules cannot read: neither limits anything.
struct CgroupLevel {
  std::optional<std::string> cpu_max;                // v2: "QUOTA PERIOD" or "max PERIOD"
  std::optional<std::string> cfs_quota_us;           // v1: microseconds per period, -1 for none
  std::optional<std::string> cfs_period_us;          // v1
  std::optional<std::string> memory_max;             // v2: bytes or "max"
  std::optional<std::string> memory_limit_in_bytes;  // v1: bytes, near 2^63 for none
};

struct ProcessFigures {
  int cores = 0;     // the node's logical CPUs; 0 when unknown
  int affinity = 0;  // CPUs in the process's affinity mask; 0 when unknown
  // The process's cgroup and its ancestors: a limit anywhere on the way to
  // the root of the hierarchy applies.
  std::vector<CgroupLevel> cgroups;
  std::optional<std::uintmax_t> mem_available;  // MemAvailable of /proc/meminfo
};

// CPUs the process can keep busy: the smallest of the cores, the affinity
// and each cgroup's quota over its period, a fraction rounded up; at least 1.
int usable_cpus(const ProcessFigures& figures);

// Memory the process can take: the smallest of MemAvailable and each
// cgroup's limit; nullopt when none of them is known.
std::optional<std::uintmax_t> usable_memory(const ProcessFigures& figures);

// The figures of this process from sched_getaffinity, /proc/meminfo,
// /proc/self/cgroup, /proc/self/mountinfo and the cgroup files they lead to.
ProcessFigures read_process_figures();

}  // namespace ovira_tool
