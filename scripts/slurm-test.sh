#!/usr/bin/env bash
# Runs the Slurm recipe of docs/grids.md on a real one-node Slurm and checks
# that its joined result equals one run of the same grid: as submitted, and
# with a failed task recovered by the guide's resubmission.
#
#   scripts/slurm-test.sh [BUILD_DIR]
#
# The cluster lives in a temporary directory and is stopped on exit, also on
# failure: munged with a key of its own (as user munge when run as root),
# slurmctld and `slurmd -N localhost` on two free local ports, without
# cgroups (proctrack/linuxproc, task/none). Run as root, jobs run as root; run
# as another user, every daemon and job runs as that user.
#
# The recipe is every fenced block of docs/grids.md that follows a line
# `<!-- slurm-recipe: FILE -->`. Each block is written to FILE in a fresh
# directory that holds the example database as atdb.fits, its params.json and
# a zones.csv; then `bash submit.sh` runs there with the tool first on PATH,
# and the recipe's result is results.csv once the queue is empty. The
# recovery runs the same in a second directory where a directory takes task
# 3's output path, so that the task fails and the join is left waiting;
# once that is so the directory goes and `bash resubmit.sh` runs. Dependencies
# keep Slurm's default: a job whose dependency fails stays pending.
#
# Any failure (a daemon that does not start, a node that does not become
# idle, a failed job, a job left waiting on a dependency that cannot be met,
# a result that differs) exits 1 with the reason and the daemons' logs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
tool="$build/tools/ovira-atdb"
[[ -x "$tool" ]] || { echo "slurm-test: $tool is not built" >&2; exit 1; }
for command in munged mungekey slurmctld slurmd sbatch squeue sinfo scancel; do
  command -v "$command" >/dev/null || {
    echo "slurm-test: $command is missing (OVIRA_WITH_SLURM=1 bash scripts/install-deps.sh installs it)" >&2
    exit 1
  }
done

# Deadlines of the cases that must stop: the node coming up, the recipe's jobs.
readonly idle_seconds=60 queue_seconds=300

# Nothing of a surrounding job or of the user's defaults reaches the clients.
for variable in $(compgen -e | grep -E '^(SLURM|SBATCH|SALLOC|SRUN|SQUEUE|SINFO|SCONTROL)_' || true); do
  unset "$variable"
done

root=$(mktemp -d "${TMPDIR:-/tmp}/ovira-slurm.XXXXXX")
chmod 0755 "$root" # munged checks every directory on its paths
mkdir -p "$root"/{munge,etc,log,run,ctld-state,slurmd-spool,tmp,work,recovery}
export SLURM_CONF="$root/etc/slurm.conf"
pids=() names=() logs=() # the daemons started here, their names and log files
controller=""             # slurmctld's pid once started

fail() {
  echo "slurm-test: $*" >&2
  exit 1
}

print_jobs() {
  echo "---- jobs" >&2
  scontrol -o show job 2>/dev/null | awk '{
    for (i = 1; i <= NF; ++i) if ($i ~ /^(JobId|ArrayTaskId|JobName|JobState|Reason|ExitCode)=/) printf "%s ", $i
    print ""
  }' >&2 || true
}

