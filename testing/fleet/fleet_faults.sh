# The fleet bench's faults round: one ostrel input file of 90 healthy fleet controllers not yet
# updated and 10 bad ones, each served by its own simulator just past the fleet's addresses: 3 down,
# 4 answering every request 5 s late and 3 refusing the password they were onboarded with, against
# an all-healthy round of 100 run just before it. Sourced by fleet_bench.sh, whose variables and
# helpers it uses.

faults_bad=10
# The round's own bound: the analysis limit and a little, since a bad target's analysis may run to
# its limit and ostrel waits for it (the round ends as soon as ostrel is done).
faults_wait_seconds=1900
faults_update_limit_seconds=$((120 * 60)) # the hub's default firmware_update_job_timeout_minutes
faults_analysis_limit_seconds=$((30 * 60)) # and analyze_batch_timeout_minutes
# How often a round asks whether its jobs are done. Job ends are read from the job records, so the
# poll only ends the wait; every poll lists every job, which would load the hub it measures.
round_poll_seconds=5

# job_ends <since> <jobs before> <jobs after> <server ids...>: one line "<job> <server> <template>
# <seconds>" for each job on those servers that is not in <jobs before> and has ended, its end
# (its record's updatedAt) in seconds after <since> (seconds since the epoch).
job_ends() {
  python3 - "$@" <<'PY'
import datetime, json, sys
since, before, after = float(sys.argv[1]), sys.argv[2], sys.argv[3]
wanted = set(sys.argv[4:])
old = {j["id"] for j in json.load(open(before))}
for j in json.load(open(after)):
    server = (j.get("resource") or {}).get("id")
    if server not in wanted or j["id"] in old or j.get("state") in ("PENDING", "RUNNING"):
        continue
    end = datetime.datetime.fromisoformat(j["updatedAt"]).timestamp()
    print(j["id"], server, j.get("jobTemplate"), end - since)
PY
}

