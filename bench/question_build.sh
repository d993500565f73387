#!/bin/sh
# Times the question tool: building the bundled set, and building, checking
# and dumping a generated source of 32,767 questions, the most the door can
# use. Run by hand on a Release build:
#   bench/question_build.sh [path/to/thkestrv-questions]
# Prints the best of five runs of each, in seconds.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$here/build/release/thkestrv-questions}
[ -x "$tool" ] || { echo "no tool at $tool; pass its path" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Distinct questions with code page 437 text and two lines on every other one.
awk 'BEGIN {
  for (i = 1; i <= 32767; i++) {
    printf "Q: Generated question number %d, café ½ ░\n", i
    if (i % 2 == 0) printf "Q2: with a second line for %d\n", i
    printf "1: First answer %d\n2: Second answer\n3: Third answer\n4: Fourth answer\n", i
    printf "Answer: %d\n\n", (i % 4) + 1
  }
}' >"$work/big.txt"

best() {
  label=$1
  shift
  min=""
  for _ in 1 2 3 4 5; do
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if [ -z "$min" ] || [ "$(echo "$t < $min" | bc)" = 1 ]; then min=$t; fi
  done
  printf '%-40s %s s\n' "$label" "$min"
}

best "build bundled set ($(grep -c '^Answer' "$here/data/questions.txt") questions)" \
  "$tool" build -o "$work/bundled.dat" "$here/data/questions.txt"
best "build 32,767 questions" "$tool" build -o "$work/big.dat" "$work/big.txt"
best "check 32,767-question .DAT" "$tool" check "$work/big.dat"
best "dump 32,767-question .DAT" "$tool" dump -o "$work/big-dump.txt" "$work/big.dat"
printf '%-40s %s bytes\n' "32,767-question .DAT" "$(wc -c <"$work/big.dat")"
"$tool" check "$here/data/questions.txt"
