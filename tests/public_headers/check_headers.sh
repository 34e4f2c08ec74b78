#!/usr/bin/env bash
# Compiles every public header alone, as the first and only include of a
# translation unit, with the public include directory only: as C++20, and
# the .h ones also as C11. Warnings count as failures. A typedef follows the
# include, since a header of macros only leaves an empty C unit otherwise.
#
#   check_headers.sh CXX CC INCLUDE_DIR
set -euo pipefail
shopt -s nullglob
cxx=$1
cc=$2
include_dir=$3
warnings=(-Wall -Wextra -Wpedantic -Werror)
failed=0
for header in "$include_dir"/ovira/*.h "$include_dir"/ovira/*.hpp; do
  name=ovira/$(basename "$header")
  if ! printf '#include "%s"\ntypedef int header_check_unit;\n' "$name" |
      "$cxx" -std=c++20 "${warnings[@]}" -fsyntax-only -I "$include_dir" -x c++ -; then
    echo "not self-contained as C++: $name" >&2
    failed=1
  fi
  if [[ $header == *.h ]] && ! printf '#include "%s"\ntypedef int header_check_unit;\n' "$name" |
      "$cc" -std=c11 "${warnings[@]}" -fsyntax-only -I "$include_dir" -x c -; then
    echo "not self-contained as C: $name" >&2
    failed=1
  fi
done
exit $failed
