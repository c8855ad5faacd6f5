#!/usr/bin/env bash
# The main road as a user takes it, on a tree made by scripts/install and started by the installed
# launcher (as scripts/run starts it), in a private network namespace with logins through the PAM
# test wrapper and simulated controllers on loopback addresses (one as bare as real ones come: no
# Model, second virtual medium or network protocol). The hub is killed with SIGKILL at four points
# (a bundle onboarding, an update's task-queue watch, a component upload, a compliance job), each
# followed by a restart and the same checks, and is stopped at the end during an analysis. Each
# step prints what it checked; a failed step prints the tails of the hub's, baseline's and
# Pendrall's logs and ends the road, since every later step builds on it.
#
# Usage: road_test.sh <build dir> <source dir>
set -uo pipefail

build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
. "$source/testing/installed/namespace_setup.sh"
. "$source/testing/installed/installed_lib.sh"
# An identity of its own: made once, and never at the same moment as the install test makes its one.
export OSTREL_SIGNING_IDENTITY="$build/signing-identity-road"
admin_password="road-admin-$$-pw"
controller_password="road-controller-$$-pw"
job_polls=1200

# ---- inside the private network namespace

status_of() { # status_of <path>: the HTTP status of a GET
  curl -sS -o /dev/null -w '%{http_code}' --cacert "$(ca)" -H "Authorization: Bearer $token" \
    "$base$1"
}
controller() { # controller <address> <path>: a simulated controller's answer (basic auth)
  curl -sS --cacert "$work/certs/sim-$1.pem" -u "admin:$controller_password" "https://$1$2"
}
# start_sim <address>: a simulated controller where the controller tool reaches it (port 443).
start_sim() { # start_sim <address> [simulator options...]
  local address=$1 i
  shift
  mkdir -p "$work/sim-$address"
  # Each controller its own machine: the hub names a server by product and serial number.
  cp -r "${mockup_source:-$work/mockup}" "$work/mockup-$address"
  mkfifo "$work/sim-$address.cmd"
  python3 - "$work/mockup-$address/Systems/1/index.json" "QSIM${address//./}" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
doc["SerialNumber"] = sys.argv[2]
json.dump(doc, open(sys.argv[1], "w"))
PY
  "$build/bin/redfish-sim" --address "$address" --port 443 --generation 6 \
    --cert-dir "$work/sim-$address" --mockup "$work/mockup-$address" \
    --user "admin:$controller_password" --component "nic_22.40.zip=22.40.1000:$nic_device" \
    --request-log "$work/sim-$address.requests" --commands "$work/sim-$address.cmd" "$@" \
    >"$work/sim-$address.log" 2>&1 &
  sims+=($!)
  # Held open for reading and writing, so each command's own writer closing is no end of input.
  local keep
  # shellcheck disable=SC2034 # only held
  exec {keep}<>"$work/sim-$address.cmd"
  for ((i = 0; i < 300; i++)); do
    grep -q "^url " "$work/sim-$address.log" && return 0
    sleep 0.1
  done
  return 1
}

row_counts() {
  sqlite3 "$prefix/data/ostrel.db" "SELECT (SELECT COUNT(*) FROM servers) || ' servers, ' ||
    (SELECT COUNT(*) FROM firmware_bundles) || ' bundles, ' || (SELECT COUNT(*) FROM jobs) ||
    ' jobs, ' || (SELECT COUNT(*) FROM activities) || ' activities'"
}
update_job() { # update_job <server> <bundle> [template]: the new (firmware update) job's id
  api POST /brantis/v1/jobs -H "Content-Type: application/json" \
    -d "{\"jobTemplate\":\"${3:-$update_template}\",\"resourceType\":\"brantis/server\",\"resourceId\":\"$1\",\"jobParams\":{\"bundle_id\":\"$2\"}}" |
    json 'd.get("id") or d.get("jobId") or ""' 2>/dev/null
}

# sim_command <address> <command>: a command to the running simulator, answered "done <command>".
sim_command() {
  local i
  echo "$2" >"$work/sim-$1.cmd"
  for ((i = 0; i < 100; i++)); do
    grep -qxF "done $2" "$work/sim-$1.log" && return 0
    sleep 0.05
  done
  return 1
}
# wait_request <address> <from line> <pattern>: a request matching the pattern arrived at the
# controller after the first <from line> lines of its request log.
wait_request() {
  local i
  for ((i = 0; i < 1200; i++)); do
    tail -n "+$(($2 + 1))" "$work/sim-$1.requests" 2>/dev/null | grep -qE "$3" && return 0
    sleep 0.05
  done
  return 1
}
kill_pid=""
kill_before=""
job_row_state() { sqlite3 "$prefix/data/ostrel.db" "SELECT state FROM jobs WHERE id = '$1'"; }
# kill_and_restart <point> <job>: SIGKILL to the hub while the job runs, the installed launcher
# started again, and the checks every kill point shares: the job ABORTED with the termination
# status, the database intact, no row lost. Leaves the new token in $token.
# prepare_kill: the hub's process and the row counts, found before the kill point is reached so that
# the kill follows the moment it is seen at once (rows only grow on the way).
prepare_kill() {
  kill_pid=$(hub_pid)
  kill_before=$(row_counts)
}
kill_and_restart() {
  local point=$1 job=$2 before=${kill_before:-$(row_counts)} after pid=${kill_pid:-$(hub_pid)} answer
  kill_pid=""
  kill_before=""
  [[ -n "$pid" ]] || fail_run "$point: the hub's process is found"
  kill -KILL "$pid"
  [[ -n "$killed_tools" ]] && tools_end_with_the_hub "$point"
  killed_tools=""
  wait "$launcher_pid" 2>/dev/null
  launcher_pid=""
  answer=$(job_row_state "$job")
  [[ "$answer" == RUNNING ]] || fail_run "$point: the kill landed while job $job ran (it was $answer)"
  launch
  token=$(curl -sS --cacert "$(ca)" -u "root:$admin_password" -X POST \
    "$base/brantis/v1beta1/auth/login" | json 'd["access_token"]' 2>/dev/null)
  [[ -n "$token" ]] || fail_run "$point: root logs in again after the restart"
  answer=$(api GET "/brantis/v1/jobs/$job")
  [[ $(json 'd["state"]' <<<"$answer" 2>/dev/null) == ABORTED &&
    $(json 'd["status"]' <<<"$answer" 2>/dev/null) == "Job aborted due to unexpected service termination" ]] ||
    fail_run "$point: the killed job reads ABORTED with the termination status: $answer"
  [[ $(sqlite3 "$prefix/data/ostrel.db" "PRAGMA integrity_check") == ok ]] ||
    fail_run "$point: the database passes its integrity check"
  after=$(row_counts)
  python3 - "$before" "$after" <<'PY' || fail_run "$point: no row is lost ($before before, $after after)"
import re, sys
before, after = ([int(n) for n in re.findall(r"\d+", t)] for t in sys.argv[1:])
sys.exit(0 if len(after) == len(before) == 4 and all(a >= b for a, b in zip(after, before)) else 1)
PY
  ok "$point: killed, job $job reads ABORTED, integrity ok, rows kept ($before before, $after after)"
}

