#!/usr/bin/env bash
# The Python package installed with pip into a venv, offline, the way the
# guide says: its extras are met by Debian's packages (--no-index: pip
# cannot go to the network for a name Debian registers otherwise), pip sees
# it, the example and py.typed ship with it, the library search lists no
# place that cannot exist, and it runs the example and a grid with a results
# file against the library named by OVIRA_FINAL_RECOMPUTE_LIBRARY; pip
# uninstall removes it.
set -euo pipefail
source_dir=$1
library=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check_venv: $*" >&2
  exit 1
}
# A copy, so that the build leaves nothing in the source tree.
cp -rL "$source_dir/python" "$work/python"
cd "$work"
/usr/bin/python3 -m venv --system-site-packages venv
venv/bin/pip install --no-index --no-build-isolation "./python[grid,dask,plot]" >pip.txt 2>&1 || fail "pip install: $(cat pip.txt)"
venv/bin/pip show ovira-bridge >show.txt || fail "pip show"
grep -qx "Version: $version" show.txt && grep -q "^Location: $work/venv/" show.txt || fail "pip show: $(cat show.txt)"
# shellcheck disable=SC2016
OVIRA_FINAL_RECOMPUTE_LIBRARY= venv/bin/python -c '
import os, sys, ovira_bridge as ob
venv = os.path.realpath(sys.argv[1])
example = ob.example_database()
assert os.path.realpath(example).startswith(venv) and os.path.isfile(example), example
assert os.path.isfile(os.path.join(os.path.dirname(ob.__file__), "py.typed")), "no py.typed"
origins = [origin for origin, _ in ob.library_candidates()]
assert origins == ["dynamic loader"], ob.library_candidates()
' "$work/venv" || fail "installed package: example or candidates"
OVIRA_FINAL_RECOMPUTE_LIBRARY="$library" venv/bin/python -c '
import pandas, ovira_bridge as ob
from ovira_bridge.grid import run_grid
abundances = {1: 1.0, 2: 0.1}
result = ob.run(ob.example_database(), temperature_k=2e4, density_cm3=1e4, abundances=abundances)
assert result.status == 0, result.message
zones = pandas.DataFrame({"temperature_k": [1e4, 2e4], "density_cm3": 1e4})
results = run_grid(zones, ob.example_database(), abundances=abundances, workers=1, out="grid.nc", progress=False)
assert list(results.status) == [0, 0], results.message.values
' || fail "run of the example or of a grid"
venv/bin/pip uninstall -y ovira-bridge >/dev/null || fail "pip uninstall"
test -z "$(find venv -path '*ovira_bridge*')" || fail "pip uninstall left $(find venv -path '*ovira_bridge*')"
echo "pip installs, shows and removes ovira-bridge; its example runs"
