#!/usr/bin/env bash
# Checks the Debian packages in DIR as a distribution would see them:
#   - the stand-in solver sits only in its own package, in a private
#     directory, and that package provides and conflicts with the solver's;
#   - unpacked into a scratch root without the stand-in, the installed tool
#     and Python host say that no solver library was found and run nothing;
#   - with the stand-in, the installed tool runs the installed example and
#     both report the stand-in they loaded, from the scratch root;
#   - the library package renews the loader's cache by trigger, without
#     maintainer scripts; the Python package recommends what its grid runner
#     needs;
#   - lintian finds no error (its warnings are printed).
set -euo pipefail
dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check-packages: $*" >&2
  exit 1
}
unset LD_LIBRARY_PATH OVIRA_FINAL_RECOMPUTE_LIBRARY PYTHONPATH
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
solver=libovira_local_zone.so.1
standin_deb=$(ls "$dir"/ovira-local-zone-standin_*.deb)
debs=("$dir"/*.deb)
((${#debs[@]} == 6)) || fail "expected 6 packages, found ${#debs[@]}"

# The solver's public name appears in no package; the stand-in only in its
# own package's private directory.
for deb in "${debs[@]}"; do
  contents=$(dpkg-deb -c "$deb")
  if grep -E "/usr/lib/($multiarch/)?libovira_local_zone\.so" <<<"$contents" >/dev/null; then
    fail "$(basename "$deb") installs the solver library under its public name"
  fi
  if [[ $deb != "$standin_deb" ]] && grep -F "$solver" <<<"$contents" >/dev/null; then
    fail "$(basename "$deb") carries a solver library"
  fi
done
grep -q "/usr/lib/$multiarch/ovira/standin/$solver" <<<"$(dpkg-deb -c "$standin_deb")" ||
  fail "stand-in not in its private directory"
test "$(dpkg-deb -f "$standin_deb" Provides)" = libovira-local-zone1 || fail "stand-in Provides"
test "$(dpkg-deb -f "$standin_deb" Conflicts)" = libovira-local-zone1 || fail "stand-in Conflicts"
dpkg-deb -f "$dir"/libovira-final-recompute1_*.deb Depends | grep -q 'libovira-local-zone1' || fail "library without its solver dependency"
# The loader's cache is renewed by the ldconfig trigger, not by maintainer scripts.
dpkg-deb -e "$dir"/libovira-final-recompute1_*.deb "$work/control"
test ! -e "$work/control/postinst" && test ! -e "$work/control/postrm" || fail "library package with maintainer scripts"
grep -qx 'activate-noawait ldconfig' "$work/control/triggers" || fail "library package without the ldconfig trigger"
recommends=$(dpkg-deb -f "$dir"/python3-ovira-bridge_*.deb Recommends)
for package in python3-numpy python3-pandas python3-xarray python3-h5netcdf; do
  grep -qw "$package" <<<"$recommends" || fail "Python package does not recommend $package: $recommends"
done

root="$work/root"
for deb in "${debs[@]}"; do
  [[ $deb == "$standin_deb" ]] || dpkg-deb -x "$deb" "$root"
done
tool="$root/usr/bin/ovira-atdb"
site="$root/usr/lib/python3/dist-packages"
examples="$root/usr/share/ovira/examples"

# Without the stand-in: no solver, said at once, nothing run.
cd "$work"
if "$tool" --version >"$work/out.txt" 2>"$work/err.txt"; then
  fail "the tool ran without a solver library: $(cat "$work/out.txt")"
fi
grep -q "$solver" "$work/err.txt" || fail "the tool did not say that $solver is missing: $(cat "$work/err.txt")"
test ! -s "$work/out.txt" || fail "the tool printed without a solver library"
if PYTHONPATH="$site" /usr/bin/python3 -m ovira_bridge >"$work/out.txt" 2>"$work/err.txt"; then
  fail "the Python host loaded without a solver library: $(cat "$work/out.txt")"
fi
grep -q "no solver library $solver found" "$work/err.txt" || fail "Python host: $(cat "$work/err.txt")"

# With the stand-in: the installed tool on the installed example.
dpkg-deb -x "$standin_deb" "$root"
standin_file=$(readlink -f "$root/usr/lib/$multiarch/ovira/standin/$solver")
"$tool" --version >"$work/version.txt" || fail "installed tool: --version"
grep -qx "solver_library = $standin_file (bundled stand-in)" "$work/version.txt" ||
  fail "installed tool: $(cat "$work/version.txt")"
"$tool" run --params "$examples/params.json" >"$work/run.txt" || fail "installed tool: run"
grep -q "^database  *$examples/atdb.fits\$" "$work/run.txt" || fail "installed tool ran another database"
grep -q '^status  *0$' "$work/run.txt" || fail "installed tool: status"
PYTHONPATH="$site" /usr/bin/python3 -m ovira_bridge >"$work/python.txt" || fail "installed Python host"
grep -qx "solver_library = $standin_file (bundled stand-in)" "$work/python.txt" ||
  fail "installed Python host: $(cat "$work/python.txt")"
PYTHONPATH="$site" /usr/bin/python3 "$examples/temperature_grid.py" >"$work/grid.txt" || fail "installed Python example"
PYTHONPATH="$site" /usr/bin/python3 -m pip show ovira-bridge >"$work/pip.txt" 2>&1 || fail "pip: $(cat "$work/pip.txt")"
grep -qx "Location: $site" "$work/pip.txt" || fail "pip sees another package: $(cat "$work/pip.txt")"

# lintian: errors fail, warnings are listed.
lintian --allow-root "$dir"/*.deb "$dir"/*.ddeb >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
if grep -q '^E: ' "$work/lintian.txt"; then
  fail "lintian reports errors"
fi
echo "packages usable: $(basename -a "${debs[@]}" | tr '\n' ' ')"
