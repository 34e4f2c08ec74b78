#!/usr/bin/env bash
# The main job on the bundled example database.
set -euo pipefail
build=${1:-build}
tool="$build/tools/ovira-atdb"
"$tool" info
