#!/usr/bin/env bash
# private_tmp.sh <work> <command> [arguments...]: runs the command, inside a mount namespace this
# shell already owns, with a /tmp of its own (a folder in <work>, same disk) and <work> still at
# its path. The PAM test wrapper keys its folders /tmp/pam.<one character>: processes of runs side
# by side, or folders a killed run left, would otherwise take or delete each other's.
set -euo pipefail
work=$1
shift
mkdir -p "$work/tmp"
mount -t tmpfs -o size=1m tmpfs /mnt
mkdir /mnt/work /mnt/tmp
mount --bind "$work" /mnt/work
mount --bind "$work/tmp" /mnt/tmp
mount --bind /mnt/tmp /tmp
mkdir -p "$work"
mount --bind /mnt/work "$work"
exec "$@"
