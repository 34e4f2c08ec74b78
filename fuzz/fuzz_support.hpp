// Shared by the fuzz targets: a per-process scratch file on tmpfs and the
// parameters that make every element active.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <typeinfo>

#include "ovira/production_parameters.hpp"

namespace ovira_fuzz {

// /dev/shm when present (no disk traffic per execution), else the system
// temporary directory. The name carries the process id so that parallel
// fuzzing jobs never share a file.
inline std::filesystem::path scratch_path(const std::string& stem) {
  std::filesystem::path dir = "/dev/shm";
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) dir = std::filesystem::temp_directory_path();
  return dir / ("ovira-fuzz-" + stem + "-" + std::to_string(::getpid()));
}

inline void write_bytes(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Default parameters with all 30 elements at abundance 1.
inline ovira_atdb_runtime::ProductionParameters all_elements_active() {
  ovira_atdb_runtime::ProductionParameters params;
  for (std::int32_t z = 1; z <= 30; ++z) params.physical_abundances[z] = 1.0;
  return params;
}

// Failures must be std::runtime_error with a message; anything else that
// escapes (bad_alloc, length_error, out_of_range...) is a finding.
[[noreturn]] inline void report_escaped(const std::exception& error) {
  std::fprintf(stderr, "escaped exception %s: %s\n", typeid(error).name(), error.what());
  std::abort();
}

}  // namespace ovira_fuzz
