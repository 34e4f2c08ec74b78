#!/usr/bin/env bash
# Compiles every public header alone, as the first and only include of a
# translation unit, with the public include directory only: as C++20, and
# the .h ones also as C99, C11 and C17. Warnings count as failures.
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
  if ! printf '#include "%s"\n' "$name" |
      "$cxx" -std=c++20 "${warnings[@]}" -fsyntax-only -I "$include_dir" -x c++ -; then
    echo "not self-contained as C++: $name" >&2
    failed=1
  fi
  [[ $header == *.h ]] || continue
  for standard in c99 c11 c17; do
    if ! printf '#include "%s"\n' "$name" |
        "$cc" -std=$standard "${warnings[@]}" -fsyntax-only -I "$include_dir" -x c -; then
      echo "not self-contained as $standard: $name" >&2
      failed=1
    fi
  done
done
exit $failed
