#!/usr/bin/env bash
# The system as a user installs and runs it: scripts/install from this build into a temporary
# prefix (then moved elsewhere), and the installed launcher started as scripts/run starts it, in a
# private network namespace with the login through the PAM test wrapper. It checks that the hub
# finds its child programs, that baseline onboards a bundle signed with the local identity, that
# the bundle list is JSON, that Pendrall answers through the hub, that Ctrl-C stops every service
# and a second run keeps the data; and what a bad prefix, trust folder or host secret gets.
#
# Usage: installed_test.sh <build dir> <source dir>
set -uo pipefail

build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
. "$source/testing/installed/namespace_setup.sh"
. "$source/testing/installed/installed_help_checks.sh"
. "$source/testing/installed/installed_launch_checks.sh"
. "$source/testing/installed/installed_onboard_checks.sh"
work=$(mktemp -d)
export OSTREL_SIGNING_IDENTITY="$build/signing-identity"
failures=0

pass() { echo "ok: $1"; }
failed() {
  echo "FAILED: $1"
  failures=$((failures + 1))
}
expect() { # expect <what> <command...>
  local what=$1
  shift
  if "$@"; then pass "$what"; else failed "$what"; fi
}
finish() {
  if ((failures)) && [[ -n "${OSTREL_KEEP_TEST_WORK:-}" ]]; then
    echo "kept $work"
  else
    rm -rf "$work"
  fi
  if ((failures)); then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
  exit 0
}

# ---- inside the private network namespace (the launcher and the services)

# What the launcher gets beyond the environment scripts/run leaves it: the hub's shifted clock,
# once the checks that move it have built it.
launch_env() {
  local asan=${ASAN_OPTIONS:-}
  [[ -n "$auth_preload" ]] || return 0
  echo "LD_PRELOAD=$auth_preload" "ASAN_OPTIONS=${asan:+$asan:}verify_asan_link_order=0"
}

