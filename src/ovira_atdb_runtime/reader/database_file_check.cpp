/*
 * Checks a database path before cfitsio opens it. It opens the file through InputFile, reads the
 * first eight bytes (the length of "SIMPLE  "), and classifies them in content_problem, which
 * returns an empty string for a FITS start and a reason otherwise. An InputFileError from opening
 * or reading becomes the reason instead, and any reason is thrown behind the "open atdb.fits:
 * <path>: " prefix.
 */
#include "reader/database_file_check.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ovira/input_file.hpp"

namespace ovira_atdb_runtime {
namespace {

// Every compressed form cfitsio would inflate in memory, by its first bytes,
// and the command that unpacks it.
struct CompressedForm {
  std::string_view magic;
  const char* name;
  const char* command;
};
constexpr std::array<CompressedForm, 6> kCompressedForms{{
    {"\x1f\x8b", "gzip", "gunzip"},
    {"\x1f\x9d", "compress", "uncompress"},
    {"\x1f\x1e", "pack", "gunzip"},
    {"\x1f\xa0", "LZH", "gunzip"},
    {"PK\x03\x04", "zip", "unzip"},
    {"BZh", "bzip2", "bunzip2"},
}};

// The first card of every FITS file.
constexpr std::string_view kFitsStart = "SIMPLE  ";

std::string content_problem(const std::string& start, const std::filesystem::path& path) {
  // An empty prefix means the file has no bytes at all.
  if (start.empty()) return "is empty";
  // Compressed forms are tested before the FITS start so a compressed file gets an unpack hint
  // rather than "is not a FITS file".
  for (const CompressedForm& form : kCompressedForms) {
    if (start.starts_with(form.magic)) {
      return std::string("is ") + form.name + "-compressed; unpack it first (" + form.command + " " + path.string() +
             ")";
    }
  }
  // A file shorter than eight bytes that matches no compressed form also fails here, since
  // starts_with needs all eight.
  if (!start.starts_with(kFitsStart)) return "is not a FITS file";
  return {};
}

}  // namespace

void check_database_file(const std::filesystem::path& path) {
  const std::string prefix = "open atdb.fits: " + path.string() + ": ";
  std::string problem;
  try {
    const InputFile file(path);
    problem = content_problem(file.read_prefix(kFitsStart.size()), path);
  } catch (const InputFileError& e) {
    problem = e.what();
  }
  // An empty problem means the file passed every check.
  if (!problem.empty()) throw std::runtime_error(prefix + problem);
}

}  // namespace ovira_atdb_runtime
