#!/usr/bin/env bash
# How the hub's cost grows with the fleet, on the installed tree in a private network namespace:
# <count> simulated controllers (default 500) served by one simulator process, onboarded in one
# request (onboarding_batch_size and max_onboarded_servers raised in a signed system.tar, as an
# operator of a large fleet would), analysed in one request, 100 of them updated by ostrel from one
# input file with the default update slots, and compliance for the rest through the jobs API. Each
# step is also run for one extra controller alone, and every figure is printed as a ratio of this
# run's own measurements beside its goal. Then the server list and one server's activity listing at
# two table sizes, on rows copied inside the store while the hub is stopped. From 200 controllers
# on, a faults round (fleet_faults.sh) also updates 90 healthy controllers beside 10 bad ones, set
# against 100 healthy ones updated just before it.
#
# Usage: fleet_bench.sh [count] [build dir (default build/release)]
# Not part of the default test run; a Release build gives the figures that count.
set -uo pipefail

source=$(cd "$(dirname "$0")/../.." && pwd)
if [[ "${3:-}" == --inside ]]; then
  build=$1 count=$6
else
  count=${1:-500}
  build=$(cd "${2:-$source/build/release}" && pwd)
fi
updates=$((count < 100 ? count : 100))
. "$source/testing/installed/namespace_setup.sh"
. "$source/testing/installed/installed_lib.sh"
. "$source/testing/fleet/fleet_lib.sh"
. "$source/testing/fleet/fleet_faults.sh"
export OSTREL_SIGNING_IDENTITY="$build/signing-identity-fleet"
poll_seconds=0.05
# The hub's default slots (system.yaml leaves them alone).
onboard_slots=10
analyse_slots=5
update_slots=5

sampler_pid=""

now() { date +%s.%N; }
# waves <one> <jobs> <slots>: the time <jobs> take at <slots> at once when each takes <one>; a
# fleet smaller than the slots still takes one job's time.
waves() { python3 -c "import math, sys; print(float(sys.argv[1]) * max(1.0, int(sys.argv[2]) / int(sys.argv[3])))" "$@"; }
ratio_line() { # ratio_line <name> <measured> <reference> <goal>: prints the ratio and its goal
  python3 - "$@" <<'PY'
import sys
name, measured, reference, goal = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
ratio = measured / reference if reference > 0 else float("inf")
print(f"ratio: {name}: {ratio:.2f} (goal <= {goal:g}; {measured:.5g} against {reference:.5g}) "
      f"{'MET' if ratio <= goal else 'MISSED'}")
PY
}

# timed_job <id>: seconds from now until the job ends COMPLETE (fails the run otherwise).
timed_job() {
  local start answer
  start=$(now)
  answer=$(final_job "$1" 72000)
  [[ $(json 'd["state"]' <<<"$answer" 2>/dev/null) == COMPLETE ]] ||
    fail_run "job $1 ends COMPLETE: ${answer:0:600}"
  python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$start" "$(now)"
}

# Every 0.05 s: the controller-tool processes alive at once, and the most seen; and the step
# (written to $work/step) during which the hub's resident memory was highest.
start_sampler() {
  (
    local most=0 alive entry rss top=0 hub
    hub=$(hub_pid)
    while :; do
      alive=0
      # Only this tree's tool: other runs on the host have processes of the same name.
      for entry in $(pgrep -x morvarest); do
        [[ $(readlink "/proc/$entry/exe" 2>/dev/null) == "$prefix/rest/morvarest/morvarest" ]] &&
          alive=$((alive + 1))
      done
      ((alive > most)) && most=$alive && echo "$most" >"$work/tools.max"
      rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$hub/status" 2>/dev/null)
      if ((${rss:-0} > top)); then
        top=$rss
        echo "$top kB during $(cat "$work/step" 2>/dev/null)" >"$work/rss.max"
      fi
      sleep 0.05
    done
  ) &
  sampler_pid=$!
}
step() { echo "$*" >"$work/step"; }

hub_memory() { grep "^$1:" "/proc/$(hub_pid)/status" | awk '{print $2}'; } # kB