# ---- controller passwords off command lines, the tool's life tied to the hub's, capped answers

# start_secret_scan: every process's command line and environment, read as often as the machine
# allows until stop_secret_scan, searched for the controller password. The simulators are left out:
# they are the controllers and hold the account themselves. Left out of the benchmark's runs.
start_secret_scan() {
  [[ -n "${ROAD_BENCH_OUT:-}" ]] && return 0
  cat >"$work/scan.py" <<'PY'
import os, sys, time
work, skip = sys.argv[1], set(sys.argv[2:]) | {str(os.getpid())}
secret = sys.stdin.readline().rstrip("\n").encode()
hits, tools = {}, set()
while not os.path.exists(work + "/scan.stop"):
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or pid in skip:
            continue
        for part in ("cmdline", "environ"):
            try:
                with open("/proc/%s/%s" % (pid, part), "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if secret in data:
                hits[(pid, part)] = data.replace(secret, b"<password>").replace(b"\0", b" ")[:300]
            if part == "cmdline" and b"morvarest" in data and b"--credentials-fd" in data:
                tools.add(pid)
    # Real time on purpose: it watches the installed tree's real processes, which no clock of ours
    # drives, and a tool run can be over within milliseconds.
    time.sleep(0.001)
with open(work + "/scan.result", "w") as out:
    out.write("%d\n" % len(tools))
    for (pid, part), text in sorted(hits.items()):
        out.write("%s %s: %s\n" % (pid, part, text.decode(errors="replace")))
PY
  rm -f "$work/scan.stop" "$work/scan.result"
  python3 "$work/scan.py" "$work" "${sims[@]}" <<<"$controller_password" &
  scan_pid=$!
  sims+=("$scan_pid") # stopped with them when the road fails
}
# stop_secret_scan <what ran>: the scan ended; fails the road on any process found holding the
# password, or when it saw no controller-tool run at all (then it proved nothing).
stop_secret_scan() {
  [[ -n "${ROAD_BENCH_OUT:-}" ]] && return 0
  touch "$work/scan.stop"
  wait "$scan_pid"
  local tools
  tools=$(head -n 1 "$work/scan.result" 2>/dev/null)
  [[ $(wc -l <"$work/scan.result") -eq 1 ]] ||
    fail_run "$1: no process's command line or environment held the controller password:" \
      "$(tail -n +2 "$work/scan.result")"
  [[ "${tools:-0}" -gt 0 ]] || fail_run "$1: the scan saw controller-tool runs"
  ok "$1: $tools controller-tool runs seen, and no process's command line or environment held" \
    "the controller password"
}
tool_pids() { # the controller tool's processes
  local entry
  for entry in /proc/[0-9]*; do
    [[ $(readlink "$entry/exe" 2>/dev/null) == "$prefix/rest/morvarest/morvarest" ]] &&
      echo "${entry#/proc/}"
  done
}
# stop_between_tool_runs <hub>: the hub stopped (SIGSTOP), then a wait of up to 20 s until no
# controller-tool run it started is under way; a run already started finishes, and the stopped hub
# starts no other. Each run replaces the job's controller session (the stored one logged out, a new
# one logged in and stored), so only between two runs does the job hold the session it stored: a
# kill within a run leaves none, or one that nobody stored.
stop_between_tool_runs() {
  local entry runs start
  kill -STOP "$1" || return 1
  start=$(date +%s%N)
  while :; do
    runs=$(tool_pids)
    # A child forked for a run that is not the tool yet.
    for entry in /proc/[0-9]*; do
      [[ $(readlink "$entry/exe" 2>/dev/null) == "$prefix/ostrel-server" &&
        $(awk '/^PPid:/ {print $2}' "$entry/status" 2>/dev/null) == "$1" ]] &&
        runs+=" ${entry#/proc/}"
    done
    [[ -z "${runs// /}" ]] && return 0
    (($(date +%s%N) - start < 20000000000)) || return 1
    sleep 0.02
  done
}
# tools_end_with_the_hub <point>: called right after the kill of the hub; every controller-tool
# process of the killed hub ($killed_tools) is gone within 5 s. Tearing down a sanitizer build's hub
# and tool takes 1-2 s on a loaded machine; a tool the kill missed would run on into the held
# request's 10 s.
killed_tools=""
tools_end_with_the_hub() {
  local start pid left
  start=$(date +%s%N)
  while :; do
    left=""
    for pid in $killed_tools; do [[ -d /proc/$pid ]] && left+=" $pid"; done
    [[ -z "$left" ]] && break
    (($(date +%s%N) - start < 5000000000)) ||
      fail_run "$1: the controller tool ($left) ended within 5 s of the hub's kill"
    sleep 0.02
  done
  ok "$1: the controller tool ($killed_tools) ended $((($(date +%s%N) - start) / 1000000)) ms after" \
    "the hub's kill"
}

# bench_floor <start> <ostrel's end> <ostrel trace> <compliance job>...: "road floor" for
# road_bench.sh, with its parts on a second line. The road ends when ostrel has ended and the hub has
# ended both compliance jobs (the time of its log line), so the test's own checks are not timed. The
# floor is the longest chain of what the road cannot do without, counted from this
# run: the bundle's bytes (when ostrel uploaded it, not found it present) sent once more over
# loopback TLS to a server that only reads them, ostrel's
# own job-poll pauses (fixed at 5 s; one after each read that found a job still running, taken from
# the trace of its waits), and per target the longer of that target's poll pauses and its component
# upload plus the task-queue watch's waits (one poll interval each, from the hub's log), which both
# fall inside its update job. Targets run side by side, so only the longest target counts.
bench_floor() {
  local sent bundle_time component_time
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost -keyout "$work/sink.key" -out "$work/sink.pem" 2>/dev/null || return 1
  sent=$(python3 - "$work/sink.pem" "$work/sink.key" "$work/bundle.zip" \
    "$work/base-tree/packages/nic_22.40.zip" "$work/base-tree/packages/nic_22.40.compsig" <<'PY'
import http.server, ssl, subprocess, sys, threading, time
cert, key, bundle, component, signature = sys.argv[1:]
class Sink(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        left = int(self.headers["Content-Length"])
        while left:
            left -= len(self.rfile.read(min(left, 1 << 20)))
        self.send_response(204)
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Sink)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
url = "https://localhost:%d/" % server.server_address[1]
times = []
for files in (["-F", "file=@" + bundle], ["-F", "file=@" + component, "-F", "compsig=@" + signature]):
    start = time.monotonic()
    subprocess.run(["curl", "-sS", "--cacert", cert, *files, url], check=True)
    times.append(time.monotonic() - start)
print(*times)
PY
  ) || return 1
  read -r bundle_time component_time <<<"$sent"
  grep -q "^Firmware bundle already present" "$work/ostrel.err" && bundle_time=0
  python3 - "$1" "$2" "$3" "$(hub_log)" "$bundle_time" "$component_time" "${@:4}" <<'PY'
import collections, datetime, re, sys
start, end, trace, log, bundle_bytes, component_bytes, *compliance = sys.argv[1:]
ends = [float(end)]
for line in open(log):
    m = re.match(r"(\S+ \S+) .*Job (\S+) (?:completed successfully|already in terminal state)", line)
    if m and m.group(2) in compliance:
        ends.append(datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp())
road = max(ends) - float(start)
# ostrel's pauses: its clock's waits of about 5 s that ran out (or sleeps), per thread. The thread that
# started it is the run itself (the bundle's job wait), the others one per target.
pauses = collections.Counter()
first = None
for line in open(trace):
    m = re.match(r"(\d+) .*(?:ETIMEDOUT|nanosleep.*= 0).*<(\d+\.\d+)>$", line)
    if m and 4.9 <= float(m.group(2)) <= 5.5:
        pauses[m.group(1)] += 1
    m = re.match(r"(\d+) execve\(", line)
    if m and first is None:
        first = m.group(1)
run_pauses = pauses.pop(first, 0)
target_pauses = max(pauses.values(), default=0)
watch = collections.Counter(re.findall(r"\[Server: [^]]*(QSIM12700[23])\] Tasks still in progress", open(log).read()))
watch_waits = max(watch.values(), default=0)
per_target = max(5.0 * target_pauses, float(component_bytes) + 1.0 * watch_waits)
floor = float(bundle_bytes) + 5.0 * run_pauses + per_target
print(road, floor)
print("bundle bytes %.2f s (0 when already present), ostrel run pauses %d x 5 s, longest target: %d poll pauses x 5 s"
      " against component bytes %.2f s + %d watch waits x 1 s" %
      (float(bundle_bytes), run_pauses, target_pauses, float(component_bytes), watch_waits))
PY
}

inside() {
  set -m # the launcher in its own process group
  trap stop_all EXIT
  ip link set lo up || fail_run "loopback up in the private namespace"
  write_pam_matrix "$work/pam" "$admin_password"

  prepare_mockup "$source" "$work/mockup"
  local address
  mkdir -p "$work/certs"
  # A controller as bare as real ones come: no Model, no second virtual medium, no network
  # protocol resource (each answers 404).
  cp -r "$work/mockup" "$work/mockup-bare"
  rm -rf "$work/mockup-bare/Managers/1/NetworkProtocol" "$work/mockup-bare/Managers/1/VirtualMedia"
  python3 - "$work/mockup-bare/Systems/1/index.json" <<'PY' || fail_run "the bare controller's mock-up"
import json, sys
doc = json.load(open(sys.argv[1]))
doc.pop("Model", None)
json.dump(doc, open(sys.argv[1], "w"))
PY
  for address in 127.0.0.2 127.0.0.3 127.0.0.4 127.0.0.5 127.0.0.6 127.0.0.7; do
    # The third one's tasks move only when polled, so an update can be caught in its watch.
    if [[ $address == 127.0.0.4 ]]; then
      start_sim "$address" --task-step-polls 6 || fail_run "simulated controller $address starts"
    elif [[ $address == 127.0.0.5 ]]; then
      mockup_source="$work/mockup-bare" start_sim "$address" ||
        fail_run "simulated controller $address starts"
    else
      # Few sessions at once, as on a real controller: a session the hub leaves open would fail a
      # later login here.
      start_sim "$address" --max-sessions 3 || fail_run "simulated controller $address starts"
    fi
    cat "$work/sim-$address/ca.pem" >>"$work/certs/ca-certificates.crt"
    cp "$work/sim-$address/ca.pem" "$work/certs/sim-$address.pem"
  done
  use_trust_roots "$work/certs" || fail_run "private trust roots"

  launch
  ok "the installed launcher started baseline, Pendrall and the hub"

  # 1. Logins: an OS account of the admin group through PAM, and the hub's own loopback user.
  local answer local_token
  answer=$(curl -sS --cacert "$(ca)" -u "root:$admin_password" -X POST \
    "$base/brantis/v1beta1/auth/login")
  token=$(json 'd["access_token"]' <<<"$answer" 2>/dev/null)
  [[ -n "$token" ]] || fail_run "step 1: root logs in through PAM: $answer"
  answer=$(curl -sS --cacert "$(ca)" -u "$local_user:" -X POST "$base/brantis/v1beta1/auth/login")
  local_token=$(json 'd["access_token"]' <<<"$answer" 2>/dev/null)
  [[ -n "$local_token" ]] || fail_run "step 1: the loopback user logs in: $answer"
  [[ $(curl -sS -o /dev/null -w '%{http_code}' --cacert "$(ca)" \
    -H "Authorization: Bearer $local_token" "$base/brantis/v1/servers") == 200 ]] ||
    fail_run "step 1: the loopback user's token opens the API"
  ok "step 1: root logged in through PAM, the loopback user logged in and its token opens the API"

  # 2. A bundle of components signed with the install's identity, through the hub to baseline.
  # The example bundle with a second component, for the custom bundle's filter to leave out, and
  # the bundle's own image tool, which Pendrall asks of a base it packs (the host's xorriso writes
  # the image, so a placeholder does).
  "$source/testing/bundle-signer/ostrel-sign" example "$OSTREL_SIGNING_IDENTITY" \
    "$work/example.zip" >/dev/null || fail_run "step 2: signing the example bundle"
  python3 - "$work/example.zip" "$work/base-tree" <<'PY' || fail_run "step 2: adding the second component"
import os, re, sys, zipfile
zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])
root = sys.argv[2]
# Large enough that onboarding it lasts long enough to be caught running (signing it costs about a
# second a megabyte); no simulated controller has its device, so it is never uploaded to one.
with zipfile.ZipFile(root + "/packages/sto_7.10.zip", "w") as z:
    z.writestr("sto_7.10.bin", os.urandom(4 << 20))