# ostrel_round <input file> <output> <bound seconds> <server ids...>: ostrel on the input file,
# waited for until it has exited and no job of the round on those servers is PENDING or RUNNING, or
# until the bound; the round's job ends (job_ends) in <output>.ends, its start in <output>.start.
ostrel_round() {
  local file=$1 out=$2 bound=$3 started ostrel_pid elapsed open code
  shift 3
  all_jobs >"$out.before.json"
  started=$(now)
  echo "$started" >"$out.start"
  OSTREL_HOME="$prefix" "$prefix/ostrel" --inputfile "$file" >"$out.out" 2>&1 &
  ostrel_pid=$!
  while :; do
    sleep "$round_poll_seconds"
    elapsed=$(python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$started" "$(now)")
    # Once ostrel is done no job is started any more.
    if ! kill -0 "$ostrel_pid" 2>/dev/null; then
      all_jobs >"$out.jobs.json"
      open=$(python3 - "$out.before.json" "$out.jobs.json" "$@" <<'PY'
import json, sys
old = {j["id"] for j in json.load(open(sys.argv[1]))}
wanted = set(sys.argv[3:])
print(sum(1 for j in json.load(open(sys.argv[2]))
          if (j.get("resource") or {}).get("id") in wanted and j["id"] not in old
          and j.get("state") in ("PENDING", "RUNNING")))
PY
      )
      [[ "$open" == 0 ]] && break
    fi
    python3 -c "import sys; sys.exit(float(sys.argv[1]) < float(sys.argv[2]))" "$elapsed" "$bound" &&
      break
  done
  if kill -0 "$ostrel_pid" 2>/dev/null; then
    echo "ostrel still running after ${bound} s; stopping it"
    kill "$ostrel_pid" 2>/dev/null
  fi
  wait "$ostrel_pid"
  code=$?
  echo "$code" >"$out.code"
  all_jobs >"$out.jobs.json"
  job_ends "$started" "$out.before.json" "$out.jobs.json" "$@" >"$out.ends"
  echo "ostrel exited $code after $(python3 -c "print(round($(now) - $started, 1))") s"
}

# last_update_end <ends file> <server ids...>: the latest end of an update among those servers,
# when each has one that ended COMPLETE with success; else nothing.
last_update_end() {
  local ends=$1
  shift
  python3 - "$ends" "${ends%.ends}.jobs.json" "$update_template" "$@" <<'PY'
import json, sys
ends_path, jobs_path, template = sys.argv[1:4]
servers = sys.argv[4:]
jobs = {j["id"]: j for j in json.load(open(jobs_path))}
last = {}
for line in open(ends_path):
    job, server, kind, seconds = line.split()
    j = jobs.get(job, {})
    if kind == template and j.get("state") == "COMPLETE" and j.get("resultCode") in (None, "SUCCESS"):
        last[server] = max(last.get(server, 0.0), float(seconds))
if all(s in last for s in servers):
    print(max(last[s] for s in servers))
PY
}

# start_bad <i> [password]: bad controller i (1-based) on its own simulator, sharing the fleet's CA
# and keeping its state dir across restarts; its PID in bad_pid[i].
declare -A bad_pid bad_fd
start_bad() {
  local i=$1 password=${2:-$controller_password} dir="$work/bad/$1" n
  mkdir -p "$dir/state"
  if [[ ! -d "$dir/mockup" ]]; then
    cp -r "$work/mockup" "$dir/mockup"
    # The hub tells servers apart by serial number, so each needs its own.
    python3 - "$dir/mockup/Systems/1/index.json" "$i" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
doc["SerialNumber"] = f"QSIMB{int(sys.argv[2]):05d}"
doc["UUID"] = f"30373237-3132-4d32-3230-bad{int(sys.argv[2]):09d}"
json.dump(doc, open(sys.argv[1], "w"))
PY
  fi
  [[ -p "$dir/commands" ]] || mkfifo "$dir/commands"
  "$build/bin/redfish-sim" --address "$(fleet_address "$((count + 1 + i))")" --port 443 \
    --generation 6 --cert-dir "$work/sim-ca" --state-dir "$dir/state" --mockup "$dir/mockup" \
    --user "admin:$password" --component "nic_22.40.zip=22.40.1000:$nic_device" \
    --commands "$dir/commands" >>"$dir/sim.log" 2>&1 &
  bad_pid[$i]=$!
  sims+=($!)
  # The simulator reads its commands until the file ends, so the FIFO stays open while it runs;
  # read-write, so that opening it waits for no reader.
  exec {n}<>"$dir/commands"
  bad_fd[$i]=$n
  for ((n = 0; n < 300; n++)); do
    [[ $(grep -c "^fingerprint " "$dir/sim.log" 2>/dev/null) -ge ${3:-1} ]] && return 0
    kill -0 "${bad_pid[$i]}" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
stop_bad() {
  kill "${bad_pid[$1]}" 2>/dev/null
  wait "${bad_pid[$1]}" 2>/dev/null
  local fd=${bad_fd[$1]}
  exec {fd}>&-
}

faults_round() { # faults_round <the first round's last update end, in seconds after its start>
  local reference=$1 n
  if ((count < 200)); then
    echo "faults round: skipped, it needs at least 200 fleet controllers ($count here) for 90" \
      "healthy ones the first updates did not reach"
    return
  fi
  step "faults round"
  local i first=$((count + 2)) last=$((count + 1 + faults_bad)) answer job healthy=() bad=()
  local addresses=()
  for ((i = 1; i <= faults_bad; i++)); do
    start_bad "$i" || fail_run "bad controller $i starts: $(tail -n 3 "$work/bad/$i/sim.log")"
  done
  answer=$(onboard_request "$first" "$last")
  job=$(json 'd["jobId"]' <<<"$answer" 2>/dev/null)
  [[ -n "$job" ]] || fail_run "onboarding the $faults_bad bad controllers starts a job: $answer"
  answer=$(final_job "$job" 72000)
  [[ $(json 'd["state"]' <<<"$answer" 2>/dev/null) == COMPLETE ]] ||
    fail_run "onboarding the bad controllers ends COMPLETE: ${answer:0:600}"
  # One address at a time, so bad[k] is bad controller k + 1.
  for ((i = first; i <= last; i++)); do bad+=("$(server_ids "$(fleet_address "$i")")"); done
  [[ $(printf '%s\n' "${bad[@]}" | sed '/^$/d' | wc -l) -eq $faults_bad ]] || fail_run "$faults_bad bad controllers listed (${#bad[@]})"
  answer=$(final_job "$(analyse "$bundle" "${bad[@]}")" 72000)
  [[ $(json 'd["state"]' <<<"$answer" 2>/dev/null) == COMPLETE ]] ||
    echo "note: analysing the bad controllers ended ${answer:0:300}"

  # 3 down, 4 slow, 3 refusing the onboarded password.
  local -A kind
  for i in 1 2 3; do
    stop_bad "$i"
    kind[$i]=down
  done
  for i in 4 5 6 7; do
    echo "delay - * 5000" >&"${bad_fd[$i]}"
    kind[$i]=slow
  done
  for i in 4 5 6 7; do
    for ((n = 0; n < 100; n++)); do
      grep -q "^done delay" "$work/bad/$i/sim.log" && break
      sleep 0.1
    done
    grep -q "^done delay" "$work/bad/$i/sim.log" || fail_run "bad controller $i takes its delay"
  done
  for i in 8 9 10; do
    stop_bad "$i"
    start_bad "$i" "refused-$$-pw" 2 || fail_run "bad controller $i restarts with another password"
    kind[$i]=refusing
  done

  # One input file: the 90 healthy first, then the bad ones, so none waits behind them by order.
  local healthy_first=$((updates + 2)) healthy_last=$((updates + 91)) file="$work/faults.txt"
  ostrel_input "$file" "$work/reports-faults" "$healthy_first" "$healthy_last"
  for ((i = first; i <= last; i++)); do
    printf '[TARGETS]\nHOST=%s\nUID=admin\nPWD=%s\n[END]\n' "$(fleet_address "$i")" \
      "$controller_password" >>"$file"
  done
  addresses=()
  for ((i = healthy_first; i <= healthy_last; i++)); do addresses+=("$(fleet_address "$i")"); done
  mapfile -t healthy < <(server_ids "${addresses[@]}")
  [[ ${#healthy[@]} -eq 90 ]] || fail_run "90 healthy controllers listed (${#healthy[@]})"

  # The all-healthy reference again, just before the round, on 100 controllers no update reached
  # yet: the same store, the same load on the machine and the same end mark (the last update's
  # record) as the round it is set against. ostrel's runs are paced by its 5 s retries of refused
  # jobs, and the first round's time moves with the machine's load, so a reference from early in
  # the run would compare two different machines. A fleet too small for it keeps the first round.
  local ref_first=$((healthy_last + 1)) ref_last=$((healthy_last + 100)) reference_ids=()
  local reference_name="the all-healthy 100 just before"
  if ((ref_last <= count)); then
    ostrel_input "$work/reference.txt" "$work/reports-reference" "$ref_first" "$ref_last"
    addresses=()
    for ((i = ref_first; i <= ref_last; i++)); do addresses+=("$(fleet_address "$i")"); done
    mapfile -t reference_ids < <(server_ids "${addresses[@]}")
    [[ ${#reference_ids[@]} -eq 100 ]] || fail_run "100 reference controllers listed (${#reference_ids[@]})"
    echo "load average before the all-healthy reference: $(cut -d" " -f1-3 /proc/loadavg)"
    echo "faults round, all-healthy reference of 100: $(ostrel_round "$work/reference.txt" \
      "$work/reference" "$faults_wait_seconds" "${reference_ids[@]}")"
    reference=$(last_update_end "$work/reference.ends" "${reference_ids[@]}")
    [[ -n "$reference" ]] || fail_run "every update of the all-healthy reference ends COMPLETE"
    echo "faults round, all-healthy reference: the last of 100 updates ended" \
      "$(python3 -c "print(round($reference, 1))") s after ostrel's start"
  else
    reference_name="the first round's all-healthy 100"
  fi

  echo "load average before the faults round: $(cut -d" " -f1-3 /proc/loadavg)"
  echo "faults round: $(ostrel_round "$file" "$work/faults" "$faults_wait_seconds" "${healthy[@]}" \
    "${bad[@]}"); its last lines:"
  tail -n 5 "$work/faults.out" | sed 's/^/  /'
  for ((i = first; i <= last; i++)); do
    # The target's own lines carry its address in brackets; the summary names every failed one.
    echo "  ostrel on bad $((i - first + 1)): $(grep -F "[$(fleet_address "$i")]" "$work/faults.out" |
      tail -n 1 | cut -c1-200)"
  done

  python3 - "$work/faults.ends" "$work/faults.jobs.json" \
    "$faults_update_limit_seconds $faults_analysis_limit_seconds" \
    "${healthy[*]}" "${bad[*]}" "${kind[1]} ${kind[2]} ${kind[3]} ${kind[4]} ${kind[5]} ${kind[6]} ${kind[7]} ${kind[8]} ${kind[9]} ${kind[10]}" \
    "$update_template" "$work/faults.healthy" <<'PY'
import collections, datetime, json, sys
ends_path, jobs_path = sys.argv[1], sys.argv[2]
update_limit, analysis_limit = (float(x) for x in sys.argv[3].split())
healthy, bad, kinds = sys.argv[4].split(), sys.argv[5].split(), sys.argv[6].split()
update_template, healthy_path = sys.argv[7], sys.argv[8]
jobs = {j["id"]: j for j in json.load(open(jobs_path))}
ended = collections.defaultdict(list)  # server: [(seconds, job)], in the order they ended
for line in open(ends_path):
    job, server, template, seconds = line.split()
    ended[server].append((float(seconds), jobs.get(job, {"id": job, "jobTemplate": template})))
for server_ends in ended.values():
    server_ends.sort(key=lambda end: end[0])
def succeeded(j):
    return j.get("state") == "COMPLETE" and j.get("resultCode") in (None, "SUCCESS")
def update_of(server):
    return next(((t, j) for t, j in ended[server] if j.get("jobTemplate") == update_template), None)
updates = {s: update_of(s) for s in healthy}
done = [s for s in healthy if updates[s] and succeeded(updates[s][1])]
states = collections.Counter(f"{u[1].get('state')}/{u[1].get('resultCode')}" if u else "no update ended"
                             for u in updates.values())
print(f"faults round: healthy {len(healthy)}: {len(done)} updates ended COMPLETE with success; "
      f"{dict(states)}")
# The healthy updates' time for the ratio row, printed after this script.
with open(healthy_path, "w") as out:
    out.write(str(max(updates[s][0] for s in healthy)) if len(done) == len(healthy) else "")
for n, (server, kind) in enumerate(zip(bad, kinds), 1):
    # Its update job if ostrel got that far, else the last job ostrel ran for it.
    last = update_of(server) or (ended[server][-1] if ended[server] else None)
    if last is None:
        print(f"faults round: bad {n} ({kind}): no job of the round ended MISSED")
        continue
    seconds, j = last
    is_update = j.get("jobTemplate") == update_template
    limit = update_limit if is_update else analysis_limit
    # The job's own time, from its record (whole seconds); without both times, the time from
    # ostrel's start bounds it.
    try:
        own = (datetime.datetime.fromisoformat(j["updatedAt"]) -
               datetime.datetime.fromisoformat(j["createdAt"])).total_seconds()
    except (KeyError, TypeError, ValueError):
        own = seconds
    # Ended, and not as a success, inside the job's limit.
    ok = not succeeded(j) and own <= limit
    template = "update" if is_update else "analysis"
    print(f"faults round: bad {n} ({kind}): {template} job {j.get('state')} resultCode "
          f"{j.get('resultCode')} after {own:.0f} s of its own (limit {limit:g} s), "
          f"{seconds:.1f} s after ostrel's start; "
          f"status: {str(j.get('status'))[:200]!r} {'MET' if ok else 'MISSED'}")
PY
  local name="updates of the healthy 90 of 100 (3 down, 4 slow, 3 refusing logins) vs"
  name+=" $reference_name"
  if [[ -s "$work/faults.healthy" ]]; then
    ratio_line "$name" "$(cat "$work/faults.healthy")" "$reference" 1.2
  else
    echo "ratio: $name: not measured, not every healthy update succeeded MISSED"
  fi
}