# request_median <n> <path>: the median seconds of n GETs of path on one kept-alive connection.
request_median() {
  local n=$1 path=$2 urls=() i
  for ((i = 0; i < n; i++)); do urls+=(-o /dev/null "$base$path"); done
  curl -sS --cacert "$(ca)" -H "Authorization: Bearer $token" \
    -w '%{http_code} %{time_total}\n' "${urls[@]}" | python3 -c '
import statistics, sys
lines = [l.split() for l in sys.stdin if l.strip()]
bad = [l[0] for l in lines if l[0] != "200"]
if bad: sys.exit("status " + bad[0])
print(statistics.median(float(l[1]) for l in lines[1:]))'
}

db() { sqlite3 -cmd "PRAGMA foreign_keys = ON;" "$prefix/data/ostrel.db" "$@"; }

keep_servers() { # keep_servers <n>: the first n servers stay, with their rows
  db "DELETE FROM servers WHERE id NOT IN (SELECT id FROM servers ORDER BY created_at, id LIMIT $1);"
}
# add_activities <server uri> <total>: activity rows of that server until it holds <total>.
add_activities() {
  python3 - "$prefix/data/ostrel.db" "$1" "$2" <<'PY'
import sqlite3, sys, uuid
db = sqlite3.connect(sys.argv[1])
uri, total = sys.argv[2], int(sys.argv[3])
have = db.execute("SELECT COUNT(*) FROM activities WHERE associated_server_uri = ?", (uri,)).fetchone()[0]
rows = []
for i in range(have, total):
    stamp = f"2026-01-{1 + i % 28:02d}T{i % 24:02d}:{i % 60:02d}:{(i // 60) % 60:02d}.{i % 1000:03d}Z"
    rows.append((str(uuid.uuid4()), "fleet", uri, "Fleet activity", f"row {i}", stamp, stamp,
                 "ServerActivity"))
db.executemany("INSERT INTO activities (id, resource_name, associated_server_uri, title, message, "
               "created_at, updated_at, category) VALUES (?, ?, ?, ?, ?, ?, ?, ?)", rows)
db.commit()
PY
}

