#!/usr/bin/env bash
# The solver's console on the installed tree as it runs: the launcher starts the hub, the hub
# starts the solver (here for a bundle's details), and the solver writes its console lines to the
# hub's standard output, which is the launcher's labeller writing into a file. Install-set calculate
# over HTTP (wrk, keep-alive connections) for a small solve (one component, catalogue inline) and a
# large one (the halvo_update_online case, catalogue read from its folder) at 1, 8 and 32 clients,
# in rounds alternating three sides, each started with the environment the hub gave the solver:
# the hub's solver as above; the same binary with its console sent to /dev/null; and the same
# service with logging off. The service has no setting that turns its logging off (its only one,
# ENV_ENABLE_DEBUG_LOG, chooses between DEBUG and INFO), so that side is the build's
# zoltra-ormund-logging-off: the same main and libraries, built alike, whose logger is never
# started, so that no line is made or written, as the in-process HTTP benchmark's reference. Each
# side gets a warm-up run before each timed one, and the side run first changes every round. Every
# figure is printed as a ratio of this run's own requests a second beside its goal (>= 0.9 against
# /dev/null, >= 0.8 against logging off), with the range over the rounds, and the console is
# checked to hold the started line of every request answered (the rest of a solve's lines go to
# its requestor's log file).
#
# Usage: installed_console_bench.sh [build dir (default build/release)] [seconds a run (5)] [rounds (3)]
# Not part of the default test run; needs wrk and a build with OSTREL_BENCH.
set -uo pipefail

source=$(cd "$(dirname "$0")/../.." && pwd)
. "$source/testing/installed/namespace_setup.sh"
. "$source/testing/installed/installed_lib.sh"
if [[ "${3:-}" == --inside ]]; then
  build=$1 work=$4 prefix=$5 seconds=$6 rounds=$7
else
  build=$(cd "${1:-$source/build/release}" && pwd)
  seconds=${2:-5} rounds=${3:-3}
fi
export OSTREL_SIGNING_IDENTITY="$build/signing-identity-console"
admin_password="console-bench-$$-pw"
case_folder="$source/solver/tests/data/solve/halvo_update_online"
solver_url=http://127.0.0.1:5030

logging_off="$build/bin/zoltra-ormund-logging-off"

solver_pid() {
  local entry exe
  for entry in /proc/[0-9]*; do
    exe=$(readlink "$entry/exe" 2>/dev/null)
    [[ $exe == "$prefix/zoltra-ormund" || $exe == "$logging_off" ]] && echo "${entry#/proc/}"
  done | head -n 1
}
wait_healthy() {
  local i
  for ((i = 0; i < 300; i++)); do
    [[ $(curl -s -o /dev/null -w '%{http_code}' "$solver_url/healthz") == 204 ]] && return 0
    sleep 0.1
  done
  return 1
}
stop_solver() {
  local pid i
  pid=$(solver_pid)
  [[ -z "$pid" ]] && return 0
  kill -TERM "$pid" 2>/dev/null
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
}
# The hub starts the solver when a bundle is offered: it asks it for the bundle's details.
start_by_hub() {
  api POST /brantis/v1/firmware-bundles -H "Content-Type: application/json" \
    -d '{"mountLocation":"/tmp/console-bench-bundle"}' >/dev/null
  wait_healthy || fail_run "the hub starts the solver"
}
# The same binary with the environment the hub gave it, its console sent to /dev/null.
start_quiet() {
  (cd / && exec env -i "${solver_env[@]}" setsid "$prefix/zoltra-ormund" >/dev/null 2>&1 &)
  wait_healthy || fail_run "the solver starts with its console sent to /dev/null"
}
# The same service with logging off, with the same environment; it writes no console line.
start_off() {
  (cd / && exec env -i "${solver_env[@]}" setsid "$logging_off" >/dev/null 2>&1 &)
  wait_healthy || fail_run "the solver with logging off starts"
}

# wrk_run <body file> <clients> <seconds>: "<requests a second> <requests> <non-2xx>"
wrk_run() {
  local threads=$(($2 < 4 ? $2 : 4)) out
  out=$(BODY=$1 CREDENTIAL=$credential wrk -t "$threads" -c "$2" -d "${3}s" -s "$work/post.lua" \
    "$solver_url/api/zoltra/installset/calculate" 2>&1)
  python3 - "$out" <<'PY'
import re, sys
out = sys.argv[1]
rps = re.search(r"Requests/sec:\s+([\d.]+)", out)
total = re.search(r"(\d+) requests in", out)
bad = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
print(rps.group(1) if rps else 0, total.group(1) if total else 0, bad.group(1) if bad else 0)
PY
}
started_lines() { grep -c '^ostrel-server: .*HTTP request started' "$work/launch.log"; }

