# Logins and sessions of the installed hub against other local accounts; sourced by trust_test.sh,
# whose helpers (launch, stop_all, expect, refusals, ...) these use. check_auth_trust starts the
# tree once more with its wall clock movable (wall_clock_shift.c) and accounts of its own in
# private copies of /etc/passwd, group and shadow:
# - `ostrel --print-token` gets a session as root, the hub's own account, and 401 as a member of
#   the sudo group, one log line naming it;
# - a token of an account taken out of the group, deleted, or given a new password is refused
#   once the hub's answer about the account is 30 s old, and so is its refresh;
# - 60 wrong passwords for root from 20 addresses of one /64, then from 20 separate /64s, are
#   taken only as the hub's clock passes 5 minutes, moved by each refusal's Retry-After instead of
#   waiting; the right password from a fresh source then logs in within one wait of a few seconds.

auth_shift_total=0
# auth_shift_by <seconds>: the hub's wall clock that much further ahead.
auth_shift_by() {
  auth_shift_total=$((auth_shift_total + $1))
  printf '%-31s\n' "$auth_shift_total" | dd of="$work/clock-shift" conv=notrunc status=none
}

# The launcher as launch starts it, with the clock shift preloaded into the hub.
auth_launch_shifted() {
  printf '%-31s\n' 0 >"$work/clock-shift"
  cc -shared -fPIC -DSHIFT_FILE="\"$work/clock-shift\"" -o "$work/wall_clock_shift.so" \
    "$source/testing/installed/wall_clock_shift.c" -ldl -lpthread || return 1
  eval "auth_base_launch_env() $(declare -f launch_env | tail -n +2)"
  launch_env() {
    local asan=${ASAN_OPTIONS:-}
    auth_base_launch_env
    echo "LD_PRELOAD=$work/wall_clock_shift.so" "ASAN_OPTIONS=${asan:+$asan:}verify_asan_link_order=0"
  }
  launch
  eval "launch_env() $(declare -f auth_base_launch_env | tail -n +2)"
}

# Accounts of this check: a private passwd, group and shadow file, rewritten in place (so that the
# bind mounts show each change) by auth_accounts <members of sudo> <accounts>.
auth_accounts_setup() {
  local name
  mkdir -p "$work/etc"
  for name in passwd group shadow; do
    grep -v '^sudo:' "/etc/$name" >"$work/etc/$name.base"
    cp "$work/etc/$name.base" "$work/etc/$name"
    mount --bind "$work/etc/$name" "/etc/$name" || failed "a private /etc/$name"
  done
}
# auth_accounts "<sudo members, comma-separated>" <name:uid:hash>...
auth_accounts() {
  local members=$1 entry name uid hash
  shift
  { cat "$work/etc/passwd.base"; for entry; do
    IFS=: read -r name uid hash <<<"$entry"
    echo "$name:x:$uid:$uid:$name:/nonexistent:/usr/sbin/nologin"
  done; } >"$work/etc/passwd"
  { cat "$work/etc/group.base"; echo "sudo:x:27:$members"; for entry; do
    IFS=: read -r name uid hash <<<"$entry"
    echo "$name:x:$uid:"
  done; } >"$work/etc/group"
  { cat "$work/etc/shadow.base"; for entry; do
    IFS=: read -r name uid hash <<<"$entry"
    echo "$name:$hash:20000:0:99999:7:::"
  done; } >"$work/etc/shadow"
}

auth_status() { # auth_status <token> [curl args...]: the status of GET /servers with the token
  local token=$1
  shift
  curl -sS -o /dev/null -w '%{http_code}' --cacert "$(ca)" -H "Authorization: Bearer $token" "$@" \
    "$base/brantis/v1/servers"
}
auth_password_login() { # auth_password_login <user> <password> [curl args...]: "<body> <status>"
  local user=$1 password=$2
  shift 2
  curl -sS --cacert "$(ca)" -u "$user:$password" -X POST -w ' %{http_code}' "$@" \
    "$base/brantis/v1beta1/auth/login"
}
auth_value() { sed 's/ [0-9]*$//' | json "d.get('$1', '')" 2>/dev/null; } # auth_value <key>

# `ostrel --print-token` as root and as a member of the sudo group.
auth_print_token() {
  local shared tokens answer before
  shared=$(mktemp -d /tmp/auth-ostrel.XXXXXX)
  mkdir -p "$shared/data"
  cp "$prefix/ostrel" "$shared/ostrel"
  cp "$(ca)" "$shared/data/ca.crt"
  chmod -R a+rX "$shared"
  tokens=$(OSTREL_HOME=$prefix "$prefix/ostrel" --print-token 2>"$work/auth-root.err")
  expect "ostrel --print-token as root, the hub's own account, gets a session" \
    test "$(wc -l <<<"$tokens")" -eq 2 -a "$(auth_status "$(head -n 1 <<<"$tokens")")" == 200
  local refused="own-account login refused for \(127.0.0.1\|::1\) port"
  before=$(refusals "$refused")
  answer=$(setpriv --reuid 4301 --regid 4301 --init-groups --inh-caps=-all \
    env OSTREL_HOME="$shared" "$shared/ostrel" --print-token 2>&1)
  expect "... as a member of the sudo group it gets 401" grep -q "http 401" <<<"$answer"
  expect "... and no token" lacks "." "$(grep -v 'Error' <<<"$answer")"
  expect "... one log line naming its address" \
    test "$(refusals "$refused")" -eq $((before + 1))
  rm -rf "$shared"
}

