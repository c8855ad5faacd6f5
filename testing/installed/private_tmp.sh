#!/usr/bin/env bash
# private_tmp.sh <work> [<folder>...] -- <command> [arguments...]: runs the command, inside a mount
# namespace this shell already owns, with a /tmp of its own (a folder in <work>, same disk) and
# <work> and every other folder named still at its path: a checkout and build under /tmp (CI's
# clone) stay visible. What the services of runs side by side, or of a killed run, leave in /tmp
# stays apart.
set -euo pipefail
work=$1
keep=()
while (($#)) && [[ $1 != -- ]]; do
  keep+=("$(realpath "$1")")
  shift
done
(($#)) || { echo "private_tmp.sh: no -- before the command" >&2; exit 2; }
shift
mkdir -p "$work/tmp"
mount -t tmpfs -o size=1m tmpfs /mnt
for i in "${!keep[@]}"; do
  mkdir "/mnt/keep$i"
  mount --bind "${keep[$i]}" "/mnt/keep$i"
done
mkdir /mnt/tmp
mount --bind "$work/tmp" /mnt/tmp
mount --bind /mnt/tmp /tmp
for i in "${!keep[@]}"; do
  mkdir -p "${keep[$i]}"
  mount --bind "/mnt/keep$i" "${keep[$i]}"
done
exec "$@"
