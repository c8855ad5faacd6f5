# The fleet runs' own steps on the installed tree, inside a private network namespace: one
# simulator process serving every controller on its own loopback address, the store and listing
# helpers, and the checks a controller must pass after a run. Sourced by fleet_test.sh,
# fleet_bench.sh and fleet_rss.sh after namespace_setup.sh and installed_lib.sh; they set build,
# source, work, prefix.

admin_password="fleet-admin-$$-pw"
controller_password="fleet-controller-$$-pw"
bundle=""

controller() { # controller <address> <path>: a simulated controller's answer (basic auth)
  curl -sS --cacert "$work/sim-ca/ca.pem" -u "admin:$controller_password" "https://$1$2"
}

# fleet_address <n>: the n-th controller's address (1-based): 127.0.1.1 up to 127.0.255.254.
fleet_address() { echo "127.0.$((($1 - 1) / 254 + 1)).$((($1 - 1) % 254 + 1))"; }

# start_fleet <count> [simulator options...]: controllers 1..count, each with its own serial number,
# served by one simulator process on port 443; their CA becomes the namespace's only trust root.
start_fleet() {
  local count=$1 n i
  shift
  : >"$work/fleet.list"
  for ((n = 1; n <= count; n++)); do
    printf '%s QSIMF%05d\n' "$(fleet_address "$n")" "$n" >>"$work/fleet.list"
  done
  : >"$work/sim.log"
  "$build/bin/redfish-sim" --fleet "$work/fleet.list" --port 443 --generation 6 \
    --cert-dir "$work/sim-ca" --mockup "$work/mockup" --user "admin:$controller_password" \
    --component "nic_22.40.zip=22.40.1000:$nic_device" --workers 8 "$@" >"$work/sim.log" 2>&1 &
  sims+=($!)
  for ((i = 0; i < 3000; i++)); do
    grep -q "^ready " "$work/sim.log" && break
    kill -0 "${sims[-1]}" 2>/dev/null || return 1
    sleep 0.1
  done
  grep -q "^ready $count\$" "$work/sim.log" || return 1
  mkdir -p "$work/certs"
  cp "$work/sim-ca/ca.pem" "$work/certs/ca-certificates.crt"
  use_trust_roots "$work/certs"
}

# write_system_tar <onboarding batch and server limit>: a system.yaml raising both, signed with the
# local identity's OpenPGP key, which the hub is then told to trust.
write_system_tar() {
  mkdir -p "$work/system"
  printf 'jobs:\n  onboarding_batch_size: %d\n  max_onboarded_servers: %d\n' "$1" "$1" \
    >"$work/system/system.yaml"
  tar -C "$work/system" -cf "$prefix/config/system.tar" system.yaml
  rnp --homedir "$OSTREL_SIGNING_IDENTITY/private/pgp" --sign --detach --hash SHA256 --password= \
    --userid signing@localhost --output "$prefix/config/system.tar.sig" "$prefix/config/system.tar" \
    >/dev/null 2>&1 || fail_run "signing system.tar"
  export OSTREL_SYSTEM_KEY_FILE="$OSTREL_SIGNING_IDENTITY/private/local.pub"
}

# upload_bundle: the signed example bundle through the hub; its id in `bundle`.
upload_bundle() {
  local uploaded job answer
  "$source/testing/bundle-signer/ostrel-sign" example "$OSTREL_SIGNING_IDENTITY" \
    "$work/bundle.zip" >/dev/null || fail_run "signing the example bundle"
  uploaded=$(api POST /brantis/v1/firmware-bundles -F "file=@$work/bundle.zip")
  job=$(json 'd["jobId"]' <<<"$uploaded" 2>/dev/null)
  [[ -n "$job" ]] || fail_run "the upload starts a bundle job: $uploaded"
  answer=$(final_job "$job")
  [[ $(json 'd["state"]' <<<"$answer" 2>/dev/null) == COMPLETE ]] ||
    fail_run "the bundle job ends COMPLETE: $answer"
  bundle=$(api GET /brantis/v1/firmware-bundles | json 'd["items"][0]["id"]' 2>/dev/null)
  [[ -n "$bundle" ]] || fail_run "the uploaded bundle is listed"
}

# onboard_request <first> <last>: one onboarding request for controllers first..last; prints the
# answer.
onboard_request() {
  local body
  body=$(python3 - "$1" "$2" "$controller_password" <<'PY'
import json, sys
first, last, password = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
def address(n):
    return f"127.0.{(n - 1) // 254 + 1}.{(n - 1) % 254 + 1}"
print(json.dumps({"morva": [{"ip": address(n), "username": "admin", "password": password}
                            for n in range(first, last + 1)]}))
PY
  )
  api POST /brantis/v1/servers -H "Content-Type: application/json" -d "$body"
}

# server_ids <address...>: the listed servers' ids whose controller address is one of those given
# (all servers when none is given), paged through the list 100 at a time.
server_ids() {
  local offset=0 page
  local wanted=" $* "
  while :; do
    page=$(api GET "/brantis/v1/servers?limit=100&offset=$offset")
    WANTED="$wanted" json '"\n".join(s["id"] for s in d["items"] if __import__("os").environ["WANTED"].strip() == "" or " " + (s.get("ipAddress") or "") + " " in __import__("os").environ["WANTED"])' <<<"$page" 2>/dev/null
    (($(json 'len(d["items"])' <<<"$page" 2>/dev/null || echo 0) < 100)) && break
    offset=$((offset + 100))
  done | sed '/^$/d'
}

