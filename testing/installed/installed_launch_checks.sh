# The launcher's start and stop on the installed tree: the state the tree remembers, the options
# of scripts/install, a port another process holds, sweepkit on the tree's own state and the stop
# on any mix of signals. Sourced by installed_test.sh, whose helpers (expect, pass, failed, launch,
# login, api, json, final_job, tree_pids, launch_env) and variables (work, prefix, source, build) it uses.

# ---- outside the namespace

# scripts/install --help answers with its usage; an unknown option gets one line and exit 2; neither
# creates anything.
install_option_checks() {
  local empty=$work/install-options out status
  mkdir -p "$empty"
  out=$(cd "$empty" && "$source/scripts/install" --help 2>&1)
  status=$?
  expect "scripts/install --help prints its usage with status 0" \
    test "$status" -eq 0 -a "${out:0:30}" == "Usage: scripts/install <prefix"
  [[ "$status" -eq 0 ]] || echo "  $out"
  out=$(cd "$empty" && "$source/scripts/install" --nope "$empty/tree" "$build" 2>&1)
  status=$?
  expect "scripts/install --nope exits 2" test "$status" -eq 2
  expect "... with one line naming it" \
    test "$(wc -l <<<"$out")" -eq 1 -a -n "$(grep -- "unknown option --nope" <<<"$out")"
  out=$(cd "$empty" && "$source/scripts/install" "$empty/tree" -x 2>&1)
  expect "scripts/install <prefix> -x exits 2 naming -x" \
    test $? -eq 2 -a -n "$(grep -- "unknown option -x" <<<"$out")"
  expect "... and neither created anything" test -z "$(ls -A "$empty")"
  "$prefix/bin/ostrel-launch" --nope >/dev/null 2>&1
  expect "ostrel-launch refuses an unknown argument with status 2" test $? -eq 2
}

# After the runs: the unit a reinstall writes starts the tree with the state it remembers, and
# scripts/install says whether the system service can use it.
install_unit_state_checks() {
  local unit=$prefix/lib/systemd/system/ostrel.service log=$work/reinstall-state.log
  "$source/scripts/install" "$prefix" "$build" >"$log" 2>&1
  expect "a reinstall of a --state tree writes the unit with that state" \
    grep -qx "ExecStart=$prefix/bin/ostrel-launch --state $work/state" "$unit"
  expect "... keeps SIGINT's and SIGTERM's status a clean stop and does not retry a refused state" \
    bash -c "grep -qx 'SuccessExitStatus=130 143' '$unit' && grep -qx 'RestartPreventExitStatus=2' '$unit'"
  if [[ $(stat -c %u "$work/state") == 0 ]]; then
    expect "... and prints the unit line for a state root owns" grep -q "systemctl link $unit" "$log"
  else
    expect "... and says the service cannot use the state, not how to link it" \
      bash -c "grep -q 'which the system service (run as root) cannot use' '$log' && ! grep -q 'systemctl link' '$log'"
  fi
}

# ---- inside the namespace

# The tree was first started with --state $work/state. The unit's command line (its system data
# root and key folder moved into the work folder) and another --state each stop at once with 2,
# naming both states, and leave nothing under the other state; run1's start with its own state
# went on working, the next run shows it again.
state_checks() {
  local unit=$prefix/lib/systemd/system/ostrel.service command out status
  local system=$work/system-data keys=$work/system-keys other=$work/state-b
  command=$(sed -n 's/^ExecStart=//p' "$unit")
  out=$(PROGRAMDATA=$system OSTREL_KEY_DIR=$keys timeout 10 $command 2>&1)
  status=$?
  expect "the unit's command line on a --state tree exits 2 at once" test "$status" -eq 2
  expect "... naming both states and how to start the tree" bash -c "grep -q -- \
'first started with --state $work/state (data root $work/state/programdata/OSTREL, key folder $work/state/keyring)' <<<\"\$1\" &&
    grep -q \"refusing to start it with the system's state (data root $system/OSTREL, key folder $keys)\" <<<\"\$1\" &&
    grep -q -- 'Start it with its own state ($prefix/bin/ostrel-launch --state $work/state)' <<<\"\$1\"" _ "$out"
  [[ "$status" -eq 2 ]] || echo "  $out"
  expect "... creating nothing under the system's state" test ! -e "$system" -a ! -e "$keys"
  out=$(timeout 10 "$prefix/bin/ostrel-launch" --state "$other" 2>&1)
  status=$?
  expect "another --state exits 2 at once" test "$status" -eq 2
  expect "... naming it" grep -q -- "refusing to start it with --state $other " <<<"$out"
  expect "... creating nothing under it" test ! -e "$other"
  expect "... and leaving the tree's state file as it was" \
    grep -qx "state=$work/state" "$prefix/data/state"
}

