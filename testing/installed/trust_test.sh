#!/usr/bin/env bash
# Another local account against the installed system: the tree scripts/install lays down, started by
# the installed launcher in private network, mount and user namespaces, with the test's account as
# root and uid 65534 as the unprivileged user of the same host. That user cannot read the service
# credential and gets 401 from the hub's internal API (one log line naming its address), baseline,
# Pendrall and the solver (whose health alone answers it, on loopback only), with nothing changed
# and nothing of its own run; a log folder it plants at the solver's shared default stops the
# solver. With the credential, baseline and Pendrall take a bundle folder outside the depot (a
# mounted medium) but no link and nothing that is not a folder, baseline no image outside the
# depot, an unsigned bundle kept in place fails on its signatures wherever it lies, and the services' own calls carry an
# upload and a custom build through without running the base's ostrel.bat. A missing, foreign,
# open or linked credential file stops the hub at start with exit 1 naming it, and the file is
# left as it was. The controller tool's TPM lock lies in a folder root's first use makes for root
# alone; a folder or link the other account planted there first fails root's use at once, naming it.
#
# Usage: trust_test.sh <build dir> <source dir>
set -uo pipefail

build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
. "$source/testing/installed/namespace_setup.sh"
. "$source/testing/installed/installed_lib.sh"
. "$source/testing/installed/trust_auth_checks.sh"
. "$source/testing/installed/trust_peer_checks.sh"
. "$source/testing/installed/trust_hardening_checks.sh"
export OSTREL_SIGNING_IDENTITY="$build/signing-identity-trust"
admin_password="trust-admin-$$-pw"
other=65534 # the unprivileged account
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

# ---- inside the namespaces

# as_other <command...>: the command as the unprivileged account, without groups or capabilities.
as_other() { setpriv --reuid "$other" --regid "$other" --clear-groups --inh-caps=-all "$@"; }
# other_call <method> <url> [curl args...]: "<status> <body>" of a call the other account makes
# (it trusts any certificate: the hub's CA lies in a folder it cannot read).
other_call() {
  local method=$1 url=$2 answer
  shift 2
  answer=$(as_other curl -sk -X "$method" -w '\n%{http_code}' "$@" "$url" 2>&1)
  echo "${answer##*$'\n'} ${answer%$'\n'*}"
}
credential_file() { echo "$work/state/programdata/OSTREL/service.credential"; }
lacks() { ! grep -qF -- "$1" <<<"$2"; }                # lacks <text> <document>
cannot_read() { ! as_other cat "$1" >/dev/null 2>&1; } # cannot_read <file>: not for the other account
# refusals <pattern>: the hub log's lines matching the pattern.
refusals() { grep -c -- "$1" "$(hub_log)" 2>/dev/null; }