inside() {
  set -m
  trap 'kill "$sampler_pid" 2>/dev/null; stop_all' EXIT
  ip link set lo up || fail_run "loopback up in the private namespace"
  write_pam_matrix "$work/pam" "$admin_password"
  prepare_mockup "$source" "$work/mockup"
  local started
  started=$(now)
  start_fleet "$((count + 1))" || fail_run "one simulator serves $((count + 1)) controllers"
  echo "fleet: $((count + 1)) controllers in one simulator process, started in" \
    "$(python3 -c "print(round($(now) - $started, 1))") s"
  write_system_tar "$((count + 5 + faults_bad))"
  launch
  grep -q "Loaded system configuration" "$work/launch.log" "$(hub_log)" 2>/dev/null ||
    echo "note: the hub's log does not say it loaded system.tar"
  login
  sleep 2
  local idle_rss
  idle_rss=$(hub_memory VmRSS)
  start_sampler
  echo "load average before the jobs: $(cut -d" " -f1-3 /proc/loadavg)"
  upload_bundle

  # Onboarding: the extra controller alone, then the fleet in one request.
  step onboarding
  local single all job
  job=$(onboard_request "$((count + 1))" "$((count + 1))" | json 'd["jobId"]' 2>/dev/null)
  single=$(timed_job "$job")
  local answer
  answer=$(onboard_request 1 "$count")
  job=$(json 'd["jobId"]' <<<"$answer" 2>/dev/null)
  [[ -n "$job" ]] || fail_run "onboarding $count controllers in one request starts a job: $answer"
  all=$(timed_job "$job")
  local servers extra
  mapfile -t servers < <(server_ids $(for ((n = 1; n <= count; n++)); do fleet_address "$n"; done))
  extra=$(server_ids "$(fleet_address "$((count + 1))")")
  [[ ${#servers[@]} -eq $count && -n "$extra" ]] || fail_run "$count + 1 servers listed (${#servers[@]})"
  echo "onboarding: one in ${single} s, $count in ${all} s"
  ratio_line "onboarding $count vs one x ($count / $onboard_slots)" "$all" \
    "$(waves "$single" "$count" "$onboard_slots")" 1.3

  step analysis
  job=$(analyse "$bundle" "$extra")
  single=$(timed_job "$job")
  job=$(analyse "$bundle" "${servers[@]}")
  all=$(timed_job "$job")
  echo "analysis: one in ${single} s, $count in ${all} s"
  ratio_line "analysis $count vs one x ($count / $analyse_slots)" "$all" \
    "$(waves "$single" "$count" "$analyse_slots")" 1.3

  # Updates through ostrel, one input file each run; each update starts its compliance job.
  step updates
  local code
  ostrel_input "$work/one.txt" "$work/reports-one" "$((count + 1))" "$((count + 1))"
  started=$(now)
  OSTREL_HOME="$prefix" "$prefix/ostrel" --inputfile "$work/one.txt" >"$work/ostrel-one.out" 2>&1 ||
    { tail -n 20 "$work/ostrel-one.out"; fail_run "ostrel updates one controller"; }
  single=$(python3 -c "print($(now) - $started)")
  ostrel_input "$work/many.txt" "$work/reports-many" 1 "$updates"
  step "updates of $updates through ostrel"
  local updated=()
  mapfile -t updated < <(server_ids $(for ((n = 1; n <= updates; n++)); do fleet_address "$n"; done))
  all_jobs >"$work/many.before.json"
  started=$(now)
  OSTREL_HOME="$prefix" "$prefix/ostrel" --inputfile "$work/many.txt" >"$work/ostrel-many.out" 2>&1
  code=$?
  all=$(python3 -c "print($(now) - $started)")
  if [[ $code -ne 0 ]]; then
    tail -n 30 "$work/ostrel-many.out"
    fail_run "ostrel updates $updates controllers from one input file (exit $code)"
  fi
  echo "updates: one in ${single} s, $updates in ${all} s (ostrel, one input file)"
  # The faults round's mark, for a fleet too small for its own reference: the last update's end.
  all_jobs >"$work/many.jobs.json"
  job_ends "$started" "$work/many.before.json" "$work/many.jobs.json" "${updated[@]}" \
    >"$work/many.ends"
  local updates_last
  updates_last=$(last_update_end "$work/many.ends" "${updated[@]}")
  ratio_line "$updates updates vs one x ($updates / $update_slots)" "$all" \
    "$(waves "$single" "$updates" "$update_slots")" 1.2

  # Compliance on every server the updates did not reach, through the jobs API.
  step compliance
  local states ids=() id refused=""
  started=$(now)
  for server in "${servers[@]:$updates}"; do
    answer=$(api POST /brantis/v1/jobs -H "Content-Type: application/json" \
      -d "{\"jobTemplate\":\"$compliance_template\",\"resourceType\":\"brantis/server\",\"resourceId\":\"$server\",\"jobParams\":{\"bundle_id\":\"$bundle\"}}")
    id=$(json 'd.get("id") or ""' <<<"$answer" 2>/dev/null)
    if [[ -n "$id" ]]; then ids+=("$id"); else refused=$answer; fi
  done
  [[ -z "$refused" ]] || echo "compliance: the jobs API refused one: ${refused:0:300}"
  states=$(wait_compliance "$((${#ids[@]} + updates + 1))")
  echo "compliance: $((${#ids[@]} + updates + 1)) jobs ended in" \
    "$(python3 -c "print(round($(now) - $started, 1))") s (${#ids[@]} started through the API);" \
    "states: $(tr ',' '\n' <<<"$states" | sort | uniq -c | tr -s ' \n' ' ')"

  faults_round "$updates_last"

  kill "$sampler_pid" 2>/dev/null
  wait "$sampler_pid" 2>/dev/null
  local peak tools busy
  peak=$(hub_memory VmHWM)
  tools=$(cat "$work/tools.max" 2>/dev/null || echo 0)
  ratio_line "hub peak RSS vs idle (${peak} kB, ${idle_rss} kB)" "$peak" "$idle_rss" 3
  echo "hub's highest resident memory seen by the 0.05 s sampler: $(cat "$work/rss.max" 2>/dev/null)"
  echo "controller-tool processes alive at once: at most $tools (slots allow" \
    "$((onboard_slots + analyse_slots + update_slots + 5)) across onboarding, analysis, update and compliance;" \
    "$onboard_slots in onboarding alone)"
  busy=$(grep -ciE "database is locked|SQLITE_BUSY" "$(hub_log)")
  echo "SQLite busy errors in the hub's log: $busy (goal 0)"
  [[ $(db "PRAGMA integrity_check") == ok ]] && echo "integrity_check: ok" ||
    echo "integrity_check: FAILED"
  all_jobs >"$work/jobs.json"
  echo "jobs: $(python3 -c '
import collections, json, sys
print(dict(collections.Counter(j["state"] for j in json.load(sys.stdin))))' <"$work/jobs.json")"
  # Any job that did not end well, with what it says, for the logs kept with OSTREL_KEEP_TEST_WORK.
  python3 -c '
import json, sys
for j in json.load(sys.stdin):
    if j.get("state") not in ("COMPLETE",):
        print("job not COMPLETE:", j.get("state"), j.get("id"), j.get("name"), j.get("resourceId"),
              json.dumps(j.get("status")), json.dumps(j.get("errorDetails"))[:600])' <"$work/jobs.json"
  echo "load average at the end of the jobs: $(cut -d" " -f1-3 /proc/loadavg)"

  # Listings at two table sizes, in five rounds of a restart on 50 rows and one on 5,000. A
  # round's figures move with the machine's load (under load the same page of 50 servers took from
  # 100 to 350 us from one round to the next), so each row is the median of its rounds' ratios.
  local filter small large small_filtered large_filtered large_fifty round rounds=()
  filter="/brantis/v1/servers?limit=100&filter=$(python3 -c "import urllib.parse; print(urllib.parse.quote(\"hardware/model eq 'Corvane R440'\"))")"
  for round in 1 2 3 4 5; do
    restart_hub keep_servers 50
    small=$(request_median 40 "/brantis/v1/servers?limit=100") || fail_run "listing 50 servers"
    small_filtered=$(request_median 40 "$filter") || fail_run "filtering 50 servers"
    restart_hub copy_servers 5000
    large=$(request_median 40 "/brantis/v1/servers?limit=100") || fail_run "listing 5,000 servers"
    large_filtered=$(request_median 40 "$filter") || fail_run "filtering 5,000 servers"
    large_fifty=$(request_median 40 "/brantis/v1/servers?limit=50") ||
      fail_run "listing 50 of 5,000 servers"
    echo "list round $round (s): limit=100 $large at 5,000, $small at 50; filtered $large_filtered" \
      "at 5,000, $small_filtered at 50; limit=50 $large_fifty at 5,000"
    rounds+=("$large $small $large_filtered $small_filtered $large_fifty $small")
  done
  # At 50 rows the first two rows' pages hold 50 servers and at 5,000 they hold 100, so they also
  # weigh twice the answer; the same 50 servers a page at both sizes show what the table costs.
  python3 - "${rounds[@]}" <<'PY'
import statistics, sys
rounds = [[float(x) for x in r.split()] for r in sys.argv[1:]]
names = ["GET /brantis/v1/servers?limit=100, 5,000 rows vs 50",
         "filtered server list, 5,000 rows vs 50",
         "GET /brantis/v1/servers?limit=50 against limit=100 at 50 rows (50 servers each), 5,000 rows vs 50"]
for i, name in enumerate(names):
    ratios = [r[2 * i] / r[2 * i + 1] for r in rounds]
    median = statistics.median(ratios)
    print(f"ratio: {name}: {median:.2f} (goal <= 2; median of {len(ratios)} rounds: "
          f"{', '.join(f'{x:.2f}' for x in ratios)}) {'MET' if median <= 2 else 'MISSED'}")
PY

  local uri activities
  uri=$(db "SELECT resource_uri FROM servers ORDER BY created_at LIMIT 1;")
  activities="/brantis/v1/activities?limit=25&filter=$(python3 -c "import urllib.parse,sys; print(urllib.parse.quote(\"associatedServerUri eq '\" + sys.argv[1] + \"'\"))" "$uri")"
  restart_hub add_activities "$uri" 1000
  small=$(request_median 40 "$activities") || fail_run "listing 1,000 activities"
  restart_hub add_activities "$uri" 100000
  large=$(request_median 40 "$activities") || fail_run "listing 100,000 activities"
  ratio_line "one server's activity listing, 100,000 rows vs 1,000" "$large" "$small" 2
  echo "failures=0" >"$work/inside.result"
}

if [[ "${3:-}" == --inside ]]; then
  work=$4
  prefix=$5
  inside
  exit 0
fi

install_tree
echo "fleet benchmark: $count controllers, $updates updates, build $build"
in_namespace "$0" "$count" || finish_run 1
finish_run 0