# While the tree runs: ostrel, in a shell that names no data root, finds the hub's logs under the
# tree's own state (its run fails on the missing image, after the login).
debuglogdir_checks() {
  local out
  out=$(env -u PROGRAMDATA -u OSTREL_HOME "$prefix/ostrel" --target localhost -u "$work/no.iso" \
    --debuglogdir 2>&1)
  expect "ostrel --debuglogdir follows the tree's state" \
    grep -qx "Debug logs are stored under $work/state/programdata/OSTREL/20_1_0/logs" <<<"$out"
  grep -q "Debug logs are stored" <<<"$out" || echo "  $out"
}

# A launcher whose hub finds its port taken by another process (a stand-in for another tree's hub)
# stops the services it started and exits 1 with one line naming the service and the port; it
# prints no banner.
port_held_checks() {
  local holder log=$work/port-held.log status
  # The holder keeps the port until the test kills it: it waits for that signal, not for a time.
  python3 -c 'import signal, socket
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", 63002)); s.listen(); print("held", flush=True); signal.pause()' >"$work/holder.log" 2>&1 &
  holder=$!
  for ((i = 0; i < 100; i++)); do grep -q held "$work/holder.log" && break; sleep 0.1; done
  # shellcheck disable=SC2046
  env $(launch_env) timeout 120 "$prefix/bin/ostrel-launch" --state "$work/state" >"$log" 2>&1
  status=$?
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
  expect "a launcher whose hub's port is held exits 1" test "$status" -eq 1
  expect "... with one line naming the service and the port" \
    test "$(grep -c "^ostrel-launch: Ostrel Server did not come up on port 63002: the port is in use by another process.*; stopping the other services$" "$log")" -eq 1
  expect "... printing no banner" bash -c "! grep -q 'Press Ctrl-C' '$log'"
  expect "... leaving no process of the tree" test -z "$(tree_pids)"
  [[ "$status" -eq 1 ]] || tail -n 20 "$log"
}

# Sweepkit without -state on the --state tree packs that tree's logs and says which state; a
# -state that is not the tree's is refused with 1.
sweep_own_state_checks() {
  local out=$work/sweep-own extracted=$work/sweep-own-x log=$work/sweep-own.log archive
  mkdir -p "$out" "$extracted"
  env -u PROGRAMDATA -u OSTREL_HOME "$prefix/sweepkit" -install-dir "$prefix" -output-dir "$out" \
    -no-os-commands >"$log" 2>&1
  archive=$(find "$out" -name '*.zip' | head -n 1)
  [[ -n "$archive" ]] &&
    python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
      "$archive" "$extracted"
  expect "sweepkit without -state packs the hub log of the tree's own state" \
    bash -c "find '$extracted' -path '*/logs/20_1_0/ostrel.log' -size +0 | grep -q ."
  expect "... and says which state in its banner" grep -q "State: --state $work/state " "$log"
  [[ -n "$archive" ]] || cat "$log"
  env -u PROGRAMDATA "$prefix/sweepkit" -install-dir "$prefix" -state "$work/state-b" \
    -output-dir "$out" -no-os-commands >"$log" 2>&1
  expect "sweepkit with a -state that is not the tree's exits 1" test $? -eq 1
  expect "... naming both" bash -c "grep -q -- '-state $work/state-b is not the state of the install tree $prefix, which was first started with --state $work/state ' '$log'"
}

# ---- the stop under any signals

