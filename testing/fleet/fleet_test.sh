#!/usr/bin/env bash
# A fleet of 20 simulated controllers on the installed tree, in a private network namespace: all
# onboarded in one request (a signed system.tar raises the batch size and the server limit, as an
# operator of a fleet would), analysed in one request and updated by ostrel from one input file, then the checks of the single-server road on every controller and job: no
# install set, task or session left, the new version installed, every job ended COMPLETE, every
# server's analysis and update reports OK, one compliance job per server, and the store intact.
#
# Usage: fleet_test.sh <build dir> <source dir>
set -uo pipefail

build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
. "$source/testing/installed/namespace_setup.sh"
. "$source/testing/installed/installed_lib.sh"
. "$source/testing/fleet/fleet_lib.sh"
# An identity of its own, never made at the same moment as another installed test's.
export OSTREL_SIGNING_IDENTITY="$build/signing-identity-fleet"
count=20

inside() {
  set -m # the launcher in its own process group
  trap stop_all EXIT
  ip link set lo up || fail_run "loopback up in the private namespace"
  write_pam_matrix "$work/pam" "$admin_password"
  prepare_mockup "$source" "$work/mockup"
  start_fleet "$((count + 5))" || fail_run "one simulator serves $((count + 5)) controllers"
  ok "one simulator process serves $((count + 5)) controllers on 127.0.1.1-$(fleet_address "$((count + 5))")"
  write_system_tar "$((count + 5))"
  launch
  login
  upload_bundle
  ok "bundle $bundle uploaded and listed"

  local job answer
  answer=$(onboard_request 1 "$count")
  job=$(json 'd["jobId"]' <<<"$answer" 2>/dev/null)
  [[ -n "$job" ]] || fail_run "onboarding $count controllers in one request starts a job: $answer"
  answer=$(final_job "$job")
  [[ $(json 'd["state"]' <<<"$answer" 2>/dev/null) == COMPLETE ]] ||
    fail_run "the onboarding job ends COMPLETE: $answer"
  local servers
  mapfile -t servers < <(server_ids)
  [[ ${#servers[@]} -eq $count ]] || fail_run "$count servers are listed: ${servers[*]}"
  local server bad=""
  for server in "${servers[@]}"; do
    [[ $(api GET "/brantis/v1/servers/$server" | json 'len(d.get("firmwareInventory") or [])' \
      2>/dev/null) -gt 0 ]] || bad+=" $server"
  done
  [[ -z "$bad" ]] || fail_run "every server has an inventory (none on:$bad)"
  ok "onboarding job $job COMPLETE; $count servers listed, each with an inventory"

  job=$(analyse "$bundle" "${servers[@]}")
  [[ -n "$job" ]] || fail_run "the analysis of $count servers starts a job"
  answer=$(final_job "$job")
  [[ $(json 'd["state"]' <<<"$answer" 2>/dev/null) == COMPLETE ]] ||
    fail_run "the analysis job ends COMPLETE: $answer"
  for server in "${servers[@]}"; do
    [[ $(api GET "/brantis/v1/servers/$server" |
      json '(d.get("lastAnalysisOperation") or {}).get("status","")' 2>/dev/null) == OK ]] ||
      bad+=" $server"
  done
  [[ -z "$bad" ]] || fail_run "every server holds an analysis report with status OK (not:$bad)"
  ok "analysis job $job COMPLETE; every server holds an analysis report with status OK"

  ostrel_input "$work/targets.txt" "$work/reports" 1 "$count"
  local code
  OSTREL_HOME="$prefix" "$prefix/ostrel" --inputfile "$work/targets.txt" >"$work/ostrel.out" \
    2>"$work/ostrel.err"
  code=$?
  if [[ $code -ne 0 ]]; then
    tail -n 40 "$work/ostrel.out" "$work/ostrel.err"
    fail_run "ostrel updating $count controllers from one input file exits 0 (it exited $code)"
  fi
  local report file
  for report in OSTREL_Installed_Report_ OSTREL_Deploy_preview_Report_; do
    [[ -n $(find "$work/reports" -name "$report*.json") && -n $(find "$work/reports" -name "$report*.xml") ]] ||
      fail_run "ostrel wrote the $report JSON and XML files: $(ls "$work/reports")"
    for file in "$work/reports/$report"*.json; do
      python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$file" || fail_run "$file parses"
    done
  done
  ok "ostrel exited 0 for $count controllers and wrote the installed and deploy-preview reports"

  local states
  states=$(wait_compliance "$count")
  [[ "$states" == "$(printf 'COMPLETE%.0s,' $(seq "$count") | sed 's/,$//')" ]] ||
    fail_run "one compliance job per server ends COMPLETE (states: $states)"
  for server in "${servers[@]}"; do
    [[ $(api GET "/brantis/v1/servers/$server" |
      json '(d.get("lastFirmwareUpdate") or {}).get("status","")' 2>/dev/null) == OK ]] ||
      bad+=" $server"
  done
  [[ -z "$bad" ]] || fail_run "every server's update report reads OK (not:$bad)"
  ok "$count compliance jobs COMPLETE and every server's update report reads OK"

  local n left
  for ((n = 1; n <= count; n++)); do
    left=$(controller_clean "$(fleet_address "$n")")
    [[ -z "$left" ]] || bad+=" $(fleet_address "$n"): $left;"
  done
  [[ -z "$bad" ]] || fail_run "every controller holds 22.40.1000 and no install set, task or session:$bad"
  ok "all $count controllers hold 22.40.1000 and no install set, task or session"

  local summary
  summary=$(all_jobs | python3 -c '
import collections, json, sys
jobs = json.load(sys.stdin)
print(" ".join(f"{k}={v}" for k, v in sorted(collections.Counter(j["state"] for j in jobs).items())))')
  [[ "$summary" =~ ^COMPLETE=[0-9]+$ ]] || fail_run "every job ended COMPLETE ($summary)"
  ok "every job ended COMPLETE ($summary)"
  [[ $(sqlite3 "$prefix/data/ostrel.db" "PRAGMA integrity_check") == ok ]] ||
    fail_run "the database passes its integrity check"
  ok "the database passes its integrity check"
  new_targets_in_one_run
  echo "failures=0" >"$work/inside.result"
}

# One ostrel run with five controllers the hub has never seen: each target's discovery job runs
# beside the others', and every one of them is registered and updated.
new_targets_in_one_run() {
  local first=$((count + 1)) last=$((count + 5)) code n left bad=""
  ostrel_input "$work/new-targets.txt" "$work/new-reports" "$first" "$last"
  OSTREL_HOME="$prefix" "$prefix/ostrel" --inputfile "$work/new-targets.txt" >"$work/new.out" \
    2>"$work/new.err"
  code=$?
  if [[ $code -ne 0 ]]; then
    tail -n 40 "$work/new.out" "$work/new.err"
    fail_run "one ostrel run registering and updating five new controllers exits 0 (it exited $code)"
  fi
  [[ $(server_ids | wc -l) -eq $last ]] || fail_run "$last servers are listed after the run"
  for ((n = first; n <= last; n++)); do
    left=$(controller_clean "$(fleet_address "$n")")
    [[ -z "$left" ]] || bad+=" $(fleet_address "$n"): $left;"
  done
  [[ -z "$bad" ]] || fail_run "the five new controllers hold 22.40.1000 and nothing left over:$bad"
  ok "one ostrel run registered and updated five new controllers"
}

if [[ "${3:-}" == --inside ]]; then
  work=$4
  prefix=$5
  inside
  exit 0
fi

# ---- outside: the install step, then the fleet in a private network and mount namespace

install_tree
echo "ok: scripts/install laid down $work/tree"
if ! in_namespace "$0"; then
  echo "the fleet run failed"
  finish_run 1
fi
echo "the fleet run passed"
finish_run 0