# Each daemon's log file, or what it printed when it has none yet (it failed
# before opening it), and the jobs' output.
print_logs() {
  local k log
  for ((k = 0; k < ${#names[@]}; ++k)); do
    log=$root/log/${names[k]}.out
    [[ -s "${logs[k]}" ]] && log=${logs[k]}
    [[ -s "$log" ]] || continue
    echo "---- $log (last 40 lines)" >&2
    tail -n 40 "$log" >&2
  done
  for log in "$root"/work/slurm-*.out "$root"/recovery/slurm-*.out; do
    [[ -s "$log" ]] || continue
    echo "---- $log" >&2
    cat "$log" >&2
  done
}

controller_up() {
  [[ -n "$controller" ]] && kill -0 "$controller" 2>/dev/null
}

queued_jobs() {
  squeue -h -o %A 2>/dev/null | sort -u
}

# On failure prints the jobs and the logs. Cancels what the recipe left
# queued, stops the daemons started here (the last first) and removes the
# directory.
cleanup() {
  local status=$? pid k s
  trap - EXIT INT TERM
  if ((status != 0)) && controller_up; then print_jobs; fi
  if controller_up && [[ -n "$(queued_jobs)" ]]; then
    scancel $(queued_jobs) 2>/dev/null || true
    for ((k = 0; k < 20 && $(queued_jobs | wc -l) > 0; ++k)); do sleep 0.5; done
  fi
  for ((k = ${#pids[@]} - 1; k >= 0; --k)); do
    pid=${pids[k]}
    kill -TERM "$pid" 2>/dev/null || continue
    for ((s = 0; s < 20; ++s)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  ((status == 0)) || print_logs
  rm -rf "$root"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# start NAME LOG COMMAND...: a daemon in the foreground of a background job,
# writing LOG; fails with its logs when it is gone after a moment.
start() {
  local name=$1
  names+=("$name") logs+=("$2")
  shift 2
  "$@" >"$root/log/$name.out" 2>&1 &
  pids+=("$!")
  sleep 1
  kill -0 "$!" 2>/dev/null || fail "$name did not start: $*"
}

free_ports() {
  /usr/bin/python3 -c '
import socket
sockets = [socket.socket() for _ in range(2)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in sockets))'
}

start_munge() {
  local as_munge=()
  mungekey --create --keyfile="$root/munge/munge.key"
  chmod 0400 "$root/munge/munge.key"
  if [[ $(id -u) -eq 0 ]]; then
    getent passwd munge >/dev/null || fail "there is no user munge (the munge package creates it)"
    chown -R munge:munge "$root/munge"
    as_munge=(setpriv --reuid=munge --regid=munge --clear-groups --)
  fi
  chmod 0755 "$root/munge"
  start munged "$root/munge/munged.log" "${as_munge[@]}" munged --foreground --key-file="$root/munge/munge.key" \
    --socket="$root/munge/munge.socket" --pid-file="$root/munge/munged.pid" \
    --log-file="$root/munge/munged.log" --seed-file="$root/munge/munged.seed"
}

write_slurm_conf() {
  local user ctld_port slurmd_port
  user=$(id -un)
  read -r ctld_port slurmd_port < <(free_ports)
  cat >"$SLURM_CONF" <<EOF
ClusterName=ovira-test
SlurmctldHost=localhost
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$root/munge/munge.socket
StateSaveLocation=$root/ctld-state
SlurmdSpoolDir=$root/slurmd-spool
SlurmctldPidFile=$root/run/slurmctld.pid
SlurmdPidFile=$root/run/slurmd.pid
SlurmctldLogFile=$root/log/slurmctld.log
SlurmdLogFile=$root/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
TmpFS=$root/tmp
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/builtin
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
}

wait_for_idle_node() {
  local state="" k pid
  for ((k = 0; k < idle_seconds * 2; ++k)); do
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null || fail "a daemon stopped while the node came up"; done
    state=$(sinfo -h -N -n localhost -o %T 2>/dev/null || true)
    [[ "$state" == idle ]] && return 0
    sleep 0.5
  done
  fail "node localhost is not idle after ${idle_seconds} s (state: '${state:-no answer}')"
}

# Every block after `<!-- slurm-recipe: FILE -->` in the guide, into FILE.
extract_recipe() {
  local guide=$1 dir=$2
  awk -v dir="$dir" '
    match($0, /^<!-- slurm-recipe: [A-Za-z0-9._-]+ -->$/) {
      name = $3; want = 1; next
    }
    want && /^```/ && !inside { inside = 1; file = dir "/" name; printf "" > file; next }
    inside && /^```/ { inside = 0; want = 0; close(file); count++; next }
    inside { print > file }
    END { if (inside) exit 2; print count + 0 }
  ' "$guide"
}

zones_file() {
  local t n
  echo "temperature_k,density_cm3"
  for t in 4000 8000 1.5e4 3e4 6e4; do
    for n in 10 1e3 1e5 1e7; do echo "$t,$n"; done
  done
}

# The reasons of the pending jobs, one a line.
pending_reasons() {
  squeue -h -t PENDING -o %r 2>/dev/null
}

# Until the queue is empty; a job waiting on a dependency that can never be
# met fails at once.
wait_for_queue() {
  local k
  for ((k = 0; k < queue_seconds * 2; ++k)); do
    [[ -z "$(queued_jobs)" ]] && return 0
    grep -qx DependencyNeverSatisfied <<<"$(pending_reasons)" && fail "a job waits on a dependency that failed"
    sleep 0.5
  done
  squeue >&2 || true
  fail "the recipe's jobs are still queued after ${queue_seconds} s"
}

# Until every job left in the queue waits on a dependency that failed.
wait_for_stuck_jobs() {
  local k
  for ((k = 0; k < queue_seconds * 2; ++k)); do
    [[ -n "$(queued_jobs)" && "$(queued_jobs | wc -l)" == "$(pending_reasons | grep -cx DependencyNeverSatisfied)" ]] &&
      return 0
    [[ -z "$(queued_jobs)" ]] && fail "the queue emptied: no job was left waiting on the failed task"
    sleep 0.5
  done
  squeue >&2 || true
  fail "the jobs after the failed task do not wait on it after ${queue_seconds} s"
}

# The example, a zones file and the recipe's blocks in DIR.
recipe_directory() {
  local work=$1 blocks block
  cp examples/atdb.fits examples/params.json "$work/"
  zones_file >"$work/zones.csv"
  blocks=$(extract_recipe docs/grids.md "$work") || fail "docs/grids.md: a slurm-recipe block is not closed"
  for block in submit.sh resubmit.sh; do
    [[ -f "$work/$block" ]] || fail "docs/grids.md has no slurm-recipe block named $block"
  done
  echo "slurm-test: the recipe's $blocks blocks from docs/grids.md in $work"
}

# run_block DIR FILE: one block of the recipe, as a user runs it there.
run_block() {
  (cd "$1" && PATH="$(dirname "$tool"):$PATH" bash -euo pipefail "$2") || fail "$2 failed"
}

# The results.csv of the recipe in DIR against one run of its zones, and no
# join that refused on the way.
check_results() {
  local work=$1
  [[ -f "$work/results.csv" ]] || fail "the recipe left no results.csv in $work"
  ! grep -l 'cannot join' "$work"/slurm-*.out 2>/dev/null || fail "a join started before its parts were written"
  "$tool" grid "$work/atdb.fits" --params "$work/params.json" --zones "$work/zones.csv" \
    --out "$work/one-run.csv" -q || fail "the single run failed"
  cmp "$work/one-run.csv" "$work/results.csv" || fail "the recipe's results.csv in $work differs from one run"
  echo "slurm-test: results.csv ($(($(wc -l <"$work/zones.csv") - 1)) zones) in $work equals one run"
}

run_recipe() {
  local work=$root/work
  recipe_directory "$work"
  run_block "$work" submit.sh
  wait_for_queue
  check_results "$work"
}

# Task 3 fails (a directory is no output it takes), the join is left
# waiting; with the cause gone the guide's resubmission completes the grid.
run_recovery() {
  local work=$root/recovery
  recipe_directory "$work"
  mkdir "$work/part-3.csv"
  run_block "$work" submit.sh
  wait_for_stuck_jobs
  echo "slurm-test: task 3 failed, the join waits on it: $(pending_reasons | sort -u | tr '\n' ' ')"
  rmdir "$work/part-3.csv"
  run_block "$work" resubmit.sh
  wait_for_queue
  check_results "$work"
}

start_munge
write_slurm_conf
start slurmctld "$root/log/slurmctld.log" slurmctld -D -f "$SLURM_CONF"
controller=${pids[-1]}
start slurmd "$root/log/slurmd.log" slurmd -D -N localhost -f "$SLURM_CONF"
wait_for_idle_node
echo "slurm-test: one-node Slurm up ($(sinfo --version), $(nproc) CPUs) under $root"
run_recipe
run_recovery
