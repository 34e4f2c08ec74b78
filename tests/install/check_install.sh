#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, then builds and runs a CMake
# consumer (find_package) and a C consumer (pkg-config) against it.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libovira_final_recompute.so.1' | head -n 1)")
test -L "$libdir/libovira_final_recompute.so"
test -e "$libdir/libovira_local_zone.so.1"
test -f "$prefix/include/ovira/final_recompute.h"

cmake -S "$source_dir/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer" | grep -qx 'ovira_final_zero_thickness_fixed_state_bridge_v06481231'

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Wpedantic -Werror -o "$work/c_consumer" "$source_dir/consumer.c" \
   $(pkg-config --cflags --libs ovira_final_recompute) -Wl,-rpath,"$libdir"
"$work/c_consumer" | grep -qx '60481231'
echo "installed tree usable from CMake and pkg-config"
