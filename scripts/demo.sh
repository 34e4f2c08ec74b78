#!/usr/bin/env bash
# The main job on the bundled example database: what the library says about
# itself, the example lowered into a solver program, and one fixed-state run
# through the C interface. Expects a built tree (make demo builds first).
set -euo pipefail
build=${1:-build}
tool="$(cd "$build" && pwd)/tools/ovira-atdb"
cd "$(dirname "$0")/.."

echo "== ovira-atdb info"
"$tool" info
if [[ ! -f examples/atdb.fits || ! -f examples/params.json ]]; then
  echo "== ovira-atdb example --out examples"
  "$tool" example --out examples
fi
echo
echo "== ovira-atdb describe examples/atdb.fits"
"$tool" describe examples/atdb.fits
echo
echo "== ovira-atdb check examples/atdb.fits --params examples/params.json"
"$tool" check examples/atdb.fits --params examples/params.json
echo
echo "== ovira-atdb lower examples/atdb.fits --params examples/params.json"
"$tool" lower examples/atdb.fits --params examples/params.json
echo
echo "== ovira-atdb run examples/atdb.fits --params examples/params.json"
"$tool" run examples/atdb.fits --params examples/params.json
