#!/usr/bin/env bash
# One benchmark of two builds side by side on the same machine: rounds alternate the two binaries
# (A then B, B then A the next round, ...), each run with Google Benchmark's repetitions and
# reporting their mean. Prints every round's mean time and ratio counters (vs_...) per row, then
# per row the range over the rounds of each side's mean and of B's mean over A's in the same round.
#
# Usage: alternate_builds.sh <build dir A> <build dir B> <benchmark (e.g. solver_decode_bench)>
#          [filter regex (all rows)] [rounds (3)] [repetitions (5)]
# A is the reference, e.g. an older commit built in a worktree of its own:
#   common/bench/alternate_builds.sh ../ref/build/release build/release solver_decode_bench \
#     'DecodePkgDetails/'
# A side whose binary sits elsewhere under bin/ (a copy kept under another name) is given as
# <build dir>:<binary name>.
set -euo pipefail

if [[ $# -lt 3 ]]; then
  sed -n '2,13p' "$0" >&2
  exit 2
fi
a=$1 b=$2 bench=$3 filter=${4:-.} rounds=${5:-3} repetitions=${6:-5}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

binary() {
  local side=$1
  if [[ $side == *:* ]]; then
    echo "${side%%:*}/bin/${side#*:}"
  else
    echo "$side/bin/$bench"
  fi
}
for side in "$a" "$b"; do
  [[ -x $(binary "$side") ]] || { echo "no benchmark at $(binary "$side")" >&2; exit 2; }
done

# One run's means: "<row> <mean time> <unit> <ratio counters...>" a line.
run() {
  "$(binary "$1")" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true --benchmark_color=false 2>/dev/null |
    awk '$1 ~ /_mean$/ {
      row = substr($1, 1, length($1) - 5); line = row " " $2 " " $3
      for (i = 4; i <= NF; ++i) if ($i ~ /^vs_/) line = line " " $i
      print line
    }'
}

for ((round = 1; round <= rounds; ++round)); do
  order=(A B)
  ((round % 2 == 0)) && order=(B A)
  for side in "${order[@]}"; do
    dir=$a
    [[ $side == B ]] && dir=$b
    run "$dir" >"$out/$side.$round"
    sed "s/^/round $round $side: /" "$out/$side.$round"
  done
done

echo
echo "per row over $rounds rounds (A = $a, B = $b): each side's mean time, B's over A's"
for ((round = 1; round <= rounds; ++round)); do
  for side in A B; do
    awk -v round="$round" -v side="$side" '{print round, side, $1, $2, $3}' "$out/$side.$round"
  done
done | awk -v rounds="$rounds" '
  function widen(name, value) {
    if (!((name) in lo) || value < lo[name]) lo[name] = value
    if (!((name) in hi) || value > hi[name]) hi[name] = value
  }
  {
    time[$1, $2, $3] = $4; unit[$3] = $5
    if (!($3 in seen)) { seen[$3] = 1; order[++rows] = $3 }
  }
  END {
    for (k = 1; k <= rows; ++k) {
      row = order[k]
      for (r = 1; r <= rounds; ++r) {
        if (!((r, "A", row) in time) || !((r, "B", row) in time)) continue
        widen(row SUBSEP "A", time[r, "A", row]); widen(row SUBSEP "B", time[r, "B", row])
        widen(row SUBSEP "ratio", time[r, "B", row] / time[r, "A", row])
      }
      if (!((row SUBSEP "ratio") in lo)) continue
      printf "%s: A %s-%s %s, B %s-%s %s, B/A %.3f-%.3f\n", row, lo[row SUBSEP "A"],
             hi[row SUBSEP "A"], unit[row], lo[row SUBSEP "B"], hi[row SUBSEP "B"], unit[row],
             lo[row SUBSEP "ratio"], hi[row SUBSEP "ratio"]
    }
  }'