meta = open(root + "/manifest/meta.xml").read()
product = re.search(r"    <product id=.*?</product>\n", meta, re.S).group(0)
second = product
for old, new in [("NIC2240", "STO710"), ("nic_22.40", "sto_7.10"), ("22.40.1000", "7.10.0"),
                 ("Network Adapter", "Storage Controller"), ("Network", "Storage"),
                 ('name="nic"', 'name="sto"'), ("firmware:nic", "firmware:sto"),
                 ("a1d4e2f0-0000-4000-8000-000000000001", "b2e5f3a1-0000-4000-8000-000000000002")]:
    second = second.replace(old, new)
open(root + "/manifest/meta.xml", "w").write(meta.replace(product, product + second))
bp = root + "/packages/bp-2026.12.01.00.xml"
text = open(bp).read()
open(bp, "w").write(text.replace("<package>nic_22.40.zip</package>",
                                 "<package>nic_22.40.zip</package><package>sto_7.10.zip</package>"))
PY
  "$source/testing/bundle-signer/ostrel-sign" sign "$OSTREL_SIGNING_IDENTITY" "$work/base-tree" \
    >/dev/null || fail_run "step 2: signing the second component"
  mkdir -p "$work/base-tree/packages/cygwin/bin"
  echo "placeholder: the host's xorriso writes the image" \
    >"$work/base-tree/packages/cygwin/bin/xorriso.exe"
  python3 - "$work/base-tree" "$work/bundle.zip" <<'PY' || fail_run "step 2: zipping the road's bundle"
