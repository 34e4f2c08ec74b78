#!/usr/bin/env bash
# Compares the dynamic symbols the library defines in its own namespaces and
# C prefix (demangled) with the intended list. Weak copies of standard-library
# template instantiations are left out: they follow the compiler's inlining
# choices, not the library's interface.
#
#   check_exports.sh LIBRARY EXPECTED_LIST
set -euo pipefail
library=$1
expected=$2
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | c++filt | grep -E '^ovira|^(typeinfo|typeinfo name|vtable) for ovira' | LC_ALL=C sort -u)
if ! diff -u <(grep -v '^#' "$expected" | LC_ALL=C sort -u) <(printf '%s\n' "$actual"); then
  echo "exported symbols differ from $expected (- intended, + exported)" >&2
  exit 1
fi
