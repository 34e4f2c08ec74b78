// The --threads option of the commands that lower a database.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace ovira_tool {

// Adds --threads N to cmd; `threads` keeps 0 unless the option is given.
void add_threads_option(CLI::App* cmd, int& threads);

// The threads a command lowers `atdb` with: `option` when given, else
// OVIRA_THREADS when set, else the default of threads_that_fit. An
// OVIRA_THREADS that is not a whole number from 1 to kMaxLoweringThreads gets
// one warning line on stderr and the default.
int command_threads(int option, const std::filesystem::path& atdb);

// The default: every one of `cores` when a lowering on all of them fits in
// the `available` memory (kThreadedPeakPerFileByte times the file's bytes),
// else one thread, whose lowering gives the file's memory back as it goes.
// An unknown file size or available memory leaves every core.
inline constexpr std::uintmax_t kThreadedPeakPerFileByte = 5;
int threads_that_fit(int cores, std::optional<std::uintmax_t> file_bytes, std::optional<std::uintmax_t> available);

}  // namespace ovira_tool
