#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and uses it as a user would:
# the installed tool and the Python host on the installed example, a CMake
# consumer (find_package), a C host built with pkg-config and an rpath as
# the guide builds it, the man page, the bash completion, and the install
# components alone.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() {
  echo "check_install: $*" >&2
  exit 1
}

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libovira_final_recompute.so.1' | head -n 1)")
examples="$prefix/share/ovira/examples"
standindir="$libdir/ovira/standin"
test -L "$libdir/libovira_final_recompute.so"
test -e "$standindir/libovira_local_zone.so.1"
# The stand-in never under the solver's public name.
test -z "$(find "$prefix" -name 'libovira_local_zone*' -not -path "$standindir/*")" ||
  fail "a solver library outside the stand-in's directory"
test -f "$prefix/include/ovira/final_recompute.h"
test -f "$examples/atdb.fits" && test -f "$examples/params.json"
test -f "$prefix/share/doc/ovira/README.md"

# The tool from a directory outside both trees: it finds its library by its
# rpath and the database beside the installed parameters file or, with no
# parameters key nor neighbour, under ../share/ovira/examples.
cd "$work"
info=$("$prefix/bin/ovira-atdb" info) || fail "installed tool: info"
grep -qx 'abi_version = 60481231' <<<"$info" || fail "installed tool: info says $info"
grep -qx "solver_library = $(readlink -f "$standindir/libovira_local_zone.so.1") (bundled stand-in)" <<<"$info" ||
  fail "installed tool: info says $info"
"$prefix/bin/ovira-atdb" run --params "$examples/params.json" >"$work/run.txt" || fail "installed tool: run"
grep -q "^database  *$examples/atdb.fits\$" "$work/run.txt" || fail "installed tool ran another database"
grep -q '^status  *0$' "$work/run.txt" || fail "installed tool: status"
echo '{"physical_abundances": [1.0]}' >"$work/elsewhere.json"
"$prefix/bin/ovira-atdb" lower --params "$work/elsewhere.json" >"$work/lower.txt" || fail "installed tool: lower"
grep -q "^database  *$examples/atdb.fits\$" "$work/lower.txt" || fail "installed tool did not fall back to the example"

# The installed Python package: library and example found relative to it.
# shellcheck disable=SC2016
PYTHONPATH="$prefix/lib/python3/dist-packages" OVIRA_FINAL_RECOMPUTE_LIBRARY= /usr/bin/python3 -c '
import os, sys, ovira_bridge
prefix = os.path.realpath(sys.argv[1])
assert ovira_bridge.__file__.startswith(prefix), ovira_bridge.__file__
assert os.path.isfile(os.path.join(os.path.dirname(ovira_bridge.__file__), "py.typed")), "no py.typed"
bridge = ovira_bridge.default_bridge()
assert os.path.realpath(bridge.library_path).startswith(prefix), bridge.library_path
assert ovira_bridge.example_database().startswith(prefix), ovira_bridge.example_database()
assert bridge.standin and bridge.solver_library.startswith(prefix), bridge.solver_library
' "$prefix" || fail "installed Python package"
# pip sees it and removes exactly its files.
site="$prefix/lib/python3/dist-packages"
show=$(PYTHONPATH="$site" /usr/bin/python3 -m pip show ovira-bridge) || fail "pip show"
grep -qx "Location: $site" <<<"$show" || fail "pip show: $show"
PYTHONPATH="$prefix/lib/python3/dist-packages" OVIRA_FINAL_RECOMPUTE_LIBRARY= \
  /usr/bin/python3 "$examples/temperature_grid.py" >"$work/grid.txt" || fail "installed Python example"
test "$(grep -cE '^ +[0-9.e+]+( +[-0-9.e+]+){5}$' "$work/grid.txt")" -eq 7 || fail "Python example table"

# CMake consumers (find_package): one of the C++ target, one C++17 host of
# the C target; the targets name the stand-in's directory to the linker, so
# the links do not warn. Then a C host (pkg-config + rpath, the guide's
# commands) that runs the installed example. With only the stand-in
# installed, a host names its directory to the loader.
cmake -S "$source_dir/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >"$work/consumer-build.txt" 2>&1 || fail "CMake consumers: $(cat "$work/consumer-build.txt")"
! grep -i 'warning' "$work/consumer-build.txt" || fail "CMake consumers link with warnings"
for consumer in consumer c_api_consumer; do
  test "$(LD_LIBRARY_PATH="$standindir" "$work/consumer/$consumer")" = ovira_final_zero_thickness_fixed_state_bridge_v06481231 ||
    fail "CMake consumer $consumer"
done
export PKG_CONFIG_PATH="$libdir/pkgconfig"
test "$(pkg-config --variable=standindir ovira_final_recompute)" -ef "$standindir" || fail "pkg-config standindir"
test -f "$examples/consumer.c" || fail "the complete C host is not installed with the examples"
cp "$examples/consumer.c" "$work/my_host.c"
(
  cd "$work"
  # shellcheck disable=SC2046
  cc -std=c11 -o my_host my_host.c $(pkg-config --cflags --libs ovira_final_recompute) -lm \
    -Wl,-rpath,"$(pkg-config --variable=libdir ovira_final_recompute)" \
    -Wl,-rpath-link,"$(pkg-config --variable=standindir ovira_final_recompute)"
) || fail "the guide's C host does not build"
LD_LIBRARY_PATH="$(pkg-config --variable=standindir ovira_final_recompute)" \
  "$work/my_host" "$examples/atdb.fits" >"$work/c_host.txt" || fail "C host: $(cat "$work/c_host.txt")"
grep -qx 'populations 74' "$work/c_host.txt" || fail "C host populations"

# The man page, when help2man was there at build time, and the completion.
if [[ -f "$build_dir/man/ovira-atdb.1" ]]; then
  grep -q '^\.SH COMMANDS' "$prefix/share/man/man1/ovira-atdb.1" || fail "man page without the COMMANDS section"
  grep -q '^\.SS run' "$prefix/share/man/man1/ovira-atdb.1" || fail "man page without the run command"
  grep -q '^\.SH EXAMPLES' "$prefix/share/man/man1/ovira-atdb.1" || fail "man page without EXAMPLES"
  grep -q '^\.B OVIRA_THREADS' "$prefix/share/man/man1/ovira-atdb.1" || fail "man page without OVIRA_THREADS"
  grep -q -- '--layout {fixed,varlen}' "$prefix/share/man/man1/ovira-atdb.1" || fail "man page: --layout choices"
  ! grep -q 'Subcommands:' "$prefix/share/man/man1/ovira-atdb.1" || fail "man page runs the command list together"
fi
completion=$(find "$prefix" -path '*completions/ovira-atdb')
if [[ -f /usr/share/bash-completion/bash_completion ]]; then
  PATH="$prefix/bin:$PATH" bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    COMP_WORDS=(ovira-atdb ""); COMP_CWORD=1; COMP_LINE="ovira-atdb "; COMP_POINT=${#COMP_LINE}
    _ovira_atdb ovira-atdb "" ovira-atdb
    printf "%s\n" "${COMPREPLY[@]}"
    COMP_WORDS=(ovira-atdb run --t); COMP_CWORD=2; COMP_LINE="ovira-atdb run --t"; COMP_POINT=${#COMP_LINE}
    _ovira_atdb ovira-atdb --t run
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" >"$work/completion.txt"
  grep -qx lower "$work/completion.txt" && grep -qx run "$work/completion.txt" &&
    grep -qx -- --temperature "$work/completion.txt" || fail "bash completion: $(cat "$work/completion.txt")"
fi
# Each component installs alone, and the stand-in only with its own.
for component in runtime dev tool python standin doc; do
  cmake --install "$build_dir" --prefix "$work/$component" --component "$component" >/dev/null
  solver=$(find "$work/$component" -name 'libovira_local_zone*')
  if [[ $component == standin ]]; then
    test -n "$solver" || fail "component standin without the stand-in"
  else
    test -z "$solver" || fail "component $component installs $solver"
  fi
done
test -f "$work/runtime/lib/libovira_final_recompute.so.1" && test ! -e "$work/runtime/lib/libovira_final_recompute.so" ||
  fail "component runtime"
test -f "$work/tool/bin/ovira-atdb" && test -f "$work/python/lib/python3/dist-packages/ovira_bridge/__init__.py" ||
  fail "components tool, python"

# pip uninstall removes the prefix's Python package and nothing else.
PYTHONPATH="$site" /usr/bin/python3 -m pip uninstall -y --break-system-packages ovira-bridge >/dev/null || fail "pip uninstall"
test ! -e "$site/ovira_bridge" && test -z "$(ls -A "$site")" || fail "pip uninstall left $(ls -A "$site")"
test -f "$examples/atdb.fits" || fail "pip uninstall removed the example"
echo "installed tree usable: tool, Python host, CMake and pkg-config consumers, components"
