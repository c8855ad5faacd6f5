#!/usr/bin/env bash
# The road's wall time from ostrel's upload of the bundle to both compliance results, on the
# installed tree, against its own floor measured in the same run, printed as a ratio; goal at most
# 1.5x. The floor is the longest chain of bytes and fixed waits the road makes: the bundle's bytes
# over loopback TLS, ostrel's 5 s job-poll pauses counted from a trace of that run, and for the
# longest target the larger of its poll pauses and its component's bytes plus the task-queue watch's
# waits (a target's upload and watch fall inside its update job's poll pauses; targets run side by
# side). Needs strace.
#
# Usage: road_bench.sh <build dir> <source dir> [runs (default 3)]
set -uo pipefail
build=$1
source=$2
runs=${3:-3}
command -v strace >/dev/null || { echo "road_bench.sh needs strace to count ostrel's poll pauses"; exit 1; }
# Not under /tmp: the road runs with a /tmp of its own.
out=$(mktemp /var/tmp/road_bench.XXXXXX)
ratios=()
for ((run = 1; run <= runs; run++)); do
  if ! ROAD_BENCH_OUT="$out" bash "$source/testing/road/road_test.sh" "$build" "$source" >"$out.log" 2>&1; then
    cat "$out.log"
    echo "run $run: the road failed"
    rm -f "$out" "$out.log"
    exit 1
  fi
  { read -r road floor && read -r parts; } <"$out"
  ratio=$(python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$road" "$floor")
  ratios+=("$ratio")
  printf 'run %d: road %.1f s, floor %.1f s, ratio %sx (goal <= 1.5x)\n' "$run" "$road" "$floor" "$ratio"
  printf '  floor: %s\n' "$parts"
done
rm -f "$out" "$out.log"
printf 'road/floor range: %s\n' "$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n '1p;$p' | paste -sd- -)"
