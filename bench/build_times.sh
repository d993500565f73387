#!/usr/bin/env bash
# Times fresh builds from this tree: the programs alone (no tests, no
# benchmarks, as a packager without the test libraries builds), and
# everything the release preset builds. Run by hand:
#   bench/build_times.sh [JOBS] [CPUS]
# JOBS goes to the build (default 2); CPUS, a taskset list such as 0,1,
# pins the whole run. Prints wall and CPU (user + system) seconds of each.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-2}
pin=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {
  label=$1
  shift
  if [ -n "$pin" ]; then set -- taskset -c "$pin" "$@"; fi
  TIMEFORMAT="%R %U %S"
  { time "$@" >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }; } 2>"$work/time"
  read -r wall user sys <"$work/time"
  echo "$label: wall ${wall}s, cpu $(echo "$user + $sys" | bc)s"
}

cmake -S "$here" -B "$work/programs" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTHKESTRV_TESTS=OFF -DTHKESTRV_BENCH=OFF >/dev/null
run "programs alone ($jobs jobs)" cmake --build "$work/programs" -j "$jobs"

cmake --preset release -S "$here" -B "$work/all" >/dev/null
run "everything, release preset ($jobs jobs)" cmake --build "$work/all" -j "$jobs"
