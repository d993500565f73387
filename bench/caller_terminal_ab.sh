#!/usr/bin/env bash
# The caller's key-to-echo time with the key filter on the line against the
# same door without it: builds the committed tree a second time in a scratch
# directory with the filter taken out of the caller's input, then runs
# bench_caller_terminal_figures from both builds by turns. Run by hand from
# the repository, after cmake --build build/release:
#   bench/caller_terminal_ab.sh [rounds [doors [turns]]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-100} doors=${2:-4} turns=${3:-3}
bench="$root/build/release/bench_caller_terminal_figures"
[ -x "$bench" ] || { echo "build $bench first (cmake --build build/release)" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/src"
git -C "$root" archive HEAD | tar -x -C "$scratch/src"
filter="$scratch/src/src/pc/lines/caller_input.h"
sed -i 's/if (keys_.Pass(byte, nowMicros)) bytes\[kept++\] = byte;/(void)nowMicros; bytes[kept++] = byte;/' "$filter"
grep -q '(void)nowMicros; bytes\[kept++\] = byte;' "$filter" ||
  { echo "could not take the key filter out of $filter" >&2; exit 1; }
{
  cmake -S "$scratch/src" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTHKESTRV_TESTS=OFF -DTHKESTRV_BENCH=OFF &&
    cmake --build "$scratch/build" -j6 --target thkestrv question_data
} >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log" >&2; exit 1; }
cp "$bench" "$scratch/build/"
for turn in $(seq "$turns"); do
  for side in "with the key filter:$root/build/release" "without it:$scratch/build"; do
    echo "== turn $turn, ${side%%:*}"
    "${side#*:}/bench_caller_terminal_figures" "$rounds" "$doors" | grep "key to echo"
  done
done