import os, sys, zipfile
root, out = sys.argv[1:]
with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
    for top in ("manifest", "packages"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                path = os.path.join(folder, name)
                z.write(path, os.path.relpath(path, root))
PY
  local uploaded job bundle state i
  # Killed first in the middle of its onboarding, which baseline says in the launcher's output as it
  # starts on the bundle's files; the same upload then completes.
  local poster
  prepare_kill
  api POST /brantis/v1/firmware-bundles -F "file=@$work/bundle.zip" >"$work/killed-upload.json" &
  poster=$!
  for ((i = 0; i < 6000; i++)); do
    job=$(sed -n 's/.*jobID=\([0-9a-f-]*\): firmware bundle onboarding started.*/\1/p' "$work/launch.log")
    [[ -n "$job" ]] && break
    sleep 0.005
  done
  [[ -n "$job" ]] || fail_run "step 2: baseline starts onboarding the bundle"
  kill_and_restart "step 2 (killed onboarding a bundle)" "$job"
  wait "$poster"
  uploaded=$(api POST /brantis/v1/firmware-bundles -F "file=@$work/bundle.zip")
  job=$(json 'd["jobId"]' <<<"$uploaded" 2>/dev/null)
  [[ -n "$job" ]] || fail_run "step 2: the upload after the restart starts a bundle job: $uploaded"
  answer=$(final_job "$job")
  [[ $(json 'd["state"]' <<<"$answer" 2>/dev/null) == COMPLETE ]] ||
    fail_run "step 2: the bundle job ends COMPLETE: $answer"
  answer=$(api GET /brantis/v1/firmware-bundles)
  bundle=$(json '[b["id"] for b in d["items"]][0]' <<<"$answer" 2>/dev/null)
  [[ -n "$bundle" && $(json 'd["total"] if "total" in d else len(d["items"])' <<<"$answer" \
    2>/dev/null) == 1 ]] || fail_run "step 2: the bundle list parses and holds one bundle: $answer"
  # One bundle through the list's filter; the API has no route of its own for one bundle.
  answer=$(api GET "/brantis/v1/firmware-bundles?filter=id%20eq%20%27$bundle%27")
  [[ $(json '",".join(b["id"] for b in d["items"])' <<<"$answer" 2>/dev/null) == "$bundle" ]] ||
    fail_run "step 2: the list filtered by the bundle's id holds that bundle only: $answer"
  answer=$(api GET "/brantis/v1/firmware-bundles/$bundle")
  [[ $(json 'd["httpStatusCode"]' <<<"$answer" 2>/dev/null) == 404 &&
    "$answer" == *"GET /brantis/v1/firmware-bundles/$bundle"* ]] ||
    fail_run "step 2: GET of one bundle answers the API's 404 for a route it lacks: $answer"
  ok "step 2: bundle job $job COMPLETE; the list parses and holds bundle $bundle, filtered by id too"

  # 3. Both controllers onboarded through the API, their inventories read. From here to the end
  # of the update no process may show the controller password; the request's body comes from a
  # file, so the road's own client does not either.
  local onboard servers server count
  start_secret_scan
  echo "{\"morva\":[{\"ip\":\"127.0.0.2\",\"username\":\"admin\",\"password\":\"$controller_password\"},{\"ip\":\"127.0.0.3\",\"username\":\"admin\",\"password\":\"$controller_password\"}]}" >"$work/onboard.json"
  onboard=$(api POST /brantis/v1/servers -H "Content-Type: application/json" \
    -d "@$work/onboard.json")
  job=$(json 'd["jobId"]' <<<"$onboard" 2>/dev/null)
  [[ -n "$job" ]] || fail_run "step 3: onboarding starts a job: $onboard"
  answer=$(final_job "$job")
  [[ $(json 'd["state"]' <<<"$answer" 2>/dev/null) == COMPLETE ]] ||
    fail_run "step 3: the onboarding job ends COMPLETE: $answer"
  servers=$(api GET /brantis/v1/servers | json '" ".join(s["id"] for s in d["items"])' 2>/dev/null)
  [[ $(wc -w <<<"$servers") -eq 2 ]] || fail_run "step 3: two servers are listed: $servers"
  for server in $servers; do
    answer=$(api GET "/brantis/v1/servers/$server")
    count=$(json 'len(d.get("firmwareInventory") or [])' <<<"$answer" 2>/dev/null)
    [[ "${count:-0}" -gt 0 ]] || fail_run "step 3: server $server has an inventory: $answer"
  done
  ok "step 3: onboarding job $job COMPLETE; servers $servers listed, each with an inventory"

  # 4. The analysis of both servers against the bundle.
  local request analysis
  request=$(python3 -c "import json,sys; print(json.dumps({'serverTreskIds': [{'serverId': s, 'treskId': sys.argv[1]} for s in sys.argv[2:]]}))" "$bundle" $servers)
  analysis=$(api POST /brantis/v1/analyze-firmware-update -H "Content-Type: application/json" \
    -d "$request")
  job=$(json 'd["id"]' <<<"$analysis" 2>/dev/null)
  [[ -n "$job" ]] || fail_run "step 4: the analysis starts a job: $analysis"
  answer=$(final_job "$job")
  [[ $(json 'd["state"]' <<<"$answer" 2>/dev/null) == COMPLETE ]] ||
    fail_run "step 4: the analysis job ends COMPLETE: $answer"
  for server in $servers; do
    answer=$(api GET "/brantis/v1/servers/$server")
    [[ $(json '(d.get("lastAnalysisOperation") or {}).get("status","")' <<<"$answer" \
      2>/dev/null) == OK ]] || fail_run "step 4: server $server holds an analysis report: $answer"
  done
  ok "step 4: analysis job $job COMPLETE; both servers hold an analysis report with status OK"

  # 5. ostrel with an input file naming both controllers and the bundle's ZIP file.
  mkdir -p "$work/reports"
  cat >"$work/targets.txt" <<INPUT
USE_LOCATION=$work/bundle.zip
INSTALLED_REPORT=yes
REPORT=yes
REPORTDIR=$work/reports
[TARGETS]
HOST=127.0.0.2
UID=admin
PWD=$controller_password
[END]
[TARGETS]
HOST=127.0.0.3
UID=admin
PWD=$controller_password
[END]
INPUT
  local code road_start
  road_start=$(date +%s.%N)
  local tracer=()
  # The benchmark counts ostrel's poll pauses from its timed waits (only its start, futex calls and sleeps are traced).
  # The leak checker cannot run under a tracer.
  [[ -n "${ROAD_BENCH_OUT:-}" ]] &&
    tracer=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
      strace -f -qq -T -e "trace=/^(execve|futex|nanosleep|clock_nanosleep)$" --seccomp-bpf -o "$work/ostrel.trace")
  OSTREL_HOME="$prefix" "${tracer[@]}" "$prefix/ostrel" --inputfile "$work/targets.txt" \
    >"$work/ostrel.out" 2>"$work/ostrel.err"
  code=$?
  local ostrel_end
  ostrel_end=$(date +%s.%N)
  if [[ $code -ne 0 ]]; then
    cat "$work/ostrel.out" "$work/ostrel.err"
    fail_run "step 5: ostrel exits 0 (it exited $code)"
  fi
  local report
  for report in OSTREL_Installed_Report_ OSTREL_Deploy_preview_Report_; do
    [[ -n $(find "$work/reports" -name "$report*.json") && -n $(find "$work/reports" -name "$report*.xml") ]] ||
      fail_run "step 5: ostrel wrote the $report JSON and XML files: $(ls "$work/reports")"
    for file in "$work/reports/$report"*.json; do
      python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$file" ||
        fail_run "step 5: $file parses"
    done
  done
  for server in $servers; do
    answer=$(api GET "/brantis/v1/servers/$server")
    [[ $(json '(d.get("lastFirmwareUpdate") or {}).get("status","")' <<<"$answer" \
      2>/dev/null) =~ ^(OK|PENDING_REBOOT)$ ]] ||
      fail_run "step 5: server $server holds a firmware update report that applied: $answer"
  done
  ok "step 5: ostrel exited 0, wrote the installed and deploy-preview reports (JSON parsed, XML)," \
    "and both servers hold an applied update report"
  # The compliance job each update starts; its session is gone too before the controllers are read.
  local compliance state
  for ((i = 0; i < 1200; i++)); do
    compliance=$(api GET "/brantis/v1/jobs?filter=jobtemplate%20eq%20%27$compliance_template%27&limit=50")
    state=$(json '",".join(sorted(j["state"] for j in d["items"]))' <<<"$compliance" 2>/dev/null)
    # They start once ostrel has its answer, so the road may ask before they exist.
    [[ "$state" == *PENDING* || "$state" == *RUNNING* || $(tr ',' ' ' <<<"$state" | wc -w) -lt 2 ]] ||
      break
    sleep 0.25
  done
  [[ "$state" == COMPLETE,COMPLETE ]] ||
    fail_run "step 5: one compliance job per server ends COMPLETE (states: $state): $compliance"
  for server in $servers; do
    answer=$(api GET "/brantis/v1/servers/$server")
    [[ $(json '(d.get("lastFirmwareUpdate") or {}).get("status","")' <<<"$answer" \
      2>/dev/null) == OK ]] || fail_run "step 5: server $server's update report reads OK: $answer"
  done
  ok "step 5: both compliance jobs COMPLETE and both servers' update reports read OK"
  stop_secret_scan "steps 3 to 5 (onboarding, analysis, update, compliance)"
  if [[ -n "${ROAD_BENCH_OUT:-}" ]]; then
    # shellcheck disable=SC2046 # one argument per compliance job
    bench_floor "$road_start" "$ostrel_end" "$work/ostrel.trace" \
      $(json '" ".join(j["id"] for j in d["items"])' <<<"$compliance") >"$ROAD_BENCH_OUT" ||
      fail_run "bench: the floor"
    echo "failures=0" >"$work/inside.result"
    exit 0
  fi
  local collection members
  for address in 127.0.0.2 127.0.0.3; do
    for collection in UpdateService/InstallSets UpdateService/UpdateTaskQueue SessionService/Sessions; do
      members=$(controller "$address" "/redfish/v1/$collection/" | json 'len(d["Members"])' 2>/dev/null)
      [[ "$members" == 0 ]] ||
        fail_run "step 5: $collection on $address is empty after the run (holds ${members:-?})"
    done
    controller "$address" /redfish/v1/UpdateService/FirmwareInventory/?\$expand=. |
      grep -q '"22.40.1000"' || fail_run "step 5: $address holds the network adapter's 22.40.1000"
  done
  ok "step 5: both controllers hold 22.40.1000 and no install set, task or session"

  # 6. A custom bundle that Pendrall builds through the hub from that base, keeping only the network
  # adapter's component, downloaded from the depot and listed by xorriso.
  local build_template=f2a6e814-9c3d-4b71-8e2a-5d6f0c1a7b93 custom tree
  answer=$(api POST /brantis/v1/jobs -H "Content-Type: application/json" \
    -d "{\"jobTemplate\":\"$build_template\",\"resourceType\":\"brantis/firmware-bundle\",\"resourceId\":\"$bundle\",\"jobParams\":{\"serverGeneration\":\"Kyr12\",\"baseBundleTreskId\":\"$bundle\",\"name\":\"road-custom\",\"description\":\"the road's custom bundle\",\"version\":\"1.0\",\"baselineComponents\":[\"nic_22.40.zip\"],\"componentPackages\":[]}}")
  job=$(json 'd.get("id") or d.get("jobId") or ""' <<<"$answer" 2>/dev/null)
  [[ -n "$job" ]] || fail_run "step 6: the custom build starts a job: $answer"
  answer=$(final_job "$job")
  [[ $(json 'd["state"]' <<<"$answer" 2>/dev/null) == COMPLETE ]] ||
    fail_run "step 6: the custom build job ends COMPLETE: $answer"
  custom=$(api GET /brantis/v1/firmware-bundles |
    json "[b['id'] for b in d['items'] if b['id'] != '$bundle'][0]" 2>/dev/null)
  [[ -n "$custom" ]] || fail_run "step 6: the custom bundle is listed"
  [[ $(curl -sS -o "$work/custom.iso" -w '%{http_code}' --cacert "$(ca)" \
    -H "Authorization: Bearer $token" \
    "$base/brantis/v1/firmware-bundles/$custom/download?file_extension=iso") == 200 ]] ||
    fail_run "step 6: the custom bundle's image downloads: $(head -c 400 "$work/custom.iso")"
  tree=$(xorriso -indev "$work/custom.iso" -find / 2>/dev/null)
  local name
  for name in /packages/nic_22.40.zip /packages/nic_22.40.compsig /manifest; do
    grep -qxF "'$name'" <<<"$tree" || fail_run "step 6: the image holds $name: $tree"
  done
  for name in sto_7.10.zip sto_7.10.compsig; do
    ! grep -qF "$name" <<<"$tree" || fail_run "step 6: the image leaves out $name: $tree"
  done
  xorriso -indev "$work/custom.iso" -osirrox on -extract /manifest "$work/custom-manifest" \
    >/dev/null 2>&1 || fail_run "step 6: the image's catalogue extracts"
  # metadata.json keeps the base's list of contents when no component package is added, so the
  # regenerated XML catalogue is what tells.
  if ! grep -qF NIC2240 "$work/custom-manifest/meta.xml" ||
    grep -qF STO710 "$work/custom-manifest/meta.xml"; then
    fail_run "step 6: the image's meta.xml names the network adapter's component only"
  fi
  ok "step 6: custom build job $job COMPLETE; bundle $custom's image downloaded, and xorriso lists" \
    "the network adapter's component and catalogue and none of the storage controller's"

  # 7. sweepkit on the install: logs, configuration and a database snapshot, and none of the run's
  # secrets (passwords, tokens, key text).
  mkdir -p "$work/sweep" "$work/sweep-out"
  PROGRAMDATA="$work/state/programdata" OSTREL_HOME="$prefix" "$prefix/sweepkit" \
    -install-dir "$prefix" -output-dir "$work/sweep" -no-os-commands >"$work/sweep.log" 2>&1 ||
    { cat "$work/sweep.log"; fail_run "step 7: sweepkit runs on the install"; }
  local archive
  archive=$(find "$work/sweep" -name '*.zip' | head -n 1)
  [[ -n "$archive" ]] || fail_run "step 7: sweepkit writes a ZIP archive: $(cat "$work/sweep.log")"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
    "$archive" "$work/sweep-out" || fail_run "step 7: the archive opens"
  local listing
  listing=$(cd "$work/sweep-out" && find . -type f)
  grep -q 'ostrel\.log' <<<"$listing" || fail_run "step 7: the archive holds the hub's log: $listing"
  grep -q 'config/' <<<"$listing" || fail_run "step 7: the archive holds the configuration: $listing"
  grep -q '\.db' <<<"$listing" || fail_run "step 7: the archive holds a database snapshot: $listing"
  local secret leaked=""
  for secret in "$admin_password" "$controller_password" "$token" "$local_token" "PRIVATE KEY"; do
    grep -rlaF -- "$secret" "$work/sweep-out" >/dev/null && leaked+=" ${secret:0:12}..."
  done
  [[ -z "$leaked" ]] || fail_run "step 7: the archive holds no secret of the run (found:$leaked)"
  ok "step 7: sweepkit's archive holds the logs, configuration and database snapshot, and none of" \
    "the run's passwords, tokens or key text"

  # 8. SIGKILL to the hub while an update job is in its task-queue watch, then a restart.
  local third
  onboard=$(api POST /brantis/v1/servers -H "Content-Type: application/json" \
    -d "{\"morva\":[{\"ip\":\"127.0.0.4\",\"username\":\"admin\",\"password\":\"$controller_password\"},{\"ip\":\"127.0.0.5\",\"username\":\"admin\",\"password\":\"$controller_password\"},{\"ip\":\"127.0.0.6\",\"username\":\"admin\",\"password\":\"$controller_password\"}]}")
  answer=$(final_job "$(json 'd["jobId"]' <<<"$onboard" 2>/dev/null)")
  third=$(api GET /brantis/v1/servers | json '[s["id"] for s in d["items"] if s.get("ipAddress") == "127.0.0.4"][0]' 2>/dev/null)
  [[ -n "$third" ]] || fail_run "step 8: the third controller is onboarded: $answer"
  job=$(update_job "$third" "$bundle")
  [[ -n "$job" ]] || fail_run "step 8: an update job starts on $third"
  for ((i = 0; i < 1200; i++)); do
    grep -q "\[Server: $third\] Tasks still in progress" "$(hub_log)" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "\[Server: $third\] Tasks still in progress" "$(hub_log)" ||
    fail_run "step 8: the update job reaches its task-queue watch"
  local before after pid
  before=$(row_counts)
  pid=$(hub_pid)
  [[ -n "$pid" ]] || fail_run "step 8: the hub's process is found"
  stop_between_tool_runs "$pid" ||
    fail_run "step 8: the controller-tool run under way at the hub's stop ends: $(tool_pids)"
  kill -KILL "$pid"
  wait "$launcher_pid" 2>/dev/null
  launcher_pid=""
  answer=$(controller 127.0.0.4 /redfish/v1/SessionService/Sessions/)
  [[ $(json 'len(d["Members"])' <<<"$answer" 2>/dev/null) -ge 1 ]] ||
    fail_run "step 8: the killed job left its controller session open: $answer"
  launch
  token=$(curl -sS --cacert "$(ca)" -u "root:$admin_password" -X POST \
    "$base/brantis/v1beta1/auth/login" | json 'd["access_token"]' 2>/dev/null)
  [[ -n "$token" ]] || fail_run "step 8: root logs in again after the restart"
  answer=$(api GET "/brantis/v1/jobs/$job")
  [[ $(json 'd["state"]' <<<"$answer" 2>/dev/null) == ABORTED &&
    $(json 'd["status"]' <<<"$answer" 2>/dev/null) == "Job aborted due to unexpected service termination" ]] ||
    fail_run "step 8: the killed job reads ABORTED with the termination status: $answer"
  [[ $(sqlite3 "$prefix/data/ostrel.db" "PRAGMA integrity_check") == ok ]] ||
    fail_run "step 8: the database passes its integrity check"
  after=$(row_counts)
  python3 - "$before" "$after" <<'PY' || fail_run "step 8: no row is lost ($before before, $after after)"
