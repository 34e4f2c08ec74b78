#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, and only
# those that are missing. Runs `apt-get update` only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libcfitsio-dev libgtest-dev libgmock-dev libbenchmark-dev libnetcdf-dev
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
# A one-node Slurm for make test-slurm (slurmctld, slurmd, the clients, munge).
if [[ "${OVIRA_WITH_SLURM:-0}" == 1 ]]; then
  packages+=(slurm-wlm munge)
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

# Another apt-get or dpkg (an unattended upgrade, a second terminal) may hold
# the package locks; wait for it rather than fail. apt-get install waits by
# itself (DPkg::Lock::Timeout) but apt-get update does not wait for the lock
# of the package lists, so both are preceded by a wait that says who holds
# a lock.
lock_timeout=${OVIRA_APT_LOCK_TIMEOUT:-600}
lock_files=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock)

# "apt-get (process 123)" for the first holder of a package lock; nothing
# when all are free. Matched by inode: lslocks names the file of another
# user's lock only to root.
lock_holder() {
  local inodes
  inodes=$(stat -c '%i' "${lock_files[@]}" 2>/dev/null | paste -sd ' ') || true
  lslocks --noheadings --raw --output COMMAND,PID,INODE 2>/dev/null |
    awk -v inodes=" $inodes " 'index(inodes, " " $3 " ") { print $1 " (process " $2 ")"; exit }'
}

wait_for_package_locks() {
  local holder waited=0
  while holder=$(lock_holder) && [[ -n $holder ]]; do
    if ((waited >= lock_timeout)); then
      echo "install-deps: $holder still holds the package lock after ${lock_timeout} s; try again when it is done" >&2
      return 1
    fi
    if ((waited % 30 == 0)); then
      echo "waiting for $holder to release the package lock (${waited} s of at most ${lock_timeout} s)"
    fi
    sleep 5
    waited=$((waited + 5))
  done
}

echo "installing missing Debian packages: ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
apt_options=(-q -o "DPkg::Lock::Timeout=$lock_timeout")
wait_for_package_locks
# A lock taken between the wait and the update: wait once more and retry.
$sudo apt-get "${apt_options[@]}" update || { wait_for_package_locks && $sudo apt-get "${apt_options[@]}" update; }
wait_for_package_locks
$sudo apt-get "${apt_options[@]}" install -y --no-install-recommends "${missing[@]}"
