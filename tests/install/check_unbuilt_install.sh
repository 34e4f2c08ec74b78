#!/usr/bin/env bash
# `cmake --install` from a tree whose install targets were not built (as
# after `make demo`, which builds no man page): it stops before the first
# copy, names what is missing and how to build it, and leaves no prefix; a
# component that needs nothing built (doc) still installs alone.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check_unbuilt_install: $*" >&2
  exit 1
}
build="$work/build"
prefix="$work/prefix"
cmake -S "$source_dir" -B "$build" -G Ninja -DOVIRA_BUILD_TESTS=OFF >/dev/null || fail "configure"
if cmake --install "$build" --prefix "$prefix" >"$work/out.txt" 2>&1; then
  fail "installed from a tree with nothing built"
fi
test ! -e "$prefix" || fail "the failed install left $(find "$prefix" | head -n 5)"
message=$(tr -s ' \n' ' ' <"$work/out.txt")
for piece in "cannot install:" "$build/tools/ovira-atdb" "$build/src/libovira_final_recompute.so" \
  "build them with \`cmake --build $build\`" "(nothing was installed)"; do
  grep -qF -- "$piece" <<<"$message" || fail "the message lacks '$piece': $message"
done
if command -v help2man >/dev/null; then
  grep -qF "$build/man/ovira-atdb.1" <<<"$message" || fail "the message does not name the man page: $message"
fi
cmake --install "$build" --prefix "$prefix" --component doc >/dev/null || fail "the doc component alone"
test -f "$prefix/share/doc/ovira/README.md" || fail "the doc component installed no guide"
echo "an install from an unbuilt tree stops before copying and names what to build"
