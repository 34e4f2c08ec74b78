#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, and only
# those that are missing. Runs `apt-get update` only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libcfitsio-dev libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libxxhash-dev
  python3 python3-pytest python3-astropy python3-numpy fitsverify
  python3-matplotlib python3-setuptools python3-venv python3-pip python3-wheel
  help2man bash-completion lintian file
  python3-pandas python3-xarray python3-h5py python3-dask python3-distributed python3-tqdm
  python3-h5netcdf python3-jsonschema
)
if [[ "${OVIRA_WITH_FUZZ:-0}" == 1 ]]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi
if [[ "${OVIRA_WITH_COVERAGE:-0}" == 1 ]]; then
  packages+=(llvm-14)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg -s "$p" >/dev/null 2>&1 || ! dpkg -s "$p" | grep -q '^Status: install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "installing missing Debian packages: ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
