#!/usr/bin/env bash
# The hub's resident memory over repeated rounds of a fleet's work, on the installed tree in a
# private network namespace, with the hub's allocator configuration as it is ("new": a small
# thread-cache total, freed pages handed back once a second by its releaser) and as it was ("old":
# freed spans returned to the system on every free, chosen for the run through tcmalloc's own
# TCMALLOC_AGGRESSIVE_DECOMMIT, which the hub leaves to the environment).
#
# <count> simulated controllers (default 100) are onboarded once; FLEET_RSS_ROWS fills the server
# table with copies up to that many rows (default none, the fleet's own). Then the configurations
# take turns (new, old, new, old, ... <pairs> times each, default 2), each restarting the hub on
# that store and running <rounds> rounds (default 5) of: an analysis of every controller in one
# request and a compliance job for each through the jobs API, while FLEET_RSS_CALLERS callers
# (default 8) each ask for 100 pages of the server list, 100 servers a page, going through the
# list's pages in turn. Per round, in MB: the hub's peak resident size (VmHWM, reset at the
# round's start), its resident size when the round's last job and page are done, and 4 s later
# (after the burst; the releaser looks once a second), with the anonymous part of it (RssAnon: the
# heap, stacks; the rest is mostly the program's own mapped code).
#
# Usage: fleet_rss.sh [count] [rounds] [pairs] [build dir (default build/release)]
# Not part of the default test run; a Release build gives the figures that count.
set -uo pipefail

source=$(cd "$(dirname "$0")/../.." && pwd)
if [[ "${3:-}" == --inside ]]; then
  build=$1 count=$6 rounds=$7 pairs=$8
else
  count=${1:-100}
  rounds=${2:-5}
  pairs=${3:-2}
  build=$(cd "${4:-$source/build/release}" && pwd)
fi
callers=${FLEET_RSS_CALLERS:-8}
table_rows=${FLEET_RSS_ROWS:-0}
pages_per_caller=100
settle_seconds=4
. "$source/testing/installed/namespace_setup.sh"
. "$source/testing/installed/installed_lib.sh"
. "$source/testing/fleet/fleet_lib.sh"
export OSTREL_SIGNING_IDENTITY="$build/signing-identity-fleet-rss"
poll_seconds=0.2
config=new

# The hub started with the old per-free decommit when config is old.
launch_env() {
  echo "TASKQUEUE_POLL_INTERVAL_SECONDS=1"
  if [[ $config == old ]]; then echo "TCMALLOC_AGGRESSIVE_DECOMMIT=1"; fi
}

now() { date +%s.%N; }
memory_of() { awk -v key="$1:" '$1 == key {print $2}' "/proc/$2/status"; } # <key> <pid>: kB

# pager: pages of the server list, 100 servers each, through the list's pages in turn on one
# kept-alive connection; prints the number of answers that were not 200.
pager() {
  local urls=() i
  for ((i = 0; i < pages_per_caller; i++)); do
    urls+=(-o /dev/null "$base/brantis/v1/servers?limit=100&offset=$((i * 100 % listed))")
  done
  curl -sS --cacert "$(ca)" -H "Authorization: Bearer $token" -w '%{http_code}\n' "${urls[@]}" |
    grep -vc '^200$'
}

# round <n>: one round of jobs and paging; appends "config n peak end after seconds" (kB, s) to
# $work/rounds.
round() {
  local hub started job ids=() answer id server state bad=0 peak end after anon i pagers=()
  hub=$(hub_pid)
  echo 5 >"/proc/$hub/clear_refs" || fail_run "resetting the hub's peak resident size"
  started=$(now)
  for ((i = 0; i < callers; i++)); do
    pager >"$work/pager.$i" &
    pagers+=($!)
  done
  job=$(analyse "$bundle" "${servers[@]}")
  [[ -n "$job" ]] || fail_run "an analysis of $count servers starts a job"
  for server in "${servers[@]}"; do
    answer=$(api POST /brantis/v1/jobs -H "Content-Type: application/json" \
      -d "{\"jobTemplate\":\"$compliance_template\",\"resourceType\":\"brantis/server\",\"resourceId\":\"$server\",\"jobParams\":{\"bundle_id\":\"$bundle\"}}")
    id=$(json 'd.get("id") or ""' <<<"$answer" 2>/dev/null)
    [[ -n "$id" ]] || fail_run "the jobs API starts a compliance job: ${answer:0:300}"
    ids+=("$id")
  done
  for id in "$job" "${ids[@]}"; do
    state=$(final_job "$id" | json 'd.get("state","")' 2>/dev/null)
    [[ $state == COMPLETE ]] || bad=$((bad + 1))
  done
  wait "${pagers[@]}"
  for ((i = 0; i < callers; i++)); do
    [[ $(cat "$work/pager.$i") == 0 ]] || fail_run "pager $i had answers other than 200"
  done
  peak=$(memory_of VmHWM "$hub")
  end=$(memory_of VmRSS "$hub")
  sleep "$settle_seconds"
  after=$(memory_of VmRSS "$hub")
  anon=$(memory_of RssAnon "$hub")
  ((bad == 0)) || echo "note: $bad of $((${#ids[@]} + 1)) jobs did not end COMPLETE in round $1"
  echo "$config $1 $peak $end $after $(python3 -c "print(round($(now) - $started - $settle_seconds, 1))") $anon" |
    tee -a "$work/rounds" | awk '{printf "%s round %d: peak %.1f MB, at the end %.1f MB, %d s later %.1f MB (%.1f MB of it the heap and other anonymous memory; %.1f s)\n",
      $1, $2, $3 / 1024, $4 / 1024, '"$settle_seconds"', $5 / 1024, $7 / 1024, $6}'
}