if [[ "${3:-}" == --inside ]]; then
  set -m # the launcher in its own process group, SIGINT not ignored
  ip link set lo up || fail_run "loopback up in the private namespace"
  write_pam_matrix "$work/pam" "$admin_password"
  launch
  login
  mkdir -p /tmp/console-bench-bundle/manifest
  start_by_hub
  pid=$(solver_pid)
  mapfile -d '' solver_env <"/proc/$pid/environ"
  credential=$(cat "$work/state/programdata/OSTREL/service.credential")
  [[ -n "$credential" ]] || fail_run "the service credential is readable"
  cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Ostrel-Service-Credential"] = os.getenv("CREDENTIAL")
local file = io.open(os.getenv("BODY"), "rb")
wrk.body = file:read("*a")
file:close()
LUA
  mkdir -p "$work/large"
  cp "$case_folder/catalogue.json" "$work/large/pkg_details.json"
  python3 - "$case_folder" "$work" <<'PY'
import json, sys
folder, work = sys.argv[1], sys.argv[2]
request = json.load(open(folder + "/request.json"))
catalogue = json.load(open(folder + "/catalogue.json"))
large = dict(request, PkgJsonPath=work + "/large")
json.dump(large, open(work + "/large.json", "w"))
small_catalogue = json.loads(json.dumps(catalogue))
manifest = small_catalogue["Manifests"][0]
manifest["Manifest"] = manifest["Manifest"][:1]
manifest["Prerequisites"] = []
small = dict(request, PackagesInfo=small_catalogue)
json.dump(small, open(work + "/small.json", "w"))
PY
  declare -A console quiet off
  missing=0 failures_seen=0
  for ((round = 0; round < rounds; round++)); do
    # Alternated: the side run first changes every round.
    case $((round % 3)) in
    0) order=(console quiet off) ;;
    1) order=(quiet off console) ;;
    2) order=(off console quiet) ;;
    esac
    for side in "${order[@]}"; do
      stop_solver
      case $side in
      console) start_by_hub ;;
      quiet) start_quiet ;;
      off) start_off ;;
      esac
      for size in small large; do
        for clients in 1 8 32; do
          wrk_run "$work/$size.json" "$clients" 1 >/dev/null # warm-up
          before=$(started_lines)
          read -r rps total bad <<<"$(wrk_run "$work/$size.json" "$clients" "$seconds")"
          ((bad > 0)) && failures_seen=$((failures_seen + bad))
          if [[ $side == console ]]; then
            # The lines of the requests answered are in the file once the solver has ended them.
            sleep 0.5
            lines=$(($(started_lines) - before))
            ((lines < total)) && missing=$((missing + total - lines))
          fi
          key="$size $clients"
          case $side in
          console) console[$key]+="$rps " ;;
          quiet) quiet[$key]+="$rps " ;;
          off) off[$key]+="$rps " ;;
          esac
        done
      done
    done
  done
  stop_solver
  for size in small large; do
    for clients in 1 8 32; do
      key="$size $clients"
      python3 - "$key" "${console[$key]}" "${quiet[$key]}" "${off[$key]}" <<'PY'
import sys
key = sys.argv[1]
console, quiet, off = ([float(x) for x in text.split()] for text in sys.argv[2:5])
def show(name, reference, goal):
    ratios = [c / r if r > 0 else 0 for c, r in zip(console, reference)]
    ratio = sum(console) / sum(reference) if sum(reference) > 0 else 0
    print(f"ratio: {key} clients, console to file vs {name}: {ratio:.2f} (rounds {min(ratios):.2f}-{max(ratios):.2f}; "
          f"{sum(console)/len(console):.0f} vs {sum(reference)/len(reference):.0f} requests/s; goal >= {goal}) "
          f"{'MET' if ratio >= goal else 'MISSED'}")
show("/dev/null", quiet, 0.9)
show("logging off", off, 0.8)
PY
    done
  done
  echo "console lines missing for answered requests: $missing; failed requests: $failures_seen"
  echo "console file: $(wc -l <"$work/launch.log") lines, $(du -h "$work/launch.log" | cut -f1)"
  stop_all
  if ((missing == 0 && failures_seen == 0)); then
    echo "failures=0" >"$work/inside.result"
  else
    echo "failures=1" >"$work/inside.result"
  fi
  exit 0
fi

command -v wrk >/dev/null || {
  echo "SKIPPED: wrk is not installed"
  exit 0
}
[[ -x "$build/bin/zoltra-ormund-logging-off" ]] || {
  echo "SKIPPED: $build has no bin/zoltra-ormund-logging-off (a build with OSTREL_BENCH makes it)"
  exit 0
}
install_tree
in_namespace "$0" "$seconds" "$rounds"
status=$?
finish_run $((status == 0 ? 0 : 1))