# Sessions of three administrators, each losing the right in its own way.
auth_sessions_end() {
  local entry what change account token refresh answer
  for entry in \
    "taken out of the sudo group|auth_accounts sessdel,sesspw sessgrp:4302:hash-a sessdel:4303:hash-b sesspw:4304:hash-c|sessgrp" \
    "deleted|auth_accounts sessgrp,sesspw sessgrp:4302:hash-a sesspw:4304:hash-c|sessdel" \
    "given a new password|auth_accounts sessgrp,sesspw sessgrp:4302:hash-a sesspw:4304:hash-new|sesspw"; do
    IFS='|' read -r what change account <<<"$entry"
    auth_accounts sessgrp,sessdel,sesspw 'sessgrp:4302:hash-a' 'sessdel:4303:hash-b' 'sesspw:4304:hash-c'
    answer=$(auth_password_login "$account" "$account-pw")
    token=$(auth_value access_token <<<"$answer")
    refresh=$(auth_value refresh_token <<<"$answer")
    expect "an administrator ($account) logs in with its password" \
      test "$(auth_status "$token")" == 200
    $change
    auth_shift_by 30
    expect "... and once $what, its token is refused within 30 s" \
      test "$(auth_status "$token")" == 401
    answer=$(curl -sS --cacert "$(ca)" -X POST -H "Content-Type: application/json" \
      -w ' %{http_code}' -d "{\"refresh_token\":\"$refresh\"}" \
      "$base/brantis/v1beta1/auth/refresh-token")
    expect "... and so is its refresh" test "${answer##* }" == 401
  done
  expect "... each refusal logged naming the account" \
    test "$(refusals "request refused for user \"sess")" -eq 3
}

# auth_guesses <what> <address...>: 60 wrong passwords for root, round the addresses; the hub's
# clock moved by each refusal's Retry-After; then root's password from a fresh source.
auth_guesses() {
  local what=$1 address answer status wait started ended shifted checked=0 refused=0 turn=0
  shift
  local -a sources=("$@")
  for address in "${sources[@]}"; do ip -6 addr add "$address/128" dev lo nodad; done
  auth_shift_by 60 # whatever came before has drained
  started=$(date +%s)
  shifted=$auth_shift_total
  while ((checked < 60 && refused < 2000)); do
    address=${sources[turn % ${#sources[@]}]}
    turn=$((turn + 1))
    answer=$(curl -sS --cacert "$(ca)" --interface "$address" --resolve "localhost:63002:::1" \
      -u "root:wrong-$turn" -X POST -D "$work/auth-headers" -o /dev/null -w '%{http_code}' \
      "$base/brantis/v1beta1/auth/login")
    case $answer in
    401) checked=$((checked + 1)) ;;
    429)
      refused=$((refused + 1))
      wait=$(tr -d '\r' <"$work/auth-headers" | sed -n 's/^[Rr]etry-[Aa]fter: *//p')
      auth_shift_by "${wait:-1}"
      ;;
    *)
      failed "a wrong password from $address is answered 401 or 429, not $answer"
      break
      ;;
    esac
  done
  ended=$(date +%s)
  expect "60 wrong passwords for root from $what are all checked" test "$checked" -eq 60
  expect "... taking at least 5 minutes of the hub's clock ($((auth_shift_total - shifted)) s moved, $((ended - started)) s run)" \
    test $((auth_shift_total - shifted + ended - started)) -ge 300
  ip -6 addr add 2001:db8:99::1/128 dev lo nodad
  answer=$(curl -sS --cacert "$(ca)" --interface 2001:db8:99::1 --resolve "localhost:63002:::1" \
    -u "root:$admin_password" -X POST -D "$work/auth-headers" -o /dev/null -w '%{http_code}' \
    "$base/brantis/v1beta1/auth/login")
  if [[ $answer == 429 ]]; then
    wait=$(tr -d '\r' <"$work/auth-headers" | sed -n 's/^[Rr]etry-[Aa]fter: *//p')
    expect "... root's password from a fresh source waits a few seconds at most ($wait)" \
      test "${wait:-99}" -le 6
    auth_shift_by "${wait:-1}"
    answer=$(curl -sS --cacert "$(ca)" --interface 2001:db8:99::1 --resolve "localhost:63002:::1" \
      -u "root:$admin_password" -X POST -o /dev/null -w '%{http_code}' \
      "$base/brantis/v1beta1/auth/login")
  fi
  expect "... then root's password from a fresh source logs in" test "$answer" == 200
  ip -6 addr del 2001:db8:99::1/128 dev lo
  for address in "${sources[@]}"; do ip -6 addr del "$address/128" dev lo; done
}

check_auth_trust() {
  auth_accounts_setup
  auth_accounts sessgrp,sessdel,sesspw,member 'member:4301:hash-m'
  printf '%s\n' "member:member-pw:ostrel" "sessgrp:sessgrp-pw:ostrel" "sessdel:sessdel-pw:ostrel" \
    "sesspw:sesspw-pw:ostrel" >>"$work/pam/passdb"
  if ! auth_launch_shifted; then
    failed "the launcher starts with the hub's clock movable"
    return
  fi
  auth_print_token
  auth_sessions_end
  local i one=() many=()
  for ((i = 1; i <= 20; i++)); do
    one+=("2001:db8:5:1::$i")
    many+=("2001:db8:6:$i::1")
  done
  auth_guesses "20 addresses of one /64" "${one[@]}"
  auth_guesses "20 separate /64s" "${many[@]}"
  stop_all
  umount /etc/shadow /etc/group /etc/passwd
}
