#!/usr/bin/env bash
# Compares what a telnet caller gets from two builds, byte for byte: the
# scripted games of bench_telnet_bytes (the door's own line, answering the
# door's options and not, in colour and without, and through the server).
# The shown text and the telnet commands are compared apart (where a reply
# to the caller's option lands among the text depends on timing).
#   bench/telnet_bytes.sh OTHER_BUILD [THIS_BUILD]
# OTHER_BUILD needs thkestrv and thkestrv-server built, e.g. from a worktree
# of an older commit: git worktree add /tmp/old COMMIT && cd /tmp/old &&
#   cmake --preset release -S . && cmake --build build/release --target \
#   thkestrv thkestrv-server
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
other=$(cd "$1" && pwd)
this=$(cd "${2:-$root/build/release}" && pwd)
cmake --build "$this" --target thkestrv thkestrv-server question_data bench_telnet_bytes >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mkdir "$out/other" "$out/this"
echo "== $other"
"$this/bench_telnet_bytes" "$other" "$out/other"
echo "== $this"
"$this/bench_telnet_bytes" "$this" "$out/this"
status=0
for file in "$out"/this/*; do
  name=$(basename "$file")
  if cmp -s "$file" "$out/other/$name"; then
    echo "same       $name"
  else
    echo "DIFFERENT  $name"
    cmp "$file" "$out/other/$name" || true
    status=1
  fi
done
exit $status