# analyse <bundle> <server ids...>: one analysis request; prints the job's id.
analyse() {
  local bundle=$1 request
  shift
  request=$(python3 -c "import json,sys; print(json.dumps({'serverTreskIds': [{'serverId': s, 'treskId': sys.argv[1]} for s in sys.argv[2:]]}))" "$bundle" "$@")
  api POST /brantis/v1/analyze-firmware-update -H "Content-Type: application/json" \
    -d "$request" | json 'd["id"]' 2>/dev/null
}

# ostrel_input <file> <reports> <first> <last>: an ostrel input file updating controllers
# first..last from the bundle's ZIP file.
ostrel_input() {
  local file=$1 reports=$2 n
  mkdir -p "$reports"
  printf 'USE_LOCATION=%s\nINSTALLED_REPORT=yes\nREPORT=yes\nREPORTDIR=%s\n' "$work/bundle.zip" \
    "$reports" >"$file"
  for ((n = $3; n <= $4; n++)); do
    printf '[TARGETS]\nHOST=%s\nUID=admin\nPWD=%s\n[END]\n' "$(fleet_address "$n")" \
      "$controller_password" >>"$file"
  done
}

# wait_compliance <count>: waits until <count> compliance jobs exist and none is PENDING or
# RUNNING; prints their states, sorted and joined by commas.
wait_compliance() {
  local want=$1 i states
  for ((i = 0; i < 4800; i++)); do
    states=$(all_jobs | python3 -c "
import json, sys
print(','.join(sorted(j['state'] for j in json.load(sys.stdin) if j.get('jobTemplate') == '$compliance_template')))")
    [[ "$states" == *PENDING* || "$states" == *RUNNING* || $(tr ',' ' ' <<<"$states" | wc -w) -lt $want ]] ||
      break
    sleep "$poll_seconds"
  done
  echo "$states"
}

# all_jobs: every job as one JSON array, paged through the list.
all_jobs() {
  local offset=0 pages
  pages=$(mktemp -d)
  while :; do
    api GET "/brantis/v1/jobs?limit=1000&offset=$offset" >"$pages/$offset.json"
    (($(json 'len(d.get("items",[]))' <"$pages/$offset.json" 2>/dev/null || echo 0) < 1000)) && break
    offset=$((offset + 1000))
  done
  python3 - "$pages" <<'PY'
import json, os, sys
items = []
for name in sorted(os.listdir(sys.argv[1]), key=lambda n: int(n.split(".")[0])):
    with open(os.path.join(sys.argv[1], name)) as page:
        items += json.load(page).get("items", [])
print(json.dumps(items))
PY
  rm -rf "$pages"
}

# controller_clean <address>: empty when the controller holds no install set, task or session
# and reports the network adapter's new version; else what it holds.
controller_clean() {
  local collection members
  for collection in UpdateService/InstallSets UpdateService/UpdateTaskQueue SessionService/Sessions; do
    members=$(controller "$1" "/redfish/v1/$collection/" | json 'len(d["Members"])' 2>/dev/null)
    [[ "$members" == 0 ]] || echo "$collection holds ${members:-?}"
  done
  controller "$1" '/redfish/v1/UpdateService/FirmwareInventory/?$expand=.' |
    grep -q '"22.40.1000"' || echo "no network adapter at 22.40.1000"
}

restart_hub() { # stops the launcher, runs "$@" on the stopped store, starts it again
  kill -INT -- "-$launcher_pid" 2>/dev/null
  wait "$launcher_pid" 2>/dev/null
  launcher_pid=""
  "$@" || fail_run "changing the stopped store: $*"
  launch
  login
}

# copy_servers <total>: copies of existing servers (new ids, serial numbers and their firmware
# inventory) until the table holds <total> rows.
copy_servers() {
  python3 - "$prefix/data/ostrel.db" "$1" <<'PY'
import sqlite3, sys, uuid
db = sqlite3.connect(sys.argv[1])
total = int(sys.argv[2])
columns = [r[1] for r in db.execute("PRAGMA table_info(servers)")]
inventory = [r[1] for r in db.execute("PRAGMA table_info(firmware_inventory)") if r[1] != "id"]
originals = db.execute("SELECT id FROM servers").fetchall()
have = len(originals)
n = 0
while have < total:
    source = originals[n % len(originals)][0]
    new = str(uuid.uuid4())
    row = dict(zip(columns, db.execute("SELECT * FROM servers WHERE id = ?", (source,)).fetchone()))
    row["id"] = new
    row["resource_uri"] = "/brantis/v1/servers/" + new
    row["hw_serial_number"] = f"QCOPY{have:06d}"
    row["name"] = f"copy-{have:06d}"
    db.execute(f"INSERT INTO servers ({','.join(columns)}) VALUES ({','.join('?' * len(columns))})",
               [row[c] for c in columns])
    db.execute(f"INSERT INTO firmware_inventory ({','.join(inventory)}) SELECT "
               f"{','.join('?' if c == 'server_id' else c for c in inventory)} "
               "FROM firmware_inventory WHERE server_id = ?", (new, source))
    have += 1
    n += 1
db.commit()
PY
}
