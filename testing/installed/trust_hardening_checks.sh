# Checks of trust_test.sh for what root's programs write where another account could plant
# something. Sourced inside the namespaces; uses trust_test.sh's expect, as_other, $work, $prefix.

# pendrall_log_names: the names a Pendrall run gets in this second and the next few.
pendrall_log_names() {
  local now i
  now=$(date +%s)
  for ((i = 0; i < 4; i++)); do date -d "@$((now + i))" +cbl_%Y%m%d_%H%M%S.log; done
}

# run_pendrall_getfilters <output file> [pendrall arguments...]: root's getfilters on the example
# bundle baseline stored (with the catalogue it generated), run from the install as an operator
# runs it.
run_pendrall_getfilters() {
  local out=$1
  shift
  env -u LOCALAPPDATA OSTREL_HOME="$prefix" PROGRAMDATA="$work/state/programdata" \
    timeout 120 "$prefix/pendrall" getfilters --tresklocation "$pendrall_tresk" \
    --outputlocation "$work/pendrall-filters" "$@" >"$out" 2>&1
}

# Pendrall's command-line runs as root log to the install's log tree, in a folder for root alone
# and a file each run creates: links the other account planted at the old shared folder
# (/var/tmp/cbl/logs) for the next seconds' names, or links in root's own folder, change no file;
# a log folder the other account owns or planted as a link is refused, naming it.
check_pendrall_logs() {
  local victim=$work/root-only out=$work/pendrall-logs.out status name folder reason entry
  local pendrall_tresk
  local logs=$work/state/programdata/OSTREL/20_1_0/logs/pendrall
  printf 'root only\n' >"$victim"
  chmod 0600 "$victim"
  mkdir -p "$work/pendrall-filters"
  pendrall_tresk=$(find "$(depot)" -path '*/manifest/metadata.json' 2>/dev/null | head -n 1)
  pendrall_tresk=${pendrall_tresk%/manifest/metadata.json}
  expect "the example bundle lies in the depot for Pendrall's checks" test -n "$pendrall_tresk"
  # /var/tmp is the host's: this check plants in a copy of its own.
  mount -t tmpfs -o mode=1777 tmpfs /var/tmp || {
    failed "a private /var/tmp for the Pendrall log checks"
    return
  }
  as_other mkdir -p -m 0777 /var/tmp/cbl/logs
  for name in $(pendrall_log_names); do as_other ln -s "$victim" "/var/tmp/cbl/logs/$name"; done

  run_pendrall_getfilters "$out"
  status=$?
  expect "root's pendrall getfilters from the install runs with links planted in /var/tmp/cbl/logs" \
    test "$status" -eq 0
  [[ $status -eq 0 ]] || cat "$out"
  expect "... its log folder is the install's log tree's, for root alone (0700)" \
    test "$(stat -c '%a %u %F' "$logs" 2>/dev/null)" == "700 0 directory"
  expect "... it logs to a file of its own (0600)" \
    test -n "$(find "$logs" -name 'cbl_*.log' -type f -perm 0600 -user 0 2>/dev/null)"

  local -a names
  mapfile -t names < <(pendrall_log_names)
  for name in "${names[@]}"; do ln -sfn "$victim" "$logs/$name"; done
  run_pendrall_getfilters "$out"
  expect "... a run with links at its next names in its own log folder runs too" test $? -eq 0
  local links=0
  for name in "${names[@]}"; do
    [[ -L "$logs/$name" && $(readlink "$logs/$name") == "$victim" ]] && links=$((links + 1))
  done
  expect "... leaving those links as they were" test "$links" -eq "${#names[@]}"

  as_other ln -s /var/tmp/cbl/logs /var/tmp/cbl-link
  for entry in "/var/tmp/cbl/logs|belongs to another user" "/var/tmp/cbl-link|is a symbolic link"; do
    IFS='|' read -r folder reason <<<"$entry"
    run_pendrall_getfilters "$out" --debugloglocation "$folder"
    status=$?
    expect "... a --debugloglocation $folder that $reason stops it with exit 1" test "$status" -eq 1
    expect "... naming the folder" grep -qF "log folder $folder $reason" "$out"
  done
  expect "the root-only file is unchanged" \
    test "$(cat "$victim")|$(stat -c '%a %u %h' "$victim")" == "root only|600 0 1"
  expect "... and the other account's folder holds nothing but its links" \
    test -z "$(find /var/tmp/cbl /var/tmp/cbl-link -mindepth 1 ! -type l ! -path /var/tmp/cbl/logs)"
  umount /var/tmp
}
