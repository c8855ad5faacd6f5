# The steps shared by the runs of the installed launcher against simulated controllers (the road and
# the fleet): the install step and the private namespace around the run, the launcher, the hub's API
# and the logs shown when a step fails. Sourced after namespace_setup.sh; the caller sets build and
# source, and admin_password for login.

local_user='[nrckccm_hbtkuqmqvh]' # the hub's own user for callers on this host
update_template=fd54a96c-cabc-42e3-aee3-374a2d009dba
compliance_template=2459fb9b-1bd2-4ef1-ad84-87e4ab97da40
nic_device=a1d4e2f0-0000-4000-8000-000000000001 # the simulated network adapter's device
base=https://localhost:63002
work=""
prefix=""
launcher_pid=""
sims=() # simulator processes, stopped with the launcher
token=""
poll_seconds=0.25
job_polls=4800 # final_job's polls when none are given

ca() { echo "$prefix/data/ca.crt"; }
json() { python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }
api() { # api <method> <path> [curl args...]: the answer's body
  local method=$1 path=$2
  shift 2
  curl -sS --cacert "$(ca)" -X "$method" -H "Authorization: Bearer $token" "$@" "$base$path"
}
final_job() { # final_job <id> [polls]: the job's JSON once it left PENDING and RUNNING
  local answer state i polls=${2:-$job_polls}
  for ((i = 0; i < polls; i++)); do
    answer=$(api GET "/brantis/v1/jobs/$1")
    state=$(json 'd.get("state","")' <<<"$answer" 2>/dev/null)
    [[ "$state" != PENDING && "$state" != RUNNING && -n "$state" ]] && break
    sleep "$poll_seconds"
  done
  echo "$answer"
}

hub_pid() {
  local entry pid parent
  local -A copies=()
  for entry in /proc/[0-9]*; do
    # The hub's watcher of its children is a copy of the hub under a name of its own.
    [[ $(readlink "$entry/exe" 2>/dev/null) == "$prefix/ostrel-server" &&
      $(cat "$entry/comm" 2>/dev/null) != child-watcher ]] && copies[${entry#/proc/}]=1
  done
  # A child the hub has forked for a run, before it becomes the program it runs, is a copy too.
  for pid in "${!copies[@]}"; do
    parent=$(awk '/^PPid:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
    [[ -n $parent && -z ${copies[$parent]:-} ]] && echo "$pid"
  done
}
hub_log() { find "$work/state/programdata" -name 'ostrel.log' 2>/dev/null | head -n 1; }

log_tails() {
  local log
  echo "---- launcher output (baseline and Pendrall write here)"
  tail -n 60 "$work/launch.log" 2>/dev/null
  log=$(hub_log)
  echo "---- hub log ${log:-(none)}"
  [[ -n "$log" ]] && tail -n 80 "$log"
  for log in $(find "$work/state/programdata" \( -name 'baseline*.log' -o -name 'pendrall*.log' \) 2>/dev/null); do
    echo "---- $log"
    tail -n 40 "$log"
  done
  for log in "$work"/sim*.log; do
    [[ -f "$log" ]] || continue
    echo "---- simulator $log"
    tail -n 20 "$log"
  done
}
ok() { echo "ok: $*"; }
# fail_run <what>: the failed step and the logs' tails; ends the run inside the namespace.
fail_run() {
  echo "FAILED: $*"
  log_tails
  echo "failures=1" >"$work/inside.result"
  exit 0
}

# What the launcher gets beyond the environment scripts/run leaves it: a quicker task-queue poll.
launch_env() {
  echo "TASKQUEUE_POLL_INTERVAL_SECONDS=1"
}

# The launcher scripts/run starts, as it starts it; its output is appended to launch.log.
launch() {
  local i mark
  touch "$work/launch.log"
  mark=$(grep -c "Press Ctrl-C" "$work/launch.log")
  # shellcheck disable=SC2046
  env $(launch_env) "$prefix/bin/ostrel-launch" --state "$work/state" >>"$work/launch.log" 2>&1 &
  launcher_pid=$!
  for ((i = 0; i < 1800; i++)); do
    (($(grep -c "Press Ctrl-C" "$work/launch.log") > ${mark:-0})) && return 0
    kill -0 "$launcher_pid" 2>/dev/null || fail_run "the launcher starts every service"
    sleep 0.1
  done
  fail_run "the launcher starts every service"
}

login() {
  local answer
  answer=$(curl -sS --cacert "$(ca)" -u "root:$admin_password" -X POST \
    "$base/brantis/v1beta1/auth/login")
  token=$(json 'd["access_token"]' <<<"$answer" 2>/dev/null)
  [[ -n "$token" ]] || fail_run "root logs in through PAM: $answer"
}

stop_all() {
  if [[ -n "$launcher_pid" ]]; then
    kill -INT -- "-$launcher_pid" 2>/dev/null
    wait "$launcher_pid" 2>/dev/null
    launcher_pid=""
  fi
  local pid
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${sims[@]}"; do wait "$pid" 2>/dev/null; done
  sims=()
}

# ---- outside the namespace

# install_tree: a work folder with the tree scripts/install lays down from the build in
# $work/tree; ends the script when the install fails.
install_tree() {
  work=$(mktemp -d)
  if ! "$source/scripts/install" "$work/tree" "$build" >"$work/install.log" 2>&1; then
    echo "FAILED: scripts/install"
    cat "$work/install.log"
    finish_run 1
  fi
}
# in_namespace <script> [arguments...]: the script run again inside a private network and mount
# namespace, with a /tmp of its own, as
# `<script> <build> <source> --inside <work> <tree> [arguments...]`; true when its run wrote
# failures=0.
in_namespace() {
  local script=$1
  shift
  unshare -rnm bash "$source/testing/installed/private_tmp.sh" "$work" "$source" "$build" -- \
    bash "$script" "$build" "$source" --inside "$work" "$work/tree" "$@"
  [[ "$(sed -n 's/^failures=//p' "$work/inside.result" 2>/dev/null)" == 0 ]]
}
finish_run() { # finish_run <exit code>: the work folder removed (kept with OSTREL_KEEP_TEST_WORK)
  if [[ -n "${OSTREL_KEEP_TEST_WORK:-}" ]]; then echo "kept $work"; else rm -rf "$work"; fi
  exit "$1"
}
