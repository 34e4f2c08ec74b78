// The --threads option of the commands that lower a database.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "process_limits.hpp"

namespace ovira_tool {

// Adds --threads N to cmd; `threads` keeps 0 unless the option is given.
void add_threads_option(CLI::App* cmd, int& threads);

// The threads a command lowers `atdb` with: `option` when given, else
// OVIRA_THREADS when set, else the default of default_threads. An
// OVIRA_THREADS that is not a whole number from 1 to kMaxLoweringThreads gets
// one warning line on stderr and the default.
int command_threads(int option, const std::filesystem::path& atdb);

// Every one of `cores` when a lowering on all of them fits in the
// `available` memory (kThreadedPeakPerFileByte times the file's bytes), else
// one thread, whose lowering gives the file's memory back as it goes. An
// unknown file size or available memory leaves every core.
inline constexpr std::uintmax_t kThreadedPeakPerFileByte = 5;
int threads_that_fit(int cores, std::optional<std::uintmax_t> file_bytes, std::optional<std::uintmax_t> available);

// The jobs of a grid that fit in the `available` memory when each takes
// `job_bytes`: `jobs` when they all fit or the memory is unknown, else as
// many as fit, at least 1.
int jobs_that_fit(int jobs, std::uintmax_t job_bytes, std::optional<std::uintmax_t> available);

// The default for a database of `file_bytes`: threads_that_fit on the CPUs
// and the memory the process may use (usable_cpus, usable_memory), at most
// kMaxLoweringThreads.
int default_threads(const ProcessFigures& figures, std::optional<std::uintmax_t> file_bytes);

}  // namespace ovira_tool
