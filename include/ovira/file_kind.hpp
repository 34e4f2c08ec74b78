// What a path names, in the words of the library's messages ("is a FIFO,
// not a regular file"), for a host that checks a path itself before handing
// it over and reports it the same way. Header-only: nothing is exported.
#pragma once

#include <sys/stat.h>

namespace ovira_atdb_runtime {

// "a directory", "a FIFO", "a character device", "a block device",
// "a socket", "a symbolic link"; "a regular file" for one and "a special
// file" for anything else.
inline const char* file_kind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a special file";
}

}  // namespace ovira_atdb_runtime
