#!/usr/bin/env bash
# The road's wall time from ostrel's upload of the bundle to both compliance results, on the
# installed tree, against its own floor measured in the same run (the uploaded bytes over loopback
# TLS plus the task-queue watch's poll waits), printed as a ratio; goal at most 1.5x.
#
# Usage: road_bench.sh <build dir> <source dir> [runs (default 3)]
set -uo pipefail
build=$1
source=$2
runs=${3:-3}
out=$(mktemp)
ratios=()
for ((run = 1; run <= runs; run++)); do
  if ! ROAD_BENCH_OUT="$out" bash "$source/testing/road/road_test.sh" "$build" "$source" >"$out.log" 2>&1; then
    cat "$out.log"
    echo "run $run: the road failed"
    rm -f "$out" "$out.log"
    exit 1
  fi
  read -r road floor <"$out"
  ratio=$(python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$road" "$floor")
  ratios+=("$ratio")
  printf 'run %d: road %.1f s, floor %.1f s, ratio %sx (goal <= 1.5x)\n' "$run" "$road" "$floor" "$ratio"
done
rm -f "$out" "$out.log"
printf 'road/floor range: %s\n' "$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n '1p;$p' | paste -sd- -)"