import re, sys
before, after = ([int(n) for n in re.findall(r"\d+", t)] for t in sys.argv[1:])
sys.exit(0 if len(after) == len(before) == 4 and all(a >= b for a, b in zip(after, before)) else 1)
PY
  [[ $(controller 127.0.0.4 /redfish/v1/SessionService/Sessions/ | json 'len(d["Members"])') == 0 ]] ||
    fail_run "step 8: the restart logged out the aborted job's controller session"
  job=$(update_job "$third" "$bundle")
  answer=$(final_job "$job")
  [[ $(json 'd["state"]' <<<"$answer" 2>/dev/null) == COMPLETE ]] ||
    fail_run "step 8: a new update of $third after the restart ends COMPLETE: $answer"
  ok "step 8: killed in the watch, the job reads ABORTED, integrity ok, rows kept ($after)," \
    "its session was logged out at the restart, and a new update of $third completed"

  # 9. SIGKILL in an update's component upload, held at the bare controller (no Model, second
  # virtual medium or network protocol) once it arrived there; the next update of it completes.
  local fourth from
  fourth=$(api GET /brantis/v1/servers | json '[s["id"] for s in d["items"] if s.get("ipAddress") == "127.0.0.5"][0]' 2>/dev/null)
  [[ -n "$fourth" ]] || fail_run "step 9: the bare controller is onboarded"
  prepare_kill
  sim_command 127.0.0.5 "delay POST /redfish/v1/UpdateService/upload 10000 1" ||
    fail_run "step 9: the bare controller takes the upload delay"
  from=$(wc -l <"$work/sim-127.0.0.5.requests")
  job=$(update_job "$fourth" "$bundle")
  [[ -n "$job" ]] || fail_run "step 9: an update job starts on $fourth"
  wait_request 127.0.0.5 "$from" "^POST /redfish/v1/UpdateService/upload" ||
    fail_run "step 9: the update's component upload reaches the controller"
  killed_tools=$(tool_pids)
  [[ -n "$killed_tools" ]] || fail_run "step 9: the controller tool runs the upload"
  kill_and_restart "step 9 (killed in a component upload)" "$job"
  job=$(update_job "$fourth" "$bundle")
  answer=$(final_job "$job")
  [[ $(json 'd["state"]' <<<"$answer" 2>/dev/null) == COMPLETE ]] ||
    fail_run "step 9: a new update of $fourth after the restart ends COMPLETE: $answer"
  controller 127.0.0.5 /redfish/v1/UpdateService/FirmwareInventory/?\$expand=. |
    grep -q '"22.40.1000"' || fail_run "step 9: 127.0.0.5 holds the network adapter's 22.40.1000"
  ok "step 9: a new update of the bare controller $fourth completed and it holds 22.40.1000"

  # 10. SIGKILL in a compliance job, held at its first read of the controller; the next one ends
  # COMPLETE. The updates' own compliance jobs end first.
  for ((i = 0; i < 1200; i++)); do
    state=$(api GET "/brantis/v1/jobs?filter=jobtemplate%20eq%20%27$compliance_template%27&limit=50" |
      json '",".join(sorted(j["state"] for j in d["items"]))' 2>/dev/null)
    [[ -n "$state" && "$state" != *PENDING* && "$state" != *RUNNING* ]] && break
    sleep 0.25
  done
  prepare_kill
  sim_command 127.0.0.4 "delay - /redfish/v1/* 10000 1" ||
    fail_run "step 10: the third controller takes the read delay"
  from=$(wc -l <"$work/sim-127.0.0.4.requests")
  job=$(update_job "$third" "$bundle" "$compliance_template")
  [[ -n "$job" ]] || fail_run "step 10: a compliance job starts on $third"
  wait_request 127.0.0.4 "$from" "^[A-Z]+ /redfish/v1/" ||
    fail_run "step 10: the compliance job reaches the controller"
  kill_and_restart "step 10 (killed in a compliance job)" "$job"
  job=$(update_job "$third" "$bundle" "$compliance_template")
  answer=$(final_job "$job")
  [[ $(json 'd["state"]' <<<"$answer" 2>/dev/null) == COMPLETE ]] ||
    fail_run "step 10: a new compliance job of $third after the restart ends COMPLETE: $answer"
  ok "step 10: a new compliance job of $third completed"

  # 11. An update whose task the controller fails: the job ends ERROR naming the component, the failed
  # task gone from the queue; once the controller installs it again, the next update completes.
  local sixth
  sixth=$(api GET /brantis/v1/servers | json '[s["id"] for s in d["items"] if s.get("ipAddress") == "127.0.0.6"][0]' 2>/dev/null)
  [[ -n "$sixth" ]] || fail_run "step 11: the sixth controller is onboarded"
  sim_command 127.0.0.6 "fail-tasks nic_22.40.zip" ||
    fail_run "step 11: the controller takes the failing component"
  answer=$(final_job "$(update_job "$sixth" "$bundle")")
  [[ $(json 'd["state"]' <<<"$answer" 2>/dev/null) == ERROR &&
    "$answer" == *"Firmware update failed for components: nic_22.40.zip"* ]] ||
    fail_run "step 11: the update with a failed task ends ERROR naming nic_22.40.zip: $answer"
  members=$(controller 127.0.0.6 "/redfish/v1/UpdateService/UpdateTaskQueue/?\$expand=." |
    json '",".join(m.get("State", "") for m in d["Members"])' 2>/dev/null)
  [[ "$members" != *Exception* ]] ||
    fail_run "step 11: the failed task was deleted from the queue (states: $members)"
  sim_command 127.0.0.6 "task-state nic_22.40.zip" ||
    fail_run "step 11: the controller installs the component again"
  answer=$(final_job "$(update_job "$sixth" "$bundle")")
  [[ $(json 'd["state"]' <<<"$answer" 2>/dev/null) == COMPLETE ]] ||
    fail_run "step 11: the next update of $sixth ends COMPLETE: $answer"
  ok "step 11: an update with a failed task ended ERROR naming nic_22.40.zip and left no failed task;" \
    "the next update of $sixth completed"

  # 12. A controller whose firmware inventory answers 300 MiB: its onboarding fails naming the
  # controller and the limit, and the hub's memory never reaches 256 MiB.
  local peak
  sim_command 127.0.0.7 "oversize GET /redfish/v1/UpdateService/FirmwareInventory* 300" ||
    fail_run "step 12: the seventh controller takes the oversized answers"
  pid=$(hub_pid)
  onboard=$(api POST /brantis/v1/servers -H "Content-Type: application/json" \
    -d "{\"morva\":[{\"ip\":\"127.0.0.7\",\"username\":\"admin\",\"password\":\"$controller_password\"}]}")
  job=$(json 'd["jobId"]' <<<"$onboard" 2>/dev/null)
  [[ -n "$job" ]] || fail_run "step 12: the onboarding starts a job: $onboard"
  answer=$(final_job "$job")
  peak=$(awk '/^VmHWM:/ {print int($2 / 1024)}' "/proc/$pid/status" 2>/dev/null)
  [[ -z $(api GET /brantis/v1/servers |
    json '" ".join(s["id"] for s in d["items"] if s.get("ipAddress") == "127.0.0.7")' 2>/dev/null) ]] ||
    fail_run "step 12: the oversized controller is not onboarded: $answer"
  answer=$(sqlite3 "$prefix/data/ostrel.db" \
    "SELECT state || ' ' || status || ' ' || error_details FROM jobs WHERE parent_job_id = '$job'")
  [[ "$answer" == ERROR* && "$answer" == *127.0.0.7* && "$answer" == *"67108864 bytes"* ]] ||
    fail_run "step 12: the onboarding fails naming 127.0.0.7 and the 64 MiB limit: $answer"
  # The address sanitizer's shadow and quarantine roughly double a process's resident memory.
  local ceiling=256
  grep -q __asan_init "$prefix/ostrel-server" && ceiling=512
  [[ -n "$peak" && "$peak" -lt "$ceiling" && $(hub_pid) == "$pid" ]] ||
    fail_run "step 12: the hub ($pid, now $(hub_pid)) stayed under $ceiling MiB (peak ${peak:-?} MiB)"
  ok "step 12: the oversized controller's onboarding failed naming it and the limit; the hub's" \
    "peak stayed at $peak MiB"

  # 13. The terminal's Ctrl-C to the launcher during an analysis held at its controller's first
  # read: the analysis of that server reads ABORTED with the shutdown status, and nothing runs on.
  local analysed
  sim_command 127.0.0.4 "delay - /redfish/v1/* 10000 1" ||
    fail_run "step 13: the third controller takes the read delay"
  from=$(wc -l <"$work/sim-127.0.0.4.requests")
  analysis=$(api POST /brantis/v1/analyze-firmware-update -H "Content-Type: application/json" \
    -d "{\"serverTreskIds\":[{\"serverId\":\"$third\",\"treskId\":\"$bundle\"}]}")
  job=$(json 'd["id"]' <<<"$analysis" 2>/dev/null)
  [[ -n "$job" ]] || fail_run "step 13: the analysis starts a job: $analysis"
  wait_request 127.0.0.4 "$from" "^[A-Z]+ /redfish/v1/" ||
    fail_run "step 13: the analysis reaches the controller"
  kill -INT -- "-$launcher_pid" 2>/dev/null
  wait "$launcher_pid" 2>/dev/null
  launcher_pid=""
  analysed=$(sqlite3 "$prefix/data/ostrel.db" "SELECT state || ': ' || status FROM jobs WHERE
    (id = '$job' OR parent_job_id = '$job') AND resource_id = '$third'")
  [[ "$analysed" == "ABORTED: Job aborted due to service shutdown" && -z "$(tool_pids)" ]] ||
    fail_run "step 13: the analysis reads ABORTED with the shutdown status, no tool left:" \
      "$analysed" "$(sqlite3 "$prefix/data/ostrel.db" "SELECT id, parent_job_id, resource_id, state,
      status FROM jobs WHERE id = '$job' OR parent_job_id = '$job'")"
  local batch
  batch=$(sqlite3 "$prefix/data/ostrel.db" "SELECT state || ': ' || status FROM jobs WHERE id = '$job'")
  [[ "$batch" == "ABORTED: Batch analyze cancelled during service shutdown" ]] ||
    fail_run "step 13: the batch's monitor aborts the parent at shutdown: $batch"
  ok "step 13: stopped during an analysis, its job and its batch read ABORTED with the shutdown" \
    "status"

  echo "failures=0" >"$work/inside.result"
}

if [[ "${3:-}" == --inside ]]; then
  work=$4
  prefix=$5
  inside
  exit 0
fi

# ---- outside: the install step, then the road in a private network and mount namespace

install_tree
echo "ok: scripts/install laid down $work/tree"
if ! in_namespace "$0"; then
  echo "the road failed"
  finish_run 1
fi
echo "the road passed"
finish_run 0
