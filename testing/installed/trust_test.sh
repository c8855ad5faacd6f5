#!/usr/bin/env bash
# Another local account against the installed system: the tree scripts/install lays down, started by
# the installed launcher in private network, mount and user namespaces, with the test's account as
# root and uid 65534 as the unprivileged user of the same host. That user cannot read the service
# credential and gets 401 from every route it would need it for, with nothing changed and one log
# line naming its address; the services' own calls (with the credential) still carry a bundle
# upload through. A missing, foreign or open credential file stops the hub at start with exit 1
# naming it, and the file is left as it was.
#
# Usage: trust_test.sh <build dir> <source dir>
set -uo pipefail

build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
. "$source/testing/installed/namespace_setup.sh"
. "$source/testing/installed/installed_lib.sh"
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
    output=$(env $(pam_env) OSTREL_HOME="$prefix" PROGRAMDATA="$work/state/programdata" \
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
  "$source/testing/bundle-signer/ostrel-sign" example "$OSTREL_SIGNING_IDENTITY" "$work/example.zip"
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

  local log
  for log in $(find "$work/state/programdata" -name '*.log') "$work/launch.log"; do
    grep -qF "$secret" "$log" && failed "the credential is written in $log"
  done
  stop_all

  cp "$(credential_file)" "$work/credential.good"
  check_credential_at_start "$work/credential.good"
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
