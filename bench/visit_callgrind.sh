#!/bin/sh
# Instructions the door spends on a scripted remote visit, counted by
# callgrind (the same on every run, give or take the few looks of the
# idle waits): the end-to-end test RemoteVisit.PlainVisitAnswersAndQuits
# (a caller on a socket: the ANSI question, one answer, quit) with the door
# it starts traced. Prints the door's total, what its polled send cost
# (the driver, the chips and the line together) and the chips' own share.
#   bench/visit_callgrind.sh [build dir]   (default build/release)
set -eu
build="${1:-build/release}"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --trace-children=yes --callgrind-out-file="$out/cg.%p" \
  "$build/e2e_tests" --gtest_filter=RemoteVisit.PlainVisitAnswersAndQuits >"$out/log" 2>&1 ||
  { cat "$out/log"; exit 1; }
door=$(grep -l '^cmd:.*/thkestrv' "$out"/cg.* | head -n 1)
total=$(sed -n 's/^totals: *//p' "$door")
send=$(callgrind_annotate --auto=no --inclusive=yes "$door" 2>/dev/null |
  awk '/ComSendPolled/ { gsub(",", "", $1); print $1; exit }')
chips=$(callgrind_annotate --auto=no --threshold=100 "$door" 2>/dev/null |
  awk '/src\/pc\/chips\// { gsub(",", "", $1); sum += $1 } END { print sum + 0 }')
echo "door: $total instructions; polled send: $send; in the chips (self): $chips"
