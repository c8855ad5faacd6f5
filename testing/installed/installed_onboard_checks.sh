# Bundles from a mounted medium on the installed tree, sourced by installed_test.sh (which gives
# work, prefix, api, json, final_job, expect, launch, login and stop_launcher). A folder under
# another folder outside the depot stands in for a mounted medium or a share.

# media_copy <signed unpacked bundle tree> <folder> <bundle id like 2026.12.04>: the bundle as its
# own id under that folder (the id comes from the name and text of its bp- file).
media_copy() {
  local tree=$1 folder=$2 id=$3 old was
  mkdir -p "$(dirname "$folder")"
  cp -r "$tree" "$folder"
  rm -f "$folder/manifest/metadata.json" "$folder/manifest/pkg_details.json"
  old=$(find "$folder/packages" -maxdepth 1 -name 'bp-*.00.xml' -print -quit)
  was=${old##*/bp-}
  was=${was%.00.xml}
  sed "s/${was//./\\.}/$id/g" "$old" >"$folder/packages/bp-$id.00.xml"
  rm -f "$old"
}

# mount_post <folder> <persist true|false>: the onboarding job's final JSON.
mount_post() {
  local answer
  answer=$(api POST /brantis/v1/firmware-bundles -H "Content-Type: application/json" \
    -d "{\"mountLocation\":\"$1\",\"persistMountLocation\":$2}")
  final_job "$(json 'd["jobId"]' <<<"$answer" 2>/dev/null)"
  json 'd["jobId"]' <<<"$answer" >/dev/null 2>&1 || echo "  answer: $answer" >&2
}

bundle_state() { # bundle_state <id>: its state in the hub's listing
  api GET /brantis/v1/firmware-bundles |
    json "next((b['qvx']['state'] for b in d['items'] if b['id'] == '$1'), '')" 2>/dev/null
}

job_count() { # the hub's jobs, whoever made them
  python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute('select count(*) from jobs').fetchone()[0])" \
    "$prefix/data/ostrel.db" 2>/dev/null
}

stored_mount_location() { # stored_mount_location <id>: the hub's record of where it is kept
  python3 -c "import sqlite3,sys; r=sqlite3.connect(sys.argv[1]).execute('select mount_location from firmware_bundles where id=?', (sys.argv[2],)).fetchone(); print(r[0] if r and r[0] else '')" \
    "$prefix/data/ostrel.db" "$1" 2>/dev/null
}

# While a run is up and logged in: a signed bundle on the medium onboards kept in place and
# copied, an unsigned one fails on its signatures, and a path holding a control character is
# refused at the hub with nothing started.
onboard_media_checks() { # <signed unpacked bundle tree> <log of the running launcher>
  local media=$work/media/usb depot=$work/state/programdata/OSTREL/depot job
  media_copy "$1" "$media/kept" 2026.12.04
  job=$(mount_post "$media/kept" true)
  expect "media: a signed bundle on a medium outside the depot onboards kept in place" \
    test "$(json 'd["state"]' <<<"$job" 2>/dev/null)" == COMPLETE
  [[ "$(json 'd["state"]' <<<"$job" 2>/dev/null)" == COMPLETE ]] || echo "  $job"
  expect "... its mount location is kept on record" \
    test "$(stored_mount_location 2026.12.04.00)" == "$media/kept"
  expect "... its components are not copied" \
    test ! -e "$depot/volume/pub/computeUpdate/2026.12.04.00/packages"
  expect "... its details are made" \
    test -s "$depot/volume/pub/computeUpdate/2026.12.04.00/manifest/pkg_details.json"
  expect "... naming the medium's components" grep -q "$media/kept/packages" \
    "$depot/volume/pub/computeUpdate/2026.12.04.00/manifest/pkg_details.json"
  expect "... and it is ready for use" test "$(bundle_state 2026.12.04.00)" == INVENTORY_COMPLETED

  media_copy "$1" "$media/copied" 2026.12.05
  job=$(mount_post "$media/copied" false)
  expect "media: a signed bundle on a medium outside the depot onboards copied" \
    test "$(json 'd["state"]' <<<"$job" 2>/dev/null)" == COMPLETE
  [[ "$(json 'd["state"]' <<<"$job" 2>/dev/null)" == COMPLETE ]] || echo "  $job"
  expect "... its components copied into the depot" \
    test -s "$depot/volume/pub/computeUpdate/2026.12.05.00/packages/nic_22.40.zip"
  expect "... with no mount location on record" test -z "$(stored_mount_location 2026.12.05.00)"
  expect "... and the medium left as it was" test -s "$media/copied/packages/nic_22.40.zip"

  local before persist
  before=$(api GET /brantis/v1/firmware-bundles | json 'len(d["items"])' 2>/dev/null)
  media_copy "$1" "$media/unsigned" 2026.12.06
  find "$media/unsigned" -name '*.compsig' -delete
  for persist in true false; do
    job=$(mount_post "$media/unsigned" "$persist")
    expect "media: an unsigned bundle on the medium (persist=$persist) fails on its signatures" \
      grep -q "^ERROR .*signature validation failed" \
      <<<"$(json 'd["state"] + " " + d.get("status", "")' <<<"$job" 2>/dev/null)"
  done
  expect "... and is not listed" test "$(api GET /brantis/v1/firmware-bundles |
    json 'len(d["items"])' 2>/dev/null)" == "$before"

  # A NUL or a line break in a mount location: 400 at the hub, one log line, no job.
  local jobs code location
  jobs=$(job_count)
  for location in "$media/kept\\u0000/etc" "$media/ke\\npt"; do
    code=$(api POST /brantis/v1/firmware-bundles -H "Content-Type: application/json" \
      -o /dev/null -w '%{http_code}' -d "{\"mountLocation\":\"$location\"}")
    expect "media: a control character in a mount location is refused with 400" test "$code" == 400
  done
  expect "... starting no job" test "$(job_count)" == "$jobs"
  expect "... each refusal logged once" \
    test "$(grep -c 'refused mountLocation .*: it holds a control character' "$2")" -eq 2
}

# A start with AUTO_ADD_TRESK_PATH on the medium adds that bundle, copied into the depot.
onboard_auto_add_checks() { # <signed unpacked bundle tree>
  local folder=$work/media/share/auto log=$work/run-auto-add.log i state=""
  media_copy "$1" "$folder" 2026.12.07
  if ! AUTO_ADD_TRESK_PATH=$folder launch "$log" || ! login; then
    failed "auto-add: the run starts"
    cat "$log"
    stop_launcher
    return
  fi
  for ((i = 0; i < 600; i++)); do
    state=$(bundle_state 2026.12.07.00)
    [[ "$state" == INVENTORY_COMPLETED ]] && break
    sleep 0.25
  done
  expect "auto-add: AUTO_ADD_TRESK_PATH outside the depot adds its bundle at start" \
    test "$state" == INVENTORY_COMPLETED
  expect "... without a failure logged" \
    bash -c "! grep -q 'failed to start auto-add TRESK processing' '$log'"
  [[ "$state" == INVENTORY_COMPLETED ]] || grep -i 'auto-add' "$log"
  stop_launcher
}
