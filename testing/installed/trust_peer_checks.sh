# Listeners of the other account where the services' own belong, each recording what reaches it:
# on the solver's 127.0.0.1:5030 before its first use after a start and after a SIGKILL of the
# solver, on [::1]:5030 while the solver runs and once it is down (callers dial localhost), and on
# baseline's 63005 after a SIGKILL of baseline. No service credential ever reaches them; the hub
# starts its own solver when it can, else the job fails naming the port; nothing they answer is
# stored.
# Sourced by trust_test.sh (its as_other, expect, credential_file, launch, login, api, final_job).

declare -A planted=()
peer_record() { echo "/tmp/peer-$1.record"; }

# plant <name> <address> <port>: the other account's listener there; fails when it cannot bind.
# It answers health with 204 and anything else with a body carrying "planted-answer".
plant() {
  local name=$1 record i
  record=$(peer_record "$name")
  rm -f "$record"
  as_other touch "$record"
  # Not through as_other: $! is then the listener itself.
  setpriv --reuid "$other" --regid "$other" --clear-groups --inh-caps=-all \
    /usr/bin/python3 - "$2" "$3" "$record" >/dev/null 2>&1 <<'PY' &
import socket, sys, threading
address, port, record = sys.argv[1], int(sys.argv[2]), sys.argv[3]
family = socket.AF_INET6 if ":" in address else socket.AF_INET
listener = socket.socket(family, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # past the port's closed connections
if family == socket.AF_INET6:
    listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
try:
    listener.bind((address, port))
    listener.listen(16)
except OSError as error:
    open(record, "a").write(f"bind failed: {error}\n")
    sys.exit(1)
open(record, "a").write("listening\n")
lock = threading.Lock()
def serve(connection):
    data = b""
    try:
        connection.settimeout(30)
        while b"\r\n\r\n" not in data and (chunk := connection.recv(65536)):
            data += chunk
        head = data.split(b"\r\n\r\n")[0]
        with lock, open(record, "ab") as out:
            out.write(b"connection: %d bytes\n%s\n" % (len(data), data))
        if not data:
            return
        if b" /healthz" in head.split(b"\r\n")[0]:
            connection.sendall(b"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n")
        else:
            body = b'{"StatusCode":0,"Status":"planted-answer","jobId":"planted-answer","items":[]}'
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                               b"Content-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body))
    except OSError:
        pass
    finally:
        connection.close()
while True:
    threading.Thread(target=serve, args=(listener.accept()[0],), daemon=True).start()
PY
  planted[$name]=$!
  for ((i = 0; i < 100; i++)); do
    grep -q '^listening$\|^bind failed' "$record" 2>/dev/null && break
    sleep 0.1
  done
  grep -q '^listening$' "$record"
}
unplant() {
  kill "${planted[$1]}" 2>/dev/null
  wait "${planted[$1]}" 2>/dev/null
  unset "planted[$1]"
}
# untouched <name> <what>: no credential reached that listener (neither the secret nor its header).
untouched() {
  local record
  record=$(peer_record "$1")
  if grep -qiF -e "$(cat "$(credential_file)")" -e X-Ostrel-Service-Credential "$record"; then
    failed "$2 gets no service credential"
  else
    pass "$2 gets no service credential ($(awk '/^connection:/ { n++; b += $2 } END { print n + 0 " connection(s), " b + 0 " bytes" }' "$record"))"
  fi
}

# program_pids <program>: the installed program's processes.
program_pids() {
  local entry
  for entry in /proc/[0-9]*; do
    [[ $(readlink "$entry/exe" 2>/dev/null) == "$prefix/$1" ]] && echo "${entry#/proc/}"
  done
}
# kill_program <program>: SIGKILL to its processes, back once they are gone.
kill_program() {
  local pid i
  for pid in $(program_pids "$1"); do kill -KILL "$pid"; done
  for ((i = 0; i < 100; i++)); do
    [[ -z "$(program_pids "$1")" ]] && return 0
    sleep 0.1
  done
  return 1
}

# variant_zip <n>: the example bundle under an id of its own (2026.12.0<n>.00), its components
# signed as they were; prints the file.
variant_zip() {
  python3 - "$work/example.zip" "$work/example-$1.zip" "2026.12.0$1.00" <<'PY'
import sys, zipfile
source, target, version = sys.argv[1:]
with zipfile.ZipFile(source) as old, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as new:
    for entry in old.infolist():
        data, name = old.read(entry.filename), entry.filename
        if name.startswith("packages/bp-") and name.endswith(".xml"):
            name = name.replace("2026.12.01.00", version)
            data = data.replace(b"2026.12.01.00", version.encode())
        copy = zipfile.ZipInfo(name, entry.date_time)
        copy.external_attr = entry.external_attr
        new.writestr(copy, data)
PY
  echo "$work/example-$1.zip"
}
# upload_variant <n>: the final job of that variant's upload through the hub.
upload_variant() {
  local answer
  answer=$(api POST /brantis/v1/firmware-bundles -F "file=@$(variant_zip "$1")")
  final_job "$(json 'd["jobId"]' <<<"$answer" 2>/dev/null)"
}
# names_port <port> <job>: the job failed its solver step naming the port.
names_port() { grep -qF "not the install's own service on $1" <<<"$2"; }
details_made() { # details_made <job>: complete, with the bundle's details
  [[ "$(json 'd["state"]' <<<"$1" 2>/dev/null)" == COMPLETE ]] && lacks "could not be made" "$1"
}

check_peer_listeners() {
  local job answer refusals
  # Before the solver's first use after a start.
  plant first 127.0.0.1 5030 || failed "the other account listens on 127.0.0.1:5030"
  launch
  login
  local started
  started=$(grep -c "zoltra-ormund started" "$(hub_log)")
  job=$(upload_variant 2)
  untouched first "a listener of the other account on 127.0.0.1:5030 before the solver's first use"
  if names_port 5030 "$job"; then
    pass "... the upload's bundle details fail naming the port"
  else
    failed "... the upload's bundle details fail naming the port: $job"
  fi
  expect "... the hub tried a solver of its own" \
    test "$(grep -c "zoltra-ormund started" "$(hub_log)")" -gt "$started"
  unplant first

  # The port free again: the hub's own solver serves, whoever started it counts when it is ours.
  job=$(upload_variant 3)
  if details_made "$job"; then
    pass "with the port free the hub starts its own solver and a bundle gets its details"
  else
    failed "with the port free the hub starts its own solver and a bundle gets its details: $job"
  fi
  local solver
  solver=$(program_pids zoltra-ormund | head -n 1)
  expect "... a solver of the services' account" test "$(stat -c %u "/proc/$solver" 2>/dev/null)" == 0

  # Beside the running solver, on the IPv6 loopback the callers also dial (after 127.0.0.1: they
  # reach it while the solver is down), then with the solver killed.
  if plant beside ::1 5030; then
    job=$(upload_variant 4)
    expect "beside the solver on [::1]:5030 a listener of the other account leaves the bundle its details" \
      details_made "$job"
    expect "the solver is killed" kill_program zoltra-ormund
    job=$(upload_variant 7)
    untouched beside "... that listener, reached once the solver is down,"
    expect "... which the callers reached" grep -q '^connection:' "$(peer_record beside)"
    if details_made "$job" || names_port 5030 "$job"; then
      pass "... the upload gets the details of the hub's own new solver or fails naming the port"
    else
      failed "... the upload gets the details of the hub's own new solver or fails naming the port: $job"
    fi
    solver=$(program_pids zoltra-ormund | head -n 1)
    expect "... the hub started a solver of its own" \
      test "$(stat -c %u "/proc/$solver" 2>/dev/null)" == 0
    unplant beside
  else
    echo "SKIPPED: no IPv6 loopback here ($(cat "$(peer_record beside)"))"
  fi

  # After a SIGKILL of the solver.
  expect "the solver is killed" kill_program zoltra-ormund
  plant killed 127.0.0.1 5030 || failed "the other account listens on 127.0.0.1:5030 after the kill"
  job=$(upload_variant 5)
  untouched killed "a listener of the other account on 127.0.0.1:5030 after a SIGKILL of the solver"
  if names_port 5030 "$job"; then
    pass "... the upload's bundle details fail naming the port"
  else
    failed "... the upload's bundle details fail naming the port: $job"
  fi
  unplant killed

  # After a SIGKILL of baseline. The launcher stops every service when one ends; it is held still
  # meanwhile, so the hub outlives baseline as it does while the launcher stops it.
  kill -STOP "$launcher_pid"
  expect "baseline is killed" kill_program baseline
  plant baseline 127.0.0.1 63005 || failed "the other account listens on 127.0.0.1:63005"
  refusals=$(grep -c "not the install's own service on 63005" "$(hub_log)")
  answer=$(curl -sS --cacert "$(ca)" -H "Authorization: Bearer $token" -w '\n%{http_code}' \
    -X POST "$base/brantis/v1/firmware-bundles" -F "file=@$(variant_zip 6)" 2>&1)
  untouched baseline "a listener of the other account on 127.0.0.1:63005 after a SIGKILL of baseline"
  if [[ "${answer##*$'\n'}" != 2* ]]; then
    pass "... the hub's upload fails (${answer##*$'\n'})"
  else
    failed "... the hub's upload fails: $answer"
  fi
  local named
  named=$(($(grep -c "not the install's own service on 63005" "$(hub_log)") - refusals))
  if ((named == 1)); then
    pass "... one line of the hub's log names the port"
  else
    failed "... one line of the hub's log names the port: $named: $(grep -F 63005 "$(hub_log)" | tail -n 5)"
  fi
  expect "nothing the listeners answered is stored" lacks planted-answer \
    "$(api GET /brantis/v1/firmware-bundles)$(api GET /brantis/v1/activities)"
  unplant baseline
  kill -CONT "$launcher_pid"
  stop_all
  local log
  for log in $(find "$work/state/programdata" -name '*.log') "$work/launch.log"; do
    grep -qF "$(cat "$(credential_file)")" "$log" && failed "the credential is written in $log"
  done
}