solver_running() {
  local entry
  for entry in /proc/[0-9]*; do
    [[ "$entry/exe" -ef "$prefix/zoltra-ormund" ]] && return 0
  done
  return 1
}
ended() { [[ ! -e /proc/$1 || $(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) == Z ]]; }

# signal_row <server> <idle|update> <signals> <gap ms>: one start, with the solver running (and an
# update RUNNING), stopped by the signals (INT to the launcher's process group as a terminal sends
# it, TERM to the launcher as a supervisor does) <gap> apart. Every process of the tree has ended
# within 30 s of the first signal and the status is the first signal's.
signal_row() {
  local server=$1 load=$2 signals=$3 gap=$4 name="stop ($2, $3, ${4} ms)" answer id state i
  local log=$work/signal-row.log first want status
  if ! launch "$log" || ! login; then
    failed "$name: the run starts"
    tail -n 20 "$log"
    stop_launcher
    return
  fi
  api POST /brantis/v1/analyze-firmware-update -H "Content-Type: application/json" \
    -d "{\"serverTreskIds\":[{\"serverId\":\"$server\",\"treskId\":\"2026.12.01.00\"}]}" >/dev/null
  for ((i = 0; i < 300; i++)); do solver_running && break; sleep 0.1; done
  solver_running || failed "$name: the hub starts the solver"
  if [[ "$load" == update ]]; then
    answer=$(api POST /brantis/v1/jobs -H "Content-Type: application/json" -d \
      "{\"jobTemplate\":\"fd54a96c-cabc-42e3-aee3-374a2d009dba\",\"resourceType\":\"brantis/server\",\"resourceId\":\"$server\",\"jobParams\":{\"bundle_id\":\"2026.12.01.00\"}}")
    id=$(json 'd["id"]' <<<"$answer" 2>/dev/null)
    for ((i = 0; i < 600; i++)); do
      state=$(api GET "/brantis/v1/jobs/$id" | json 'd.get("state","")' 2>/dev/null)
      [[ "$state" == RUNNING ]] && break
      sleep 0.1
    done
    [[ "$state" == RUNNING ]] || failed "$name: an update runs ($answer)"
  fi
  first=${signals%%+*}
  [[ "$first" == INT ]] && want=130 || want=143
  for signal in ${signals//+/ }; do
    if [[ "$signal" == INT ]]; then
      kill -INT -- "-$launcher_pid" 2>/dev/null
    else
      kill -TERM "$launcher_pid" 2>/dev/null
    fi
    ((gap)) && sleep "$(printf '0.%03d' "$gap")"
  done
  for ((i = 0; i < 300; i++)); do
    ended "$launcher_pid" && [[ -z "$(tree_pids)" ]] && break
    sleep 0.1
  done
  local left
  left=$(tree_pids)
  if ended "$launcher_pid"; then
    wait "$launcher_pid" 2>/dev/null
    status=$?
  else
    status="still running"
  fi
  launcher_pid=""
  if [[ -z "$left" && "$status" == "$want" ]]; then
    pass "$name: every process of the tree ended within 30 s, status $want"
  else
    failed "$name: every process of the tree ended within 30 s, status $want (status $status)"
    for pid in $left; do echo "  still running: $pid $(readlink "/proc/$pid/exe" 2>/dev/null)"; done
    tail -n 15 "$log"
    [[ -n "$left" ]] && kill -KILL $left 2>/dev/null
  fi
}

# The table: every signal mix on an idle tree; during an update the single signals and the mixes
# at 50 ms, with the mix the launcher once lost the solver to (INT then TERM) at every gap.
signal_table() {
  local server=$1 row
  for row in "idle INT 0" "idle TERM 0" "idle INT+INT 0" "idle INT+INT 50" "idle INT+INT 300" \
    "idle INT+TERM 0" "idle INT+TERM 50" "idle INT+TERM 300" "update INT 0" "update TERM 0" \
    "update INT+INT 50" "update INT+TERM 0" "update INT+TERM 50" "update INT+TERM 300"; do
    # shellcheck disable=SC2086
    signal_row "$server" $row
  done
}