inside() {
  set -m
  trap stop_all EXIT
  ip link set lo up || fail_run "loopback up in the private namespace"
  write_pam_matrix "$work/pam" "$admin_password"
  prepare_mockup "$source" "$work/mockup"
  start_fleet "$count" || fail_run "one simulator serves $count controllers"
  write_system_tar "$((count + 5))"
  launch
  login
  upload_bundle
  local answer job
  answer=$(onboard_request 1 "$count")
  job=$(json 'd["jobId"]' <<<"$answer" 2>/dev/null)
  [[ -n "$job" ]] || fail_run "onboarding $count controllers in one request starts a job: $answer"
  [[ $(final_job "$job" 72000 | json 'd["state"]' 2>/dev/null) == COMPLETE ]] ||
    fail_run "the onboarding job ends COMPLETE"
  mapfile -t servers < <(server_ids)
  [[ ${#servers[@]} -eq $count ]] || fail_run "$count servers listed (${#servers[@]})"
  if ((table_rows > count)); then restart_hub copy_servers "$table_rows"; fi
  listed=$((table_rows > count ? table_rows : count))
  echo "fleet: $count controllers onboarded, $listed servers listed; $callers callers ask for" \
    "$pages_per_caller pages each; load average $(cut -d" " -f1-3 /proc/loadavg)"

  local pair n
  : >"$work/rounds"
  for ((pair = 1; pair <= pairs; pair++)); do
    for config in new old; do
      restart_hub true
      if [[ $config == old ]]; then
        tr '\0' '\n' <"/proc/$(hub_pid)/environ" | grep -qx TCMALLOC_AGGRESSIVE_DECOMMIT=1 ||
          fail_run "the old configuration's hub has TCMALLOC_AGGRESSIVE_DECOMMIT=1"
      fi
      echo "$config (turn $pair): idle $(($(memory_of VmRSS "$(hub_pid)") / 1024)) MB after start"
      for ((n = 1; n <= rounds; n++)); do round "$n"; done
    done
  done
  echo "load average at the end: $(cut -d" " -f1-3 /proc/loadavg)"

  python3 - "$work/rounds" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
def mb(kb): return float(kb) / 1024
by = {c: [r for r in rows if r[0] == c] for c in ("new", "old")}
for c, rs in by.items():
    for name, col in (("peak", 2), ("after the burst", 4), ("anonymous after the burst", 6)):
        values = [mb(r[col]) for r in rs]
        print(f"{c}: {name} {min(values):.1f}-{max(values):.1f} MB over {len(values)} rounds, "
              f"mean {statistics.mean(values):.1f}")
new_after = [mb(r[4]) for r in by["new"]]
old_after = [mb(r[4]) for r in by["old"]]
# Flat: every round after the first of a turn within 10% of that turn's second round.
def flat(rs):
    turns, cur = [], []
    for r in rs:
        if r[1] == "1" and cur: turns.append(cur); cur = []
        cur.append(mb(r[4]))
    turns.append(cur)
    return all(max(t[1:]) <= 1.1 * t[1] for t in turns if len(t) > 2)
inside = all(34 <= v <= 46 for v in new_after)
print(f"new after the burst within 34-46 MB in every round: {'MET' if inside else 'MISSED'}")
print(f"new after the burst flat over each turn's rounds (within 10% of its second): "
      f"{'MET' if flat(by['new']) else 'MISSED'}")
ratio = statistics.mean(new_after) / statistics.mean(old_after)
print(f"ratio: new against old after the burst, mean: {ratio:.2f} (goal <= 1) "
      f"{'MET' if ratio <= 1 else 'MISSED'}")
PY
  echo "failures=0" >"$work/inside.result"
}

if [[ "${3:-}" == --inside ]]; then
  work=$4
  prefix=$5
  inside
  exit 0
fi

install_tree
echo "hub memory benchmark: $count controllers, $rounds rounds, $pairs turns of each" \
  "configuration, build $build"
in_namespace "$0" "$count" "$rounds" "$pairs" || finish_run 1
finish_run 0