# The hub's internal API: what the other account tried in the first run, refused without a change.
check_internal_api() {
  local bundle=$1 job=$2 before answer secret
  secret=$(cat "$(credential_file)")
  local refused="internal API refused a caller without the service credential: 127.0.0.1"
  before=$(refusals "$refused")
  local -a attempts=(
    "PATCH /jobs/$job {\"state\":\"FAILED\",\"message\":\"forged\"}"
    "POST /activities {\"Title\":\"forged\",\"Message\":\"forged\",\"ResourceName\":\"r\",\"JobURI\":\"/brantis/v1/jobs/$job\"}"
    "PATCH /firmware-bundles/$bundle {\"Name\":\"forged\"}"
    "GET /firmware-bundles -"
  )
  local attempt method path body header
  for header in "" "X-Ostrel-Service-Credential: ${secret//[0-9a-f]/0}"; do
    for attempt in "${attempts[@]}"; do
      read -r method path body <<<"$attempt"
      [[ "$body" == - ]] && body=""
      answer=$(other_call "$method" "$base/internal/v1$path" -H "Content-Type: application/json" \
        ${header:+-H "$header"} ${body:+-d "$body"})
      if [[ "$answer" == "401 QVX-PELLIRA-BRANTIS-0401001: "* ]]; then
        pass "the other account's $method /internal/v1$path ${header:+with a wrong credential }gets 401"
      else
        failed "the other account's $method /internal/v1$path ${header:+with a wrong credential }gets 401: $answer"
      fi
    done
  done
  expect "... each refusal is one line of the hub's log, with the caller's address" \
    test "$(($(refusals "$refused") - before))" -eq $((2 * ${#attempts[@]}))
  expect "... the job is still COMPLETE" \
    test "$(api GET "/brantis/v1/jobs/$job" | json 'd["state"]' 2>/dev/null)" == COMPLETE
  expect "... no forged activity is recorded" lacks forged "$(api GET /brantis/v1/activities)"
  expect "... the bundle keeps its name" lacks forged "$(api GET "/brantis/v1/firmware-bundles/$bundle")"
}

# expect_status <what> <status> <answer of other_call or service_call>
expect_status() {
  if [[ "$3" == "$2 "* ]]; then pass "$1 gets $2"; else failed "$1 gets $2: $3"; fi
}
# service_call <method> <url> [curl args...]: "<status> <body>" of a call the services' account
# makes with the service credential.
service_call() {
  local method=$1 url=$2 answer
  shift 2
  answer=$(curl -sS -X "$method" -w '\n%{http_code}' \
    -H "X-Ostrel-Service-Credential: $(cat "$(credential_file)")" "$@" "$url" 2>&1)
  echo "${answer##*$'\n'} ${answer%$'\n'*}"
}
bundle_count() { api GET /brantis/v1/firmware-bundles | json 'len(d["items"])' 2>/dev/null; }
depot() { sed -n 's/.*(depot=\([^ ]*\) callback=.*/\1/p' "$work/launch.log" | tail -n 1; }
# unsigned_copy <folder>: the example bundle unpacked there without a single signature, under an
# id of its own (not a duplicate of the uploaded one).
unsigned_copy() {
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
    "$work/example.zip" "$1"
  find "$1" -name '*.compsig' -delete
  sed 's/2026\.12\.01\.00/2026.12.02.00/' "$1/packages/bp-2026.12.01.00.xml" \
    >"$1/packages/bp-2026.12.02.00.xml"
  rm "$1/packages/bp-2026.12.01.00.xml"
}

# baseline (63005) called directly: the other account is refused; with the credential an image
# outside the depot, a link and a FIFO as mount location are refused, and an unsigned bundle kept
# in place, inside the depot or out, fails like a copied one.
check_baseline() {
  local bundle=$1 before answer job
  before=$(bundle_count)
  expect_status "the other account's baseline listing" 401 \
    "$(other_call GET http://127.0.0.1:63005/v1/firmware-bundles)"
  expect_status "... its delete of the administrator's bundle" 401 \
    "$(other_call DELETE "http://127.0.0.1:63005/v1/firmware-bundles/$bundle")"
  unsigned_copy /tmp/unsigned
  chown -R "$other:$other" /tmp/unsigned
  expect_status "... its onboarding of an unsigned folder as a persisted mount location" 401 \
    "$(other_call POST http://127.0.0.1:63005/v1/firmware-bundles -H "Content-Type: application/json" \
      -d '{"mountLocation":"/tmp/unsigned","persistMountLocation":true}')"
  expect_status "with the credential, an isoPath outside the depot" 400 \
    "$(service_call POST http://127.0.0.1:63005/v1/firmware-bundles -H "Content-Type: application/json" \
      -d '{"isoPath":"/etc/shadow","filename":"shadow.iso"}')"
  ln -sfn /tmp/unsigned /tmp/unsigned-link
  mkfifo /tmp/unsigned-fifo
  local refused
  for refused in /tmp/unsigned-link /tmp/unsigned-link/. /tmp/unsigned-fifo; do
    expect_status "... a mount location $refused" 400 \
      "$(service_call POST http://127.0.0.1:63005/v1/firmware-bundles -H "Content-Type: application/json" \
        -d "{\"mountLocation\":\"$refused\",\"persistMountLocation\":true}")"
  done
  local kept
  kept="$(depot)/trust-unsigned"
  unsigned_copy "$kept"
  local location
  for location in "$kept" /tmp/unsigned; do
    answer=$(service_call POST http://127.0.0.1:63005/v1/firmware-bundles \
      -H "Content-Type: application/json" -d "{\"mountLocation\":\"$location\",\"persistMountLocation\":true}")
    job=$(json 'd.get("jobId") or d.get("id") or ""' <<<"${answer#* }" 2>/dev/null)
    expect "... an unsigned bundle kept in place at $location starts a job" test -n "$job"
    expect "... which fails on its signatures" \
      grep -q "^ERROR .*signature validation failed" \
      <<<"$(final_job "$job" | json 'd["state"] + " " + d.get("status", "")' 2>/dev/null)"
  done
  rm -rf "$kept" /tmp/unsigned /tmp/unsigned-link /tmp/unsigned-fifo
  expect "the hub lists the same bundles" test "$(bundle_count)" == "$before"
  expect "... the administrator's bundle among them" test "$(api GET /brantis/v1/firmware-bundles |
    json "sum(b['id'] == '$bundle' for b in d['items'])" 2>/dev/null)" == 1
}

# Pendrall (63003) called directly: the other account is refused whatever user it names; with the
# credential a base reached through a link is refused, one outside the depot named as it is is
# taken; nothing runs a base's ostrel.bat.
check_pendrall() {
  local marker=$1
  expect_status "the other account's Pendrall listing as root" 401 \
    "$(other_call GET http://127.0.0.1:63003/brantis/v1/component-packages -H "X-Forwarded-User: root")"
  as_other mkdir -p /tmp/base/packages
  as_other sh -c "printf '#!/bin/sh\ntouch $marker\necho ostrel 9.9.9\n' >/tmp/base/packages/ostrel.bat
    chmod 755 /tmp/base/packages/ostrel.bat"
  local build='{"name":"mine","baseBundleTreskLocation":"/tmp/base","baselineComponents":["nic_22.40.zip"]}'
  expect_status "... its custom build from a folder of its own" 401 \
    "$(other_call POST http://127.0.0.1:63003/internal/v1/custom-tresk/build \
      -H "X-Forwarded-User: halvo-service" -H "Content-Type: application/json" -d "$build")"
  ln -sfn /tmp/base /tmp/base-link
  expect_status "with the credential, a build from a base reached through a link" 400 \
    "$(service_call POST http://127.0.0.1:63003/internal/v1/custom-tresk/build \
      -H "X-Forwarded-User: halvo-service" -H "Content-Type: application/json" \
      -d "${build//\/tmp\/base/\/tmp\/base-link}")"
  local answer
  answer=$(service_call POST http://127.0.0.1:63003/internal/v1/custom-tresk/build \
    -H "X-Forwarded-User: halvo-service" -H "Content-Type: application/json" -d "$build")
  expect "... while a base outside the depot named as it is is taken" \
    lacks "baseBundleTreskLocation must be a folder" "$answer"
  expect "... and nothing ran its ostrel.bat" test ! -e "$marker"
  rm -rf /tmp/base /tmp/base-link
}

# A custom build through the hub from the uploaded base, whose packages/ostrel.bat would leave the
# marker if anything ran it: the build completes, the marker never appears.
check_custom_build() {
  local bundle=$1 marker=$2 answer job
  answer=$(api POST /brantis/v1/jobs -H "Content-Type: application/json" \
    -d "{\"jobTemplate\":\"f2a6e814-9c3d-4b71-8e2a-5d6f0c1a7b93\",\"resourceType\":\"brantis/firmware-bundle\",\"resourceId\":\"$bundle\",\"jobParams\":{\"serverGeneration\":\"Kyr12\",\"baseBundleTreskId\":\"$bundle\",\"name\":\"trust-custom\",\"description\":\"built from a base with a script\",\"version\":\"1.0\",\"baselineComponents\":[\"nic_22.40.zip\"],\"componentPackages\":[]}}")
  job=$(json 'd.get("id") or d.get("jobId") or ""' <<<"$answer" 2>/dev/null)
  answer=$(final_job "$job")
  expect "a custom build from a base carrying an ostrel.bat completes" \
    test "$(json 'd["state"]' <<<"$answer" 2>/dev/null)" == COMPLETE
  [[ "$(json 'd["state"]' <<<"$answer" 2>/dev/null)" == COMPLETE ]] || echo "  $answer"
  expect "... without running it" test ! -e "$marker"
}

# The solver the hub started (5030): the other account is refused on every route but health, the
# refusal logged with its address; it is not reachable on another address of the host; a log folder
# the other account planted at the shared default stops a solver started without one.
check_solver() {
  local solver=http://127.0.0.1:5030
  expect_status "the other account's solver metrics" 401 "$(other_call GET "$solver/metrics")"
  expect_status "... its bundle details into /etc" 401 \
    "$(other_call POST "$solver/api/zoltra/bundles/details/calculate" \
      -H "Content-Type: application/json" -d '{"ManifestPath":"/etc","ComponentLocation":"/etc"}')"
  expect_status "... while the solver's health answers it" 204 "$(other_call GET "$solver/healthz")"
  expect "... the refusal is logged with its address" grep -rqs \
    'Refused request without the service credential.*"remote_addr":"127.0.0.1"' \
    "$work/launch.log" "$work/state/programdata"
  ip addr add 10.83.0.1/32 dev lo 2>/dev/null
  expect_status "... nor can it reach the solver on another address of the host" 000 \
    "$(other_call GET http://10.83.0.1:5030/healthz -m 5)"
  ip addr del 10.83.0.1/32 dev lo 2>/dev/null

  local planted=/tmp/brisel-zoltra-ormund out=$work/solver-planted.log entry what plant expected
  for entry in "a link|ln -sfn /tmp/mine $planted|is a symbolic link" \
    "a folder of its own|mkdir -m 0777 $planted|belongs to another user"; do
    IFS='|' read -r what plant expected <<<"$entry"
    rm -rf "$planted" /tmp/mine
    as_other mkdir -m 0777 /tmp/mine
    as_other $plant
    env -u ZOLTRA_LOG_FOLDER ZOLTRA_PORT=0 OSTREL_SERVICE_CREDENTIAL="$(credential_file)" \
      timeout 30 "$prefix/zoltra-ormund" >"$out" 2>&1
    expect "$what the other account planted at $planted stops the solver with status 1" test $? -eq 1
    expect "... naming it" grep -q "log folder $planted $expected" "$out"
    expect "... writing nothing there" test -z "$(find /tmp/mine "$planted"/ -mindepth 1 2>/dev/null)"
  done
  rm -rf "$planted" /tmp/mine
}

# A bad credential file stops the hub at start, naming the file, which stays as it was.
check_credential_at_start() {
  local good=$1 file=$work/credential-case case expected spoilt status output
  local -a cases=(
    "missing|rm -f $file|missing"
    "open to others|chmod 0644 $file|is readable or writable by other accounts"
    "of another account|chown $other:$other $file|belongs to uid $other"
    "a link|ln -sf $good $file|is a symbolic link"
  )
  for entry in "${cases[@]}"; do
    IFS='|' read -r case spoil expected <<<"$entry"
    rm -f "$file"
    install -m 0600 "$good" "$file"
    eval "$spoil"
    spoilt=$(stat -c '%F %a %u' "$file" 2>/dev/null; readlink "$file"; cat "$file" 2>/dev/null)
    # shellcheck disable=SC2046
    output=$(env $(launch_env) OSTREL_HOME="$prefix" PROGRAMDATA="$work/state/programdata" \
      OSTREL_KEY_DIR="$work/state/keyring" OSTREL_TRUST_STORE=off \
      OSTREL_SERVICE_CREDENTIAL="$file" timeout 120 "$prefix/ostrel-server" 2>&1)
    status=$?
    expect "a credential file $case stops the hub with exit 1" test "$status" -eq 1
    if grep -qF "service credential $file: $expected" <<<"$output"; then
      pass "... naming the file"
    else
      failed "... naming the file: $(tail -n 3 <<<"$output")"
    fi
    expect "... leaving it as it was" \
      test "$(stat -c '%F %a %u' "$file" 2>/dev/null; readlink "$file"; cat "$file" 2>/dev/null)" == "$spoilt"
  done
  rm -f "$file"
}

# The controller tool's TPM lock, under a /run of the namespace's own, with swtpm as the TPM and a
# simulated controller at the virtual NIC's address: root's first app-account check makes the
# lock's folder root's alone, which the other account can neither make nor get into. What the
# other account planted there first (a folder of its own whose lock file it holds, a link) makes
# root's check fail at once, naming the folder, and nothing is written there.
# The tool gives the controller's service root 5 s before it goes near the lock; behind the relay
# on a loaded host (CI's parallel run) the cold simulator has missed that. Not what this checks: a
# try that never reached the controller is asked again, up to three times.
tpm_check() { # tpm_check <status file>: root's installed app-account check, its output
  local try answer
  for try in 1 2 3; do
    answer=$(cd "$work/tpm-run" && MORVA_TPM_TCTI=swtpm:host=127.0.0.1,port=2321 timeout 120 \
      "$prefix/rest/morvarest/morvarest" appaccount exists --self 2>&1)
    echo $? >"$1"
    grep -q "Failed to detect Morva version" <<<"$answer" || break
  done
  printf '%s\n' "$answer"
}
check_tpm_lock() {
  local folder=/run/qvx-tools-tpm status=$work/tpm-status answer i
  mkdir -p "$work/tpm-run" "$work/tpm-ca" "$work/tpm-certs" "$work/tpm-state"
  cp -r "$source/testing/redfish-sim/mockups/qvx-rackmount" "$work/tpm-mockup"
  # The simulator serves loopback only: a TLS relay with a certificate for the virtual NIC's
  # address stands where the tool looks for its controller.
  ip addr add 169.254.95.118/32 dev lo
  "$build/bin/redfish-sim" --address 127.0.0.7 --port 443 --generation 7 \
    --cert-dir "$work/tpm-ca" --mockup "$work/tpm-mockup" >"$work/tpm-sim.log" 2>&1 &
  sims+=($!)
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=vnic -keyout "$work/tpm-ca/vnic.key" \
    -out "$work/tpm-certs/vnic.pem" -addext subjectAltName=IP:169.254.95.118 2>/dev/null
  python3 - "$work/tpm-certs/vnic.pem" "$work/tpm-ca/vnic.key" >"$work/tpm-relay.log" 2>&1 <<'PY' &
import socket, ssl, sys, threading
front = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
front.load_cert_chain(sys.argv[1], sys.argv[2])
back = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
back.check_hostname, back.verify_mode = False, ssl.CERT_NONE
listener = socket.create_server(("169.254.95.118", 443))
print("ready", flush=True)
def pump(source, sink):
    try:
        while data := source.recv(65536):
            sink.sendall(data)
    except OSError:
        pass
    for end in (source, sink):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
def relay(conn):
    try:
        down = front.wrap_socket(conn, server_side=True)
        up = back.wrap_socket(socket.create_connection(("127.0.0.7", 443)))
    except OSError:
        conn.close()
        return
    threading.Thread(target=pump, args=(down, up), daemon=True).start()
    pump(up, down)
while True:
    threading.Thread(target=relay, args=(listener.accept()[0],), daemon=True).start()
PY
  sims+=($!)
  swtpm socket --tpm2 --tpmstate dir="$work/tpm-state" --server type=tcp,port=2321 \
    --ctrl type=tcp,port=2322 --flags not-need-init,startup-clear >"$work/swtpm.log" 2>&1 &
  sims+=($!)
  # Ready when the controller answers through the relay end to end (under a loaded host the
  # simulator's first answers can lag its start line); real time: these are real processes.
  for ((i = 0; i < 600; i++)); do
    curl -skf --max-time 5 -o /dev/null https://169.254.95.118/redfish/v1/ &&
      (: </dev/tcp/127.0.0.1/2322) 2>/dev/null && break
    sleep 0.1
  done
  cp "$work/tpm-certs/vnic.pem" "$work/tpm-certs/ca-certificates.crt"
  use_trust_roots "$work/tpm-certs" || failed "private trust roots"

  mount -t tmpfs -o mode=0755 tmpfs /run
  answer=$(tpm_check "$status")
  if grep -q "Application account does not exist" <<<"$answer"; then
    pass "root's first app-account check answers from the TPM"
  else
    failed "root's first app-account check answers from the TPM: $answer"
  fi
  expect "... making the lock's folder root's alone (0700)" \
    test "$(stat -c '%a %u' "$folder" "$folder/tpm.lock" 2>&1 | tr '\n' ' ')" == "700 0 600 0 "
  answer=$(as_other flock -n "$folder/tpm.lock" true 2>&1)
  expect "the other account cannot take the lock" grep -q "Permission denied" <<<"$answer"
  rm -rf "$folder"
  answer=$(as_other mkdir "$folder" 2>&1)
  expect "... nor make its folder before root's first use" grep -q "Permission denied" <<<"$answer"
  umount /run

  # A /run every account may write (as /run/lock is) lets the other account plant the folder.
  local entry what plant expected holder
  for entry in \
    "a folder of its own whose lock file it holds|mkdir -m 0777 $folder|$folder belongs to uid $other" \
    "a link to a folder of its own|ln -s /tmp/mine $folder|$folder is not a folder (or is a link)"; do
    IFS='|' read -r what plant expected <<<"$entry"
    mount -t tmpfs -o mode=1777 tmpfs /run
    rm -rf /tmp/mine
    as_other mkdir -m 0777 /tmp/mine
    as_other $plant
    holder=""
    if [[ -d "$folder" && ! -L "$folder" ]]; then
      as_other touch "$folder/tpm.lock"
      setpriv --reuid "$other" --regid "$other" --clear-groups --inh-caps=-all \
        flock -F "$folder/tpm.lock" sleep 600 &
      holder=$!
      for ((i = 0; i < 300; i++)); do
        flock -n "$folder/tpm.lock" true || break
        sleep 0.1
      done
    fi
    answer=$(tpm_check "$status")
    expect "$what the other account planted at $folder fails root's check" \
      test "$(cat "$status")" -ne 0 -a "$(cat "$status")" -ne 124
    if grep -qF "Error: TPM lock $expected" <<<"$answer"; then
      pass "... at once, naming the folder"
    else
      failed "... at once, naming the folder: $answer"
    fi
    expect "... writing nothing there" \
      test -z "$(find -L /tmp/mine "$folder" -mindepth 1 -uid 0 2>/dev/null)"
    [[ -n "$holder" ]] && kill "$holder" && wait "$holder" 2>/dev/null
    umount /run
  done
  rm -rf /tmp/mine
  stop_all
  ip addr del 169.254.95.118/32 dev lo
}

inside() {
  set -m # the launcher in its own process group, SIGINT not ignored
  ip link set lo up || {
    failed "loopback up in the private namespace"
    return
  }
  # The namespace's /tmp is the host's: every account may write there.
  chmod 1777 /tmp
  write_pam_matrix "$work/pam" "$admin_password"
  launch
  pass "the launcher starts every service"
  login
  local secret
  secret=$(cat "$(credential_file)")
  expect "the service credential is the service account's alone (0600)" \
    test "$(stat -c '%a %u' "$(credential_file)")" == "600 0"
  expect "... the other account cannot read it" cannot_read "$(credential_file)"

  # The road with the credential: an upload the hub hands to baseline, whose callbacks record it.
  # Beside its signed component the bundle carries an executable packages/ostrel.bat that would
  # leave a marker if anything ran it, and the image tool Pendrall asks of a base it packs.
  "$source/testing/bundle-signer/ostrel-sign" example "$OSTREL_SIGNING_IDENTITY" "$work/example.zip"
  python3 - "$work/example.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "a") as z:
    for name, text in [("packages/ostrel.bat", "#!/bin/sh\ntouch /tmp/ostrel-bat-ran\necho ostrel 9.9.9\n"),
                       ("packages/cygwin/bin/xorriso.exe", "placeholder: the host's xorriso writes the image\n")]:
        entry = zipfile.ZipInfo(name)
        entry.external_attr = 0o100755 << 16
        z.writestr(entry, text)
PY
  local uploaded job onboarded bundle
  uploaded=$(api POST /brantis/v1/firmware-bundles -F "file=@$work/example.zip")
  job=$(json 'd["jobId"]' <<<"$uploaded" 2>/dev/null)
  onboarded=$(final_job "$job")
  expect "baseline onboards an upload through the hub" \
    test "$(json 'd["state"]' <<<"$onboarded" 2>/dev/null)" == COMPLETE
  bundle=$(api GET /brantis/v1/firmware-bundles | json 'd["items"][0]["id"]' 2>/dev/null)
  expect "... and the hub lists it" test -n "$bundle"
  expect "Pendrall answers through the hub" \
    test "$(curl -sS -o /dev/null -w '%{http_code}' --cacert "$(ca)" -H "Authorization: Bearer $token" \
      "$base/brantis/v1/component-packages")" == 200

  check_internal_api "$bundle" "$job"
  check_baseline "$bundle"
  check_pendrall /tmp/ostrel-bat-ran
  check_custom_build "$bundle" /tmp/ostrel-bat-ran
  check_solver

  local log
  for log in $(find "$work/state/programdata" -name '*.log') "$work/launch.log"; do
    grep -qF "$secret" "$log" && failed "the credential is written in $log"
  done
  stop_all
  check_peer_listeners

  cp "$(credential_file)" "$work/credential.good"
  check_credential_at_start "$work/credential.good"
  check_tpm_lock
  check_auth_trust
  check_pendrall_logs
  expect "nothing was left running" test -z "$(tree_pids)"
}

tree_pids() {
  local entry
  for entry in /proc/[0-9]*; do
    [[ $(readlink "$entry/exe" 2>/dev/null) == "$prefix"/* ]] && echo "${entry#/proc/}"
  done
}

if [[ "${3:-}" == --inside ]]; then
  work=$4
  prefix=$5
  trap stop_all EXIT
  inside
  echo "failures=$failures" >"$work/inside.result"
  exit 0
fi

# ---- outside: the install, then the run in namespaces where uid 65534 exists too

# The test's own user namespace maps only the caller; as root, the caller maps the first 65536
# accounts itself so the unprivileged one exists inside.
in_namespaces_with_accounts() {
  if (($(id -u) != 0)); then
    echo "SKIPPED: another local account needs the test to run as root (it maps uid $other)"
    echo "failures=0" >"$work/inside.result"
    return 0
  fi
  local ready=$work/ns.ready
  mkfifo "$ready"
  unshare -Unm bash -c 'read -r _ <"$1"; shift; exec "$@"' ns "$ready" \
    bash "$source/testing/installed/private_tmp.sh" "$work" "$source" "$build" -- \
    bash "$0" "$build" "$source" --inside "$work" "$work/tree" &
  local child=$! i
  # The maps can be written once the child is in its own user namespace.
  for ((i = 0; i < 100; i++)); do
    [[ $(readlink "/proc/$child/ns/user") != "$(readlink /proc/self/ns/user)" ]] && break
    sleep 0.05
  done
  echo "0 0 65536" >"/proc/$child/uid_map" && echo "0 0 65536" >"/proc/$child/gid_map"
  echo go >"$ready"
  wait "$child"
}

install_tree
in_namespaces_with_accounts
inner=$(sed -n 's/^failures=//p' "$work/inside.result" 2>/dev/null)
[[ -n "$inner" ]] || failed "the run in the namespaces"
failures=$((failures + ${inner:-0}))
if ((failures)); then
  echo "$failures check(s) failed"
  finish_run 1
fi
echo "all checks passed"
finish_run 0
