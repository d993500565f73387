#!/usr/bin/env bash
# Times CI as a fresh 2-processor machine runs it: a clean clone of HEAD,
# then .ci/run pinned to two processors. Run by hand:
#   bench/ci_time.sh [CPUS]          (CPUS a taskset list, default 0,1)
# Prints the wall and CPU seconds of the whole run; its log is kept in the
# file it names.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
pin=${1:-0,1}
work=$(mktemp -d)
log=$(mktemp "${TMPDIR:-/tmp}/thkestrv-ci.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Reachable by every user, as a checkout is: the server's tests run as root
# start doors as another user, who must reach the built door.
chmod 755 "$work"
git clone -q "$here" "$work/clone"
git -C "$work/clone" checkout -q "$(git -C "$here" rev-parse HEAD)"
cd "$work/clone"
# The shell's own timing: a timer that opened a file for its figures would
# hand the tests one more descriptor than a CI machine gives them.
status=0
TIMEFORMAT="%R %U %S"
{ time taskset -c "$pin" .ci/run >"$log" 2>&1 || status=$?; } 2>"$work/time"
read -r wall user sys <"$work/time"
echo "CI on processors $pin: exit $status, wall ${wall}s, cpu $(echo "$user + $sys" | bc)s (log: $log)"
exit "$status"