launcher_pid=""
sim=""
# launch <log>: the launcher in the background, until it says it is ready (or ends).
launch() {
  local log=$1
  : >"$log"
  # shellcheck disable=SC2046
  env $(launch_env) "$prefix/bin/ostrel-launch" --state "$work/state" >"$log" 2>&1 &
  launcher_pid=$!
  for ((i = 0; i < 1800; i++)); do
    grep -q "Press Ctrl-C" "$log" && return 0
    kill -0 "$launcher_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Processes running a program of the install tree.
tree_pids() {
  local entry exe
  for entry in /proc/[0-9]*; do
    exe=$(readlink "$entry/exe" 2>/dev/null) || continue
    [[ "$exe" == "$prefix"/* ]] && echo "${entry#/proc/}"
  done
}

# Ctrl-C: SIGINT to the launcher's whole process group, as a terminal sends it.
stop_launcher() {
  [[ -n "$launcher_pid" ]] || return 0
  kill -INT -- "-$launcher_pid" 2>/dev/null
  wait "$launcher_pid" 2>/dev/null
}

ca() { echo "$prefix/data/ca.crt"; }
base=https://localhost:63002
token=""
api() { # api <method> <path> [curl args...]: the answer's body
  local method=$1 path=$2
  shift 2
  curl -sS --cacert "$(ca)" -X "$method" -H "Authorization: Bearer $token" "$@" "$base$path"
}
json() { # json <python expression over d> < document
  python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"
}
final_job() { # final_job <id>: the job's JSON once it left PENDING and RUNNING
  local answer state
  [[ -n "$1" ]] || return 0
  for ((i = 0; i < 1200; i++)); do
    answer=$(api GET "/brantis/v1/jobs/$1")
    state=$(json 'd.get("state","")' <<<"$answer" 2>/dev/null)
    [[ "$state" != PENDING && "$state" != RUNNING && -n "$state" ]] && break
    sleep 0.25
  done
  echo "$answer"
}
login() {
  token=$(curl -sS --cacert "$(ca)" -u root:rootpw -X POST "$base/brantis/v1beta1/auth/login" |
    json 'd["access_token"]' 2>/dev/null)
  [[ -n "$token" ]]
}

# ---- bundles: a bundle uploaded at once after a start, a FIFO in a bundle folder, a duplicate, and
# a custom build from a base whose ostrel.bat would write a file if it were run.
bundle_checks() {
  local log=$work/run-bundles.log marker=$work/ostrel-bat-ran tree=$work/bundle-tree
  local depot=$work/state/programdata/OSTREL/depot
  local stored=$depot/volume/pub/computeUpdate/2026.12.02.00
  "$source/testing/bundle-signer/ostrel-sign" example "$OSTREL_SIGNING_IDENTITY" "$work/bundles-example.zip"
  python3 - "$work/bundles-example.zip" "$tree" "$marker" "$work/bundle-bat.zip" "$work/bundle-dup.zip" <<'PY'
import os, sys, zipfile
example, root, marker, first, dup = sys.argv[1:]
zipfile.ZipFile(example).extractall(root)
# Another id than the example bundle the first run keeps.
old = root + "/packages/bp-2026.12.01.00.xml"
text = open(old).read().replace("2026.12.01", "2026.12.02")
os.remove(old)
open(root + "/packages/bp-2026.12.02.00.xml", "w").write(text)
os.makedirs(root + "/packages/cygwin/bin")
open(root + "/packages/cygwin/bin/xorriso.exe", "w").write("placeholder: the host's xorriso writes the image\n")
bat = root + "/packages/ostrel.bat"
open(bat, "w").write("#!/bin/sh\necho Ostrel 5.6.7\ntouch " + marker + "\n")
os.chmod(bat, 0o755)
def pack(out, extra):
    with zipfile.ZipFile(out, "w") as z:
        for top in ("manifest", "packages"):
            for folder, _, files in os.walk(os.path.join(root, top)):
                for name in files:
                    path = os.path.join(folder, name)
                    z.write(path, os.path.relpath(path, root))
        if extra:
            z.writestr("packages/readme.txt", "the same bundle id, another checksum\n")
pack(first, False)
pack(dup, True)
PY
  if ! launch "$log" || ! login; then
    failed "bundles: the run starts"
    cat "$log"
    stop_launcher
    return
  fi

  # Uploaded as soon as the hub answers: the solver is not running yet.
  local answer job
  answer=$(api POST /brantis/v1/firmware-bundles -F "file=@$work/bundle-bat.zip")
  job=$(final_job "$(json 'd["jobId"]' <<<"$answer" 2>/dev/null)")
  expect "bundles: a bundle uploaded right after start is onboarded" \
    test "$(json 'd["state"]' <<<"$job" 2>/dev/null)" == COMPLETE
  expect "... with its details" test -s "$stored/manifest/pkg_details.json"
  [[ -s "$stored/manifest/pkg_details.json" ]] || echo "$job"
  local sums
  sums=$(cd "$stored" && find . -type f -print0 | sort -z | xargs -0 sha256sum)

  # A FIFO in a bundle folder inside the depot: refused before it is opened, naming it.
  mkdir -p "$depot/mounts"
  cp -r "$tree" "$depot/mounts/fifo"
  mkfifo "$depot/mounts/fifo/packages/stuck.zip"
  answer=$(api POST /brantis/v1/firmware-bundles -H "Content-Type: application/json" \
    -d "{\"mountLocation\":\"$depot/mounts/fifo\"}")
  job=$(final_job "$(json 'd["jobId"]' <<<"$answer" 2>/dev/null)")
  expect "bundles: a FIFO in a mount location fails the job" \
    test "$(json 'd["state"]' <<<"$job" 2>/dev/null)" == ERROR
  expect "... naming it" grep -q 'special file detected at \\"packages/stuck.zip\\"' <<<"$job"
  grep -q 'packages/stuck.zip' <<<"$job" || echo "$answer $job"

  # The same bundle id with another checksum: refused, and the stored bundle is left as it was
  # (this upload also waits for the upload slot the FIFO's job had).
  answer=$(api POST /brantis/v1/firmware-bundles -F "file=@$work/bundle-dup.zip")
  job=$(final_job "$(json 'd["jobId"]' <<<"$answer" 2>/dev/null)")
  expect "bundles: a duplicate upload is refused" grep -q "already exists" <<<"$job"
  expect "... leaving every checksum of the stored bundle as it was" \
    test "$sums" == "$(cd "$stored" && find . -type f -print0 | sort -z | xargs -0 sha256sum)"

  # A custom bundle from it: the tooling version is read from ostrel.bat's text, never run.
  answer=$(api POST /brantis/v1/jobs -H "Content-Type: application/json" \
    -d '{"jobTemplate":"f2a6e814-9c3d-4b71-8e2a-5d6f0c1a7b93","resourceType":"brantis/firmware-bundle","resourceId":"2026.12.02.00","jobParams":{"serverGeneration":"Kyr12","baseBundleTreskId":"2026.12.02.00","name":"bundles-custom","description":"from the stored bundle","version":"1.0","baselineComponents":["nic_22.40.zip"],"componentPackages":[]}}')
  job=$(final_job "$(json 'd.get("id") or d.get("jobId") or ""' <<<"$answer" 2>/dev/null)")
  expect "bundles: a custom build from the stored bundle completes" \
    test "$(json 'd["state"]' <<<"$job" 2>/dev/null)" == COMPLETE
  [[ "$(json 'd["state"]' <<<"$job" 2>/dev/null)" == COMPLETE ]] || echo "$answer $job"
  expect "... reporting the tooling version from ostrel.bat's text" \
    bash -c "grep 'TRESK OSTREL version' '$log' | grep -q 5.6.7"
  expect "... which never ran" test ! -e "$marker"
  generated_catalogue_checks "$stored"
  details_failure_checks "$tree" "$stored"
  onboard_media_checks "$tree" "$log"
  stop_launcher
  onboard_auto_add_checks "$tree"
}

# ---- the example bundle brings no metadata.json: the catalogue the generator wrote for it names
# each component's SHA-256, taken while the component was copied into the depot.
generated_catalogue_checks() { # <stored bundle folder>
  expect "catalogue: the generated metadata.json names the stored component's SHA-256" \
    python3 - "$1" <<'PY'
import hashlib, json, sys
root = sys.argv[1]
doc = json.load(open(root + "/manifest/metadata.json"))
files = [f for c in doc["Components"] for v in c["Versions"] for f in v["Package"]["Files"]]
named = [f for f in files if f["Name"] == "nic_22.40.zip"]
digest = hashlib.sha256(open(root + "/packages/nic_22.40.zip", "rb").read()).hexdigest()
sys.exit(0 if named and all(f.get("SHA256Sum") == digest for f in named) else 1)
PY
}

# ---- a bundle whose details the solver cannot make (its masterdependency.xml is gone): it is
# onboarded and stays usable (the first use that needs its details makes them), and its job and
# activity say they are missing.
details_failure_checks() { # <unpacked bundle tree> <stored copy of it, with its catalogue>
  local depot=$work/state/programdata/OSTREL/depot
  local folder=$depot/mounts/no-details answer job bundles
  mkdir -p "$depot/mounts"
  cp -r "$1" "$folder"
  sed 's/2026\.12\.02/2026.12.03/g' "$2/manifest/metadata.json" >"$folder/manifest/metadata.json"
  # The bundle id also comes from the name of the bp- file.
  sed 's/2026\.12\.02/2026.12.03/g' "$folder/packages/bp-2026.12.02.00.xml" \
    >"$folder/packages/bp-2026.12.03.00.xml"
  rm -f "$folder/packages/bp-2026.12.02.00.xml" "$folder/packages/masterdependency.xml"
  answer=$(api POST /brantis/v1/firmware-bundles -H "Content-Type: application/json" \
    -d "{\"mountLocation\":\"$folder\"}")
  job=$(final_job "$(json 'd["jobId"]' <<<"$answer" 2>/dev/null)")
  expect "details: a bundle without its details is still onboarded" \
    test "$(json 'd["state"]' <<<"$job" 2>/dev/null)" == COMPLETE
  expect "... its job says they could not be made" \
    grep -q "bundle details (pkg_details.json) could not be made" <<<"$job"
  bundles=$(api GET /brantis/v1/firmware-bundles)
  expect "... its state is INVENTORY_COMPLETED" test "$(json '[b["qvx"]["state"] for b in d["items"] if b["id"] == "2026.12.03.00"]' <<<"$bundles" 2>/dev/null)" == "['INVENTORY_COMPLETED']"
  expect "... and so does its activity" \
    grep -q "could not be made" <<<"$(api GET "/brantis/v1/activities?limit=100")"
  grep -q "could not be made" <<<"$job" || echo "$answer $job"
}

# ---- sessions, lockout, TLS, the CA and file modes (while the first run is up, after onboarding)

# auth_login <user> <password> [curl args...]: the login's status and body ("<status> <body>").
auth_login() {
  local user=$1 password=$2
  shift 2
  curl -sS --cacert "$(ca)" -u "$user:$password" -X POST -w ' %{http_code}' "$@" \
    "$base/brantis/v1beta1/auth/login"
}
auth_refresh() { # auth_refresh <refresh token>: the refresh's body and status
  curl -sS --cacert "$(ca)" -X POST -H "Content-Type: application/json" -w ' %{http_code}' \
    -d "{\"refresh_token\":\"$1\"}" "$base/brantis/v1beta1/auth/refresh-token"
}
auth_field() { # auth_field <key> <<< "<body> <status>"
  sed 's/ [0-9]*$//' | json "d.get('$1', '')" 2>/dev/null
}

# The hub's wall clock, moved by auth_shift <seconds> (see wall_clock_shift.c).
auth_preload=""
auth_clock_setup() {
  printf '%-31s\n' 0 >"$work/clock-shift"
  cc -shared -fPIC -DSHIFT_FILE="\"$work/clock-shift\"" -o "$work/wall_clock_shift.so" \
    "$source/testing/installed/wall_clock_shift.c" -ldl -lpthread &&
    auth_preload=$work/wall_clock_shift.so
}
auth_shift() { printf '%-31s\n' "$1" | dd of="$work/clock-shift" conv=notrunc status=none; }

auth_checks() {
  # An administrator account of its own: a private passwd and group file in this namespace.
  mkdir -p "$work/etc"
  cp /etc/passwd "$work/etc/passwd"
  echo "alice:x:4242:4242:alice:/nonexistent:/usr/sbin/nologin" >>"$work/etc/passwd"
  grep -v '^sudo:' /etc/group >"$work/etc/group.base"
  echo "alice:x:4242:" >>"$work/etc/group.base"
  { cat "$work/etc/group.base"; echo "sudo:x:27:alice"; } >"$work/etc/group"
  mount --bind "$work/etc/passwd" /etc/passwd && mount --bind "$work/etc/group" /etc/group ||
    failed "private account files"
  echo "alice:alicepw:ostrel" >>"$work/pam/passdb"

  local answer refresh
  answer=$(auth_login alice alicepw)
  refresh=$(auth_field refresh_token <<<"$answer")
  expect "a member of the administrators' group logs in" test "${answer##* }" == 200
  answer=$(auth_refresh "$refresh")
  expect "... and refreshes" test "${answer##* }" == 200
  refresh=$(auth_field refresh_token <<<"$answer")
  # Leaving the group: the file is rewritten in place, so the bind mount shows the change.
  { cat "$work/etc/group.base"; echo "sudo:x:27:"; } >"$work/etc/group"
  answer=$(auth_refresh "$refresh")
  expect "a refresh after the account left the group is refused" test "${answer##* }" == 401
  expect "... with the login's text" \
    test "$(auth_field errorCode <<<"$answer")" == QVX-PELLIRA-BRANTIS-0401001
  umount /etc/group /etc/passwd

  # Wrong passwords from another loopback address lock root out for that address only.
  local alias=(--interface 127.0.0.2 --resolve localhost:63002:127.0.0.1)
  for _ in 1 2 3; do auth_login root wrong "${alias[@]}" >/dev/null; done
  answer=$(auth_login root rootpw "${alias[@]}")
  expect "three wrong passwords lock the source that sent them" test "${answer##* }" == 429
  answer=$(auth_login root rootpw --resolve localhost:63002:127.0.0.1)
  expect "... but not the account from another source" test "${answer##* }" == 200

  # TLS 1.2: AEAD suites with ECDHE only.
  local cipher want got
  for cipher in ECDHE-ECDSA-AES128-GCM-SHA256:yes ECDHE-ECDSA-AES256-GCM-SHA384:yes \
    ECDHE-ECDSA-CHACHA20-POLY1305:yes ECDHE-ECDSA-AES128-SHA:no ECDHE-ECDSA-AES256-SHA:no \
    ECDHE-ECDSA-AES128-SHA256:no ECDHE-ECDSA-AES256-SHA384:no; do
    want=${cipher##*:}
    cipher=${cipher%:*}
    got=no
    openssl s_client -connect 127.0.0.1:63002 -tls1_2 -cipher "$cipher" </dev/null 2>/dev/null |
      grep -q "Cipher is $cipher" && got=yes
    expect "TLS 1.2 with $cipher: accepted=$want" test "$got" == "$want"
  done

  expect "the hub's CA carries pathlen:0" \
    bash -c "openssl x509 -in '$(ca)' -noout -text | grep -q 'CA:TRUE, pathlen:0'"

  # A chain of refreshes ends 24 hours after its login (the default RefreshTokenExpiryHours).
  answer=$(auth_login root rootpw)
  refresh=$(auth_field refresh_token <<<"$answer")
  auth_shift $((23 * 3600))
  answer=$(auth_refresh "$refresh")
  expect "a refresh 23 hours after the login is taken" test "${answer##* }" == 200
  refresh=$(auth_field refresh_token <<<"$answer")
  auth_shift $((25 * 3600))
  answer=$(auth_refresh "$refresh")
  expect "... but its refresh past the login's end is refused" test "${answer##* }" == 401
  expect "... as expired" test "$(auth_field errorCode <<<"$answer")" == QVX-PELLIRA-BRANTIS-0401007
  auth_shift 0
  login # the run's own session may have been swept meanwhile
}

# Modes once an analysis ran: the store 0600; logs and the per-server folders with the solver's
# requests and answers 0640 or 0600 in folders 0750 or 0700.
auth_modes() {
  local store file mode wide
  store=$(find "$work/state" "$prefix" -name ostrel.db -print -quit 2>/dev/null)
  expect "the hub's store is found" test -n "$store"
  for file in "$store" "$store-wal" "$store-shm"; do
    [[ -f "$file" ]] && expect "${file##*/} is 0600" test "$(stat -c %a "$file")" == 600
  done
  local -a trees
  mapfile -t trees < <(find "$work/state" "$prefix" \( -name ostrel.log -o -name server.log \) \
    -printf '%h\n' 2>/dev/null | sort -u)
  ((${#trees[@]})) || trees=("$work/none")
  expect "a per-server log exists" bash -c 'find "$@" -mindepth 2 -name server.log | grep -q .' _ \
    "${trees[@]}"
  mode=$(stat -c %a "$(find "${trees[@]}" -maxdepth 1 -name ostrel.log -print -quit)")
  expect "the hub's log is 0640 or 0600" test "$mode" == 640 -o "$mode" == 600
  wide=$( (find "${trees[@]}" -type d -perm /027
    find "${trees[@]}" -type f -perm /037) 2>/dev/null | sort -u)
  expect "no log, request, answer or their folder is open to other accounts" test -z "$wide"
  [[ -z "$wide" ]] || ls -ld $wide
}

# The installed sweepkit over logs holding a secret in every key form: each HIDDEN value is gone
# from the archive, each kept word is still there.
auth_redaction() {
  local logs=$work/sweep/logs out=$work/sweep/out
  mkdir -p "$logs" "$out"
  printf '%s\n' '{"NewPassword":"HIDDEN1","db_password": "HIDDEN 2","accessToken" : "HIDDEN3",' \
    '"client_secret":"HIDDEN4","Credentials":"HIDDEN5","apiKeyId":"HIDDEN6","user":"kept-json"}' \
    >"$logs/form.json"
  printf '%s\n' 'db_password: HIDDEN7' '  clientSecret: HIDDEN 8' '- API-KEY: HIDDEN9' \
    "'db_passwd': HIDDEN10" 'name: kept-yaml' >"$logs/form.yaml"
  printf '%s\n' '[db]' 'DbPassword = HIDDEN11' 'ClientSecret="HIDDEN 12"' 'host = kept-ini' \
    >"$logs/form-ini.txt"
  printf '%s\n' "connect user=kept-kv db_passwd=HIDDEN13 accessToken=HIDDEN14 MYAPIKEY='HIDDEN 15'" \
    'Credential_File=HIDDEN16 --password HIDDEN17' >"$logs/form-kv.log"
  printf 'a\0b token=HIDDEN18 kept-zero\n\0\0' >"$logs/zero.log"
  python3 -c "open('$logs/wide.log','wb').write('password: HIDDEN19\nkept-wide\n'.encode('utf-16'))"
  OSTREL_HOME=$prefix PROGRAMDATA=$work/state/programdata OSTREL_LOG_DIR=$logs \
    "$prefix/sweepkit" --no-os-commands --output-dir "$out" </dev/null >"$work/sweep/run.log" 2>&1
  local found
  found=$(python3 - "$out" <<'PY'
import glob, sys, zipfile
kept = {"form.json": "kept-json", "form.yaml": "kept-yaml", "form-ini.txt": "kept-ini",
        "form-kv.log": "kept-kv", "zero.log": "kept-zero", "wide.log": "kept-wide"}
archive = zipfile.ZipFile(glob.glob(sys.argv[1] + "/*.zip")[0])
for name in archive.namelist():
    data = archive.read(name)
    text = data.decode("utf-16") if data[:2] == b"\xff\xfe" else data.decode("latin-1")
    base = name.rsplit("/", 1)[-1]
    if "HIDDEN" in text:
        print(f"{name}: a secret in clear")
    if base in kept:
        if kept.pop(base) not in text:
            print(f"{name}: lost what it should keep")
for base in kept:
    print(f"{base}: missing")
PY
  )
  expect "sweepkit hides the value of every key form and keeps the rest" test -z "$found"
  [[ -z "$found" ]] || { echo "$found"; cat "$work/sweep/run.log"; }
}

# ---- start-up, stop and lock checks

# A second launcher while one runs is refused before it touches anything; then the terminal's
# SIGINT and a supervisor's SIGTERM to the launcher within 100 ms, during a running update, stop
# everything in order: no job left RUNNING, no tool process, the hub's shutdown lines at the end.
stop_and_lock_checks() { # stop_and_lock_checks <server id> <log of the running launcher>
  local server=$1 log=$2
  env $(launch_env) "$prefix/bin/ostrel-launch" --state "$work/state-other" >"$work/second.log" 2>&1
  expect "a second launcher on the same tree exits 1" test $? -eq 1
  expect "... saying who runs" \
    grep -q "already running (pid $launcher_pid, state $work/state)" "$work/second.log"
  expect "... before touching anything" test ! -e "$work/state-other/programdata"

  local update id state=""
  update=$(api POST /brantis/v1/jobs -H "Content-Type: application/json" -d \
    "{\"jobTemplate\":\"fd54a96c-cabc-42e3-aee3-374a2d009dba\",\"resourceType\":\"brantis/server\",\"resourceId\":\"$server\",\"jobParams\":{\"bundle_id\":\"2026.12.01.00\"}}")
  id=$(json 'd["id"]' <<<"$update" 2>/dev/null)
  for ((i = 0; i < 600; i++)); do
    state=$(api GET "/brantis/v1/jobs/$id" | json 'd.get("state","")' 2>/dev/null)
    [[ "$state" == RUNNING ]] && break
    sleep 0.1
  done
  expect "an update runs" test "$state" == RUNNING
  [[ "$state" == RUNNING ]] || echo "$update"
  kill -INT -- "-$launcher_pid" 2>/dev/null
  sleep 0.05
  kill -TERM "$launcher_pid" 2>/dev/null
  wait "$launcher_pid" 2>/dev/null
  launcher_pid=""
  expect "after SIGINT and SIGTERM no process of the tree is left" test -z "$(tree_pids)"
  local db=$prefix/data/ostrel.db unfinished
  unfinished=$(python3 -c "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); print(c.execute(\"select count(*) from jobs where state in ('PENDING','RUNNING')\").fetchone()[0])" "$db" 2>&1)
  expect "... and no job left RUNNING" test "$unfinished" == 0
  [[ "$unfinished" == 0 ]] || echo "  unfinished jobs: $unfinished"
  expect "... and the hub's log ends with its shutdown lines" \
    bash -c "grep -A100 'Shutting down' '$log' | grep -q 'Server stopped gracefully'"
}

# ---- a component package's form through the hub's proxy

# The hub takes the client's form apart and sends it on to Pendrall as a new form, chunked: a
# package one byte past 32 MiB arrives whole, so Pendrall asks for a second signature part.
proxy_upload_checks() {
  local answer
  head -c $((32 * 1024 * 1024 + 1)) /dev/urandom >"$work/edge.rpm"
  echo signature >"$work/edge.compsig"
  answer=$(api POST /brantis/v1/component-packages -F "files=@$work/edge.rpm" \
    -F "files=@$work/edge.compsig")
  expect "a package's form through the hub reaches Pendrall whole, one byte past 32 MiB" \
    test "$(json '("SIGNATURE_COUNT_MISMATCH", 2, 1) in [(i["code"], i.get("expected"),
      i.get("received")) for e in d["errorDetails"] for i in e["issues"]]' <<<"$answer" 2>/dev/null)" \
      == True
  [[ "$answer" == *SIGNATURE_COUNT_MISMATCH* ]] || echo "  answer: ${answer:0:300}"
  rm -f "$work/edge.rpm" "$work/edge.compsig"
}

# ---- a controller that refuses, and one that reports no model or processor

# An onboarding against an address where nothing listens shows its attempts in the child's status
# and a cancel of it ends both jobs CANCELLED within 5 s, leaving no controller tool running.
refused_onboarding_checks() {
  local answer parent child="" status="" i
  answer=$(api POST /brantis/v1/servers -H "Content-Type: application/json" \
    -d '{"morva":[{"ip":"127.0.0.9","username":"admin","password":"admin-password"}]}')
  parent=$(json 'd["jobId"]' <<<"$answer" 2>/dev/null)
  for ((i = 0; i < 1200; i++)); do
    answer=$(api GET "/brantis/v1/jobs?limit=100")
    child=$(json "next((j['id'] for j in d['items'] if j.get('parentJobId') == '$parent'), '')" \
      <<<"$answer" 2>/dev/null)
    [[ -n "$child" ]] &&
      status=$(api GET "/brantis/v1/jobs/$child" | json 'd.get("status","")' 2>/dev/null)
    [[ "$status" == *"attempt "*" of 10: "* ]] && break
    sleep 0.1
  done
  expect "a refused onboarding shows its attempts and the transport's reason in the job's status" \
    grep -q "attempt [0-9]* of 10: Morva not reachable: cannot connect: " <<<"$status"
  grep -q "attempt [0-9]* of 10: Morva not reachable: cannot connect: " <<<"$status" ||
    echo "  status: $status"
  api POST "/brantis/v1/jobs/$parent/cancel" >/dev/null
  local states=""
  for ((i = 0; i < 50; i++)); do
    states="$(api GET "/brantis/v1/jobs/$parent" | json 'd["state"]' 2>/dev/null)"
    states+=" $(api GET "/brantis/v1/jobs/$child" | json 'd["state"]' 2>/dev/null)"
    [[ "$states" == "CANCELLED CANCELLED" ]] && break
    sleep 0.1
  done
  expect "... and a cancel ends it CANCELLED within 5 s" test "$states" == "CANCELLED CANCELLED"
  local tool="" pid
  for pid in $(tree_pids); do
    [[ $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) == *127.0.0.9* ]] && tool+=" $pid"
  done
  expect "... with no controller tool left on the address" test -z "$tool"
}

# An analysis against a bundle id that does not exist: the batch ends COMPLETE with result code
# FAILURE and names its failed child, the child's server and the child's own reason.
failed_analysis_checks() { # <server id>
  local answer batch outcome child reason status
  answer=$(api POST /brantis/v1/analyze-firmware-update -H "Content-Type: application/json" \
    -d "{\"serverTreskIds\":[{\"serverId\":\"$1\",\"treskId\":\"no-such-bundle\"}]}")
  batch=$(final_job "$(json 'd["id"]' <<<"$answer" 2>/dev/null)")
  outcome=$(json 'd["state"] + " " + d["resultCode"] + " " + d["results"]["analyze_failed_devices"][0]
    + " " + d["results"]["analyze_failed_jobs"][0]["server_id"]' <<<"$batch" 2>/dev/null)
  expect "an analysis of a missing bundle ends COMPLETE with FAILURE naming its server ($outcome)" \
    test "$outcome" == "COMPLETE FAILURE $1 $1"
  child=$(json 'd["results"]["analyze_failed_jobs"][0]["job_id"]' <<<"$batch" 2>/dev/null)
  reason=$(json 'd["results"]["analyze_failed_jobs"][0]["reason"]' <<<"$batch" 2>/dev/null)
  status=$(api GET "/brantis/v1/jobs/$child" | json 'd["state"] + " " + d["status"]' 2>/dev/null)
  expect "... with the failed child's reason ($reason)" \
    test -n "$reason" -a "$status" == "ERROR $reason"
  [[ -n "$reason" ]] || echo "  batch: $batch"
}

# A filter a listing cannot parse is the caller's fault: 400 in the listing's own words, through
# baseline for the public bundle list.
refused_filter() { # <route> <filter> <the answer's words>
  local code
  code=$(curl -sS -o "$work/filter.json" -w '%{http_code}' --cacert "$(ca)" \
    -H "Authorization: Bearer $token" -G --data-urlencode "filter=$2" "$base$1")
  expect "$1 refuses the filter \"$2\" with 400 \"$3\"" \
    bash -c '[[ $1 == 400 ]] && grep -qF "$2" "$3"' _ "$code" "$3" "$work/filter.json"
  [[ "$code" == 400 ]] || echo "  $code $(cat "$work/filter.json")"
}
refused_filter_checks() {
  local route filter
  for route in "/brantis/v1/jobs|Invalid filter syntax" "/brantis/v1/servers|Invalid filter syntax" \
    "/brantis/v1/activities|Unsupported activity filter" \
    "/brantis/v1/firmware-bundles|invalid filter: "; do
    for filter in "id eq 1) or (1=1" "contains(bogus,'%')"; do
      refused_filter "${route%%|*}" "$filter" "${route#*|}"
    done
  done
  refused_filter /brantis/v1/jobs "contains(name,'%')" "Invalid filter syntax"
  # The bundles route gives the parser's own reason, nothing in front of it or after it.
  refused_filter /brantis/v1/firmware-bundles "id eq 'x" \
    '"message":"invalid filter: unterminated string literal"'
}

# A second simulated controller whose system reports neither its model nor its processor: its
# compliance check against the bundle completes.
modelless_compliance_checks() {
  local bundle=$1 mockup=$work/mockup-bare server="" answer job i sim_bare
  cp -r "$work/mockup" "$mockup"
  python3 - "$mockup/Systems/1/index.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
doc.pop("Model", None)
doc.pop("ProcessorSummary", None)
doc["SerialNumber"], doc["SKU"], doc["UUID"] = "QSIM0000002", "CR440-SIM-02", "30373237-3132-4d32-3230-303030303032"
json.dump(doc, open(sys.argv[1], "w"))
PY
  "$build/bin/redfish-sim" --address 127.0.0.3 --port 443 --generation 6 --cert-dir "$work/sim-ca" \
    --mockup "$mockup" >"$work/sim-bare.log" 2>&1 &
  sim_bare=$!
  for ((i = 0; i < 300; i++)); do
    grep -q "^url " "$work/sim-bare.log" && break
    sleep 0.1
  done
  answer=$(api POST /brantis/v1/servers -H "Content-Type: application/json" \
    -d '{"morva":[{"ip":"127.0.0.3","username":"admin","password":"admin-password"}]}')
  job=$(json 'd["jobId"]' <<<"$answer" 2>/dev/null)
  final_job "$job" >/dev/null
  server=$(api GET /brantis/v1/servers |
    json "next((s['id'] for s in d['items'] if s.get('ipAddress') == '127.0.0.3'), '')" 2>/dev/null)
  expect "a controller without model or processor is onboarded" test -n "$server"
  [[ -n "$server" ]] || api GET "/brantis/v1/jobs?limit=100" | json \
    "[print(' ', j['name'], j['state'], j['status']) for j in d['items'] if '127.0.0.3' in j['name'] or j['id'] == '$job']" 
  answer=$(api POST /brantis/v1/jobs -H "Content-Type: application/json" -d \
    "{\"jobTemplate\":\"2459fb9b-1bd2-4ef1-ad84-87e4ab97da40\",\"resourceType\":\"brantis/server\",\"resourceId\":\"$server\",\"jobParams\":{\"bundle_id\":\"$bundle\"}}")
  job=$(final_job "$(json 'd["id"]' <<<"$answer" 2>/dev/null)")
  expect "... and its compliance check completes" \
    test "$(json 'd["state"] + " " + str(d.get("resultCode"))' <<<"$job" 2>/dev/null)" == \
    "COMPLETE SUCCESS"
  [[ "$(json 'd["state"]' <<<"$job" 2>/dev/null)" == COMPLETE ]] || echo "  $answer $job"
  kill "$sim_bare" 2>/dev/null
  wait "$sim_bare" 2>/dev/null
}

# ---- the solver's trust checks (the hub started it; the launcher made the credential)

# solver_unprivileged <command...>: as the unprivileged account, where this namespace maps it.
solver_unprivileged() {
  if setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
  else
    echo "note: no unprivileged account mapped here; the call goes without the credential as this user"
    "$@"
  fi
}

solver_trust_checks() {
  local solver=http://127.0.0.1:5030 code
  code=$(solver_unprivileged curl -s -o /dev/null -w '%{http_code}' "$solver/metrics" | tail -1)
  expect "the solver refuses a call without the credential (401)" test "$code" == 401
  code=$(solver_unprivileged curl -s -o /dev/null -w '%{http_code}' -X POST \
    -H "Content-Type: application/json" -d '{"ManifestPath":"/etc"}' \
    "$solver/api/zoltra/bundles/details/calculate" | tail -1)
  expect "... also on the bundle-details route" test "$code" == 401
  code=$(solver_unprivileged curl -s -o /dev/null -w '%{http_code}' "$solver/healthz" | tail -1)
  expect "... while its health route answers" test "$code" == 204
  expect "... and the refusal is logged with the caller's address" \
    grep -rq 'Refused request without the service credential.*"remote_addr":"127.0.0.1"' \
    "$work/run1.log"

  # Another address of this host: the solver the hub started listens on loopback only.
  ip addr add 10.83.0.1/32 dev lo 2>/dev/null
  expect "the solver cannot be reached on a non-loopback address" \
    bash -c "! curl -s -m 5 -o /dev/null http://10.83.0.1:5030/healthz"

  local logs
  logs=$(find "$work/state/programdata" -path '*/zoltra-ormund/zoltra.log' 2>/dev/null | head -1)
  expect "the hub's solver logs under the hub's log folder" test -n "$logs"
  expect "... each request's lines together there, numbered from 0 without a gap" \
    python3 - "$logs" <<'PY'
import sys
seen, last, lines = {}, None, 0
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    head = line[24:].split(": ", 1)[0].rsplit(":", 5)
    # Process lines and malformed-pair reports carry no request of their own.
    if len(head) < 6 or head[0] in ("STARTUP", "UNKNOWN") or not head[1].isdigit():
        continue
    request, number = head[0], int(head[1])
    lines += 1
    if request != last and request in seen:
        sys.exit(f"{request} comes back after another request's lines")
    if seen.get(request, -1) + 1 != number:
        sys.exit(f"{request} jumps to line {number}")
    seen[request], last = number, request
sys.exit(0 if lines else "no request lines")
PY

  # Started by hand with the default log folder, a link planted there stops it.
  local planted=$work/planted-solver-logs out=$work/solver-planted.log
  mkdir -p "$planted"
  ln -sfn "$planted" /tmp/brisel-zoltra-ormund
  env ZOLTRA_PORT=0 OSTREL_SERVICE_CREDENTIAL="$work/state/programdata/OSTREL/service.credential" \
    timeout 30 "$prefix/zoltra-ormund" >"$out" 2>&1
  expect "a planted /tmp/brisel-zoltra-ormund link stops the solver with status 1" test $? -eq 1
  expect "... naming it" grep -q "log folder /tmp/brisel-zoltra-ormund is a symbolic link" "$out"
  expect "... writing nothing through it" test -z "$(ls -A "$planted")"
  rm -f /tmp/brisel-zoltra-ormund
}

inside() {
  set -m # each launcher in its own process group, SIGINT not ignored
  ip link set lo up || {
    failed "loopback up in the private namespace"
    return
  }
  write_pam_matrix "$work/pam" rootpw
  auth_clock_setup

  # A simulated controller where the discovery tool probes (port 443), on a loopback address that
  # is not the local server's. Its CA is this namespace's only system root, as a controller's
  # certificate is trusted on a real host.
  mkdir -p "$work/sim-ca" "$work/certs"
  prepare_mockup "$source" "$work/mockup"
  "$build/bin/redfish-sim" --address 127.0.0.2 --port 443 --generation 6 --cert-dir "$work/sim-ca" \
    --mockup "$work/mockup" >"$work/sim.log" 2>&1 &
  sim=$!
  trap 'stop_launcher; kill "$sim" 2>/dev/null' EXIT
  for ((i = 0; i < 300; i++)); do
    grep -q "^url " "$work/sim.log" && break
    sleep 0.1
  done
  cp "$work/sim-ca/ca.pem" "$work/certs/ca-certificates.crt"
  cp "$work/sim-ca/ca.pem" "$work/certs/sim.pem"
  use_trust_roots "$work/certs" || failed "private trust roots"
  operator_answers_without_starting

  if ! launch "$work/run1.log"; then
    failed "first run starts every service"
    cat "$work/run1.log"
    kill "$sim"
    return
  fi
  pass "first run starts every service"
  expect "the hub's CA is where the launcher says" grep -q "CA certificate: $(ca)" "$work/run1.log"
  expect "log in through PAM" login
  operator_checks_while_running "$work/run1.log"

  # The controller tool: onboarding the simulated controller runs it.
  local onboard job
  onboard=$(api POST /brantis/v1/servers -H "Content-Type: application/json" \
    -d '{"morva":[{"ip":"127.0.0.2","username":"admin","password":"admin-password"}]}')
  job=$(final_job "$(json 'd["jobId"]' <<<"$onboard" 2>/dev/null)")
  local server
  server=$(api GET /brantis/v1/servers | json 'd["items"][0]["id"]' 2>/dev/null)
  expect "onboarding through rest/morvarest/morvarest records the controller" test -n "$server"
  [[ -n "$server" ]] || echo "$onboard $job"
  expect "the hub found morvarest" \
    bash -c "! grep 'binary not found' '$work/run1.log' | grep -v 'localhost: detectmorva'"
  installed_help_checks "$prefix/rest/morvarest/morvarest" "$work"
  auth_checks

  # The discovery tool beside the hub.
  local discovery
  discovery=$(api POST /brantis/v1/jobs -H "Content-Type: application/json" \
    -d '{"jobTemplate":"d0afcc35-c6a9-4d05-adc8-f9e686b5fdfc","jobParams":{"ips":["127.0.0.2"]}}')
  final_job "$(json 'd["id"]' <<<"$discovery" 2>/dev/null)" >/dev/null
  local found
  found=$(api GET /brantis/v1/discovered-servers)
  if grep -q '"127.0.0.2"' <<<"$found" && ! grep -q "trawlen" <<<"$found"; then
    pass "trawlen probed the controller"
  else
    failed "trawlen probed the controller"
    echo "$found"
  fi

  # A bundle signed with the local identity, uploaded through the hub, onboarded by baseline.
  "$source/testing/bundle-signer/ostrel-sign" example "$OSTREL_SIGNING_IDENTITY" "$work/example.zip"
  local uploaded onboarded
  uploaded=$(api POST /brantis/v1/firmware-bundles -F "file=@$work/example.zip")
  onboarded=$(final_job "$(json 'd["jobId"]' <<<"$uploaded" 2>/dev/null)")
  expect "baseline onboards the locally signed bundle" \
    test "$(json 'd["state"]' <<<"$onboarded" 2>/dev/null)" == COMPLETE
  [[ "$(json 'd["state"]' <<<"$onboarded" 2>/dev/null)" == COMPLETE ]] || echo "$uploaded $onboarded"
  local list
  list=$(api GET /brantis/v1/firmware-bundles)
  expect "the bundle list is JSON and holds the bundle" \
    bash -c "json() { python3 -c \"import json,sys; d=json.load(sys.stdin); print(\$1)\"; }; json 'd' <<<'$list' | grep -q 2026.12.01.00"

  refused_onboarding_checks
  modelless_compliance_checks 2026.12.01.00

  # The solver: an analysis makes the hub start zoltra-ormund from its own folder.
  local analysis
  analysis=$(api POST /brantis/v1/analyze-firmware-update -H "Content-Type: application/json" \
    -d "{\"serverTreskIds\":[{\"serverId\":\"$server\",\"treskId\":\"2026.12.01.00\"}]}")
  local batch_end
  batch_end=$(json 'd["state"] + ": " + d["status"]' \
    <<<"$(final_job "$(json 'd["id"]' <<<"$analysis" 2>/dev/null)")" 2>/dev/null)
  expect "the job engine's batch monitor ends the analysis parent ($batch_end)" \
    test "${batch_end%%: *}" == COMPLETE
  expect "the hub started zoltra-ormund from its folder" \
    bash -c "for e in /proc/[0-9]*/exe; do [[ \$(readlink \$e 2>/dev/null) == '$prefix/zoltra-ormund' ]] && exit 0; done; exit 1"
  failed_analysis_checks "$server"
  refused_filter_checks
  solver_trust_checks

  # Pendrall through the hub.
  local packages
  packages=$(curl -sS -o /dev/null -w '%{http_code}' --cacert "$(ca)" \
    -H "Authorization: Bearer $token" "$base/brantis/v1/component-packages")
  expect "pendrall serve answers through the hub" test "$packages" == 200
  proxy_upload_checks

  auth_modes
  auth_redaction

  stop_launcher
  local left
  left=$(tree_pids)
  expect "Ctrl-C stops every service of the tree" test -z "$left"
  for pid in $left; do echo "  still running: $pid $(readlink "/proc/$pid/exe" 2>/dev/null)"; done
  [[ -z "$(tree_pids)" ]] || kill $(tree_pids) 2>/dev/null
  state_checks
  port_held_checks

  # An upload killed part-way left its image in the settings' depot: the next start removes it, but
  # not an image whose upload (here: this shell) still holds its lock.
  local tresk=$work/state/programdata/OSTREL/depot/tresk held_fd
  local leftover=$tresk/5a0bc16d-9f8e-4c2d-8fa6-8e71d26dafc5_killed.zip
  local held=$tresk/6b1cd27e-a09f-4d3e-9ab7-9f82e37eb0d6_held.zip
  mkdir -p "$tresk"
  echo PK >"$leftover"
  echo PK >"$held"
  exec {held_fd}<"$held"
  flock -x "$held_fd"

  # A second run keeps the data.
  if launch "$work/run2.log"; then
    login
    expect "a second run keeps the bundle" bash -c "curl -sS --cacert '$(ca)' -H 'Authorization: Bearer $token' $base/brantis/v1/firmware-bundles | grep -q 2026.12.01.00"
    expect "a restart removes a killed upload's image from the depot" test ! -e "$leftover"
    expect "... but not an image an upload still holds" test -e "$held"
    debuglogdir_checks
    stop_and_lock_checks "$server" "$work/run2.log"
    operator_sweeps_one_installation
    sweep_own_state_checks
    signal_table "$server"
  else
    failed "second run starts"
    cat "$work/run2.log"
  fi
  exec {held_fd}<&-

  bundle_checks

  # A damaged host secret: the hub stops naming the file, the stored master key is kept.
  local secret=$work/state/programdata/OSTREL/host.key sealed
  sealed=$(sha256sum "$work/state/keyring/master_key")
  cp "$secret" "$work/host.key.good"
  echo "damaged" >"$secret"
  env $(launch_env) "$prefix/bin/ostrel-launch" --state "$work/state" >"$work/run3.log" 2>&1
  expect "a damaged host secret exits 1" test $? -eq 1
  expect "... naming the file" grep -q "host secret $secret is damaged" "$work/run3.log"
  expect "... keeping the stored master key" test "$(sha256sum "$work/state/keyring/master_key")" == "$sealed"
  cp "$work/host.key.good" "$secret"

  # A missing trust folder: the launcher stops before starting anything.
  mv "$prefix/keys" "$work/keys.kept"
  "$prefix/bin/ostrel-launch" --state "$work/state" >"$work/run4.log" 2>&1
  expect "a missing trust folder exits 1" test $? -eq 1
  expect "... naming the folder" grep -q "trust folder $prefix/keys is missing" "$work/run4.log"
  mv "$work/keys.kept" "$prefix/keys"
  expect "nothing was left running" test -z "$(tree_pids)"

  kill "$sim" 2>/dev/null
  wait "$sim" 2>/dev/null
  trap - EXIT
}

# ---- the operator's first hour: help, versions, input-file checks, labels, the service unit

# Every installed program answers --help and --version at once, starting and binding nothing.
operator_answers_without_starting() {
  local before program arg out status
  before=$(ss -Hltn | sort)
  for program in ostrel-server zoltra-ormund trawlen rest/morvarest/morvarest baseline \
    tresk-metagen pendrall ostrel sweepkit bin/ostrel-launch; do
    for arg in --help --version; do
      out=$(timeout 10 "$prefix/$program" "$arg" 2>&1)
      status=$?
      if ((status == 0)) && [[ -n "$out" && "$(ss -Hltn | sort)" == "$before" && -z "$(tree_pids)" ]]; then
        pass "$program $arg answers and starts nothing"
      else
        failed "$program $arg answers and starts nothing (status $status)"
        echo "$out" | head -5
      fi
    done
  done
  expect "ostrel --version is the build's version" \
    bash -c "'$prefix/ostrel' --version | grep -q '^ostrel [0-9]*\.[0-9]*\.[0-9]* (commit '"
  # A misspelt key stops ostrel before it needs the hub (none runs yet: a login would fail with 255).
  printf 'USE_LOCATION=/tmp/b.iso\nDRYRN=1\n[TARGETS]\nHOST=127.0.0.2\nUID=a\nPWD=b\n[END]\n' \
    >"$work/typo.txt"
  env -u OSTREL_HOME "$prefix/ostrel" --inputfile "$work/typo.txt" >"$work/typo.log" 2>&1
  expect "an input file with DRYRN=1 is refused with 254" test $? -eq 254
  expect "... naming the line and the key" grep -q 'line 2: unknown key "DRYRN"' "$work/typo.log"
}

# While the services run: ostrel finds its hub's CA from its own folder, the console is labelled,
# and a tree as installed does not warn.
operator_checks_while_running() {
  local log=$1 tokens
  tokens=$(env -u OSTREL_HOME "$prefix/ostrel" --print-token 2>"$work/print-token.err")
  expect "ostrel logs in without OSTREL_HOME" test "$(wc -l <<<"$tokens")" -eq 2
  [[ "$(wc -l <<<"$tokens")" -eq 2 ]] || cat "$work/print-token.err"
  local name
  for name in ostrel-server baseline pendrall; do
    expect "the console labels $name's lines" grep -q "^$name: " "$log"
  done
  expect "no warning about the missing user.yaml" bash -c "! grep -q 'Could not read config file' '$log'"
  expect "no warning about the default baseline URL" \
    bash -c "! grep -q 'baseline.service_url not set' '$log'"
  # Nor about the CA not made yet, the solver not started yet or the missing web interface.
  expect "a first start of a complete tree warns about nothing" bash -c "! grep -i 'warn' '$log'"
}

# Sweepkit on this tree and its launcher's state folder takes nothing of another installation on
# the host, even when the environment names that one.
operator_sweeps_one_installation() {
  local other=$work/other-install
  mkdir -p "$other/config" "$other/programdata/OSTREL/20_1_0/logs" "$other/programdata/OSTREL/logs" \
    "$work/sweep" "$work/sweep-out"
  printf 'logging:\n  dir: %s\n' "$other/programdata/OSTREL/20_1_0/logs" >"$other/config/user.yaml"
  echo "other-installation-marker" >"$other/programdata/OSTREL/20_1_0/logs/ostrel.log"
  echo "other-installation-marker" >"$other/programdata/OSTREL/logs/launch.log"
  OSTREL_HOME=$other PROGRAMDATA=$other/programdata "$prefix/sweepkit" -install-dir "$prefix" \
    -state "$work/state" -output-dir "$work/sweep" -no-os-commands >"$work/sweep.log" 2>&1
  local archive
  archive=$(find "$work/sweep" -name '*.zip' | head -n 1)
  if [[ -z "$archive" ]] ||
    ! python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
      "$archive" "$work/sweep-out"; then
    failed "sweepkit -install-dir -state writes an archive"
    cat "$work/sweep.log"
    return
  fi
  expect "sweepkit takes this tree's hub log" \
    bash -c "find '$work/sweep-out' -path '*/logs/20_1_0/ostrel.log' -size +0 | grep -q ."
  expect "... and its database" bash -c "find '$work/sweep-out' -name '*.db' | grep -q ."
  expect "... and nothing of another installation" \
    bash -c "! grep -rlq other-installation-marker '$work/sweep-out'"
}

# The install tree's service unit and settings example.
operator_install_tree() {
  local unit=$prefix/lib/systemd/system/ostrel.service
  expect "the systemd unit runs this tree's launcher" grep -qx "ExecStart=$prefix/bin/ostrel-launch" "$unit"
  expect "... stops by SIGTERM and restarts on failure" \
    bash -c "grep -qx 'KillSignal=SIGTERM' '$unit' && grep -qx 'Restart=on-failure' '$unit'"
  expect "config/user.yaml.example is installed" grep -q "^  depot_path:" "$prefix/config/user.yaml.example"
  expect "scripts/install says how to enable the unit" grep -q "systemctl link $unit" "$work/reinstall.log"
}

if [[ "${3:-}" == --inside ]]; then
  work=$4
  prefix=$5
  inside
  echo "failures=$failures" >"$work/inside.result"
  exit 0
fi

# ---- outside: the install step and what a bad prefix gets

install() { "$source/scripts/install" "$@" "$build"; }

echo "keep" >"$work/a-file"
install "$work/a-file" >"$work/bad1.log" 2>&1
expect "a file as prefix exits 1" test $? -eq 1
expect "... naming it" grep -q "$work/a-file exists and is not a folder" "$work/bad1.log"
expect "... leaving it as it was" test "$(cat "$work/a-file")" == keep

mkdir -p "$work/foreign"
echo "notes" >"$work/foreign/notes.txt"
install "$work/foreign" >"$work/bad2.log" 2>&1
expect "a foreign folder as prefix exits 1" test $? -eq 1
expect "... naming what is missing" grep -q "$work/foreign/bin/ostrel-launch is missing" "$work/bad2.log"
expect "... adding nothing" test "$(ls -A "$work/foreign")" == notes.txt

if ! install "$work/first" >"$work/install.log" 2>&1; then
  failed "scripts/install"
  cat "$work/install.log"
  finish
fi
pass "scripts/install"
# A tree moved to another prefix keeps working.
mv "$work/first" "$work/tree"
prefix="$work/tree"
for file in ostrel-server zoltra-ormund trawlen rest/morvarest/morvarest baseline tresk-metagen \
  pendrall ostrel bin/ostrel-launch; do
  expect "$file is installed" test -x "$prefix/$file"
done
for file in config/pendrall.yaml config/system-signing-key.asc etc/pam.d/ostrel \
  keys/nand_public_key.pem keys/mldsa_morva5_public_key.pem keys/gpg_public_keys.tar; do
  expect "$file is installed" test -f "$prefix/$file"
done
echo "# edited" >>"$prefix/config/pendrall.yaml"
install "$prefix" >"$work/reinstall.log" 2>&1
expect "a second install keeps an edited pendrall.yaml" grep -q "# edited" "$prefix/config/pendrall.yaml"
operator_install_tree
install_option_checks

# The launcher of a tree with a program missing.
mkdir -p "$work/broken/bin"
cp "$prefix/bin/ostrel-launch" "$work/broken/bin/"
"$work/broken/bin/ostrel-launch" >"$work/bad3.log" 2>&1
expect "a launcher outside a complete tree exits 1" test $? -eq 1
expect "... naming the missing program" grep -q "$work/broken/ostrel-server is missing" "$work/bad3.log"

unshare -rnm bash "$source/testing/installed/private_tmp.sh" "$work" "$source" "$build" -- \
  bash "$0" "$build" "$source" --inside "$work" "$prefix"
if [[ -f "$work/inside.result" ]]; then
  inner=$(sed -n 's/^failures=//p' "$work/inside.result")
  failures=$((failures + inner))
else
  failed "the run in the private network namespace"
fi
install_unit_state_checks
finish
