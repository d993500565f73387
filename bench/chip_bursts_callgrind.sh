#!/bin/sh
# Instructions per byte of bench_chip_bursts' cases under callgrind, which
# counts the same on every run: each case is run twice, at 20 and at 40
# iterations, and the difference is divided by the bytes of 20 iterations,
# so the set-up counts for nothing.
#   bench/chip_bursts_callgrind.sh [build dir]   (default build/release)
set -eu
bench="${1:-build/release}/bench_chip_bursts"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
count() {
  CHIP_BURSTS_ITERATIONS=$2 valgrind --tool=callgrind --callgrind-out-file="$out/cg" \
    "$bench" --benchmark_filter="^$1(/|$)" >/dev/null 2>"$out/log"
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out/log"
}
for c in "BM_SendScreen/0 1000" "BM_SendScreen/1 1000" "BM_ReceiveBurst 4096"; do
  set -- $c
  low=$(count "$1" 20)
  high=$(count "$1" 40)
  echo "$1: $(( (high - low) / (20 * $2) )) instructions per byte"
done
