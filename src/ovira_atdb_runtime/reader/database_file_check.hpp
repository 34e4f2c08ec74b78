// The checks on a database path before cfitsio opens it. cfitsio would block
// on a FIFO, read a device without end, inflate a compressed file in memory
// without a bound, and report every one of these, like a missing file, with a
// status text that names neither the path nor the reason.
#pragma once

#include <filesystem>

namespace ovira_atdb_runtime {

// Throws std::runtime_error("open atdb.fits: <path>: <reason>") unless `path`
// names a non-empty regular file that begins as a FITS file does and is not
// compressed. Reasons: the system's text ("No such file or directory",
// "Permission denied", ...), "is a directory, not a regular file" (FIFO,
// device, socket likewise), "is empty", "is not a FITS file", "is
// <format>-compressed; unpack it first (<command> <path>)".
void check_database_file(const std::filesystem::path& path);

}  // namespace ovira_atdb_runtime
