#!/usr/bin/env bash
# Runs the whole test suite of a build again and again in parallel and says
# whether it ever failed: how long each run took and the machine's load as
# it began, the failed tests by name. Run by hand:
#   bench/suite_runs.sh [RUNS] [JOBS] [BUILD]   (default 20 6 build/release)
# Exit code 1 when any run failed.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20}
jobs=${2:-6}
build=${3:-$here/build/release}
failed=0
log=$(mktemp "${TMPDIR:-/tmp}/thkestrv-suite-runs.XXXXXX")
for ((run = 1; run <= runs; ++run)); do
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  start=$(date +%s.%N)
  if ctest --test-dir "$build" -j"$jobs" --output-on-failure >"$log.$run" 2>&1; then
    result=passed
    rm -f "$log.$run"
  else
    result="FAILED: $(grep -E '^[[:space:]]*[0-9]+ - ' "$log.$run" | sed 's/^ *[0-9]* - //' |
      tr '\n' ' ') (log: $log.$run)"
    failed=$((failed + 1))
  fi
  end=$(date +%s.%N)
  printf 'run %2d: %6.1fs, load %s at the start: %s\n' "$run" "$(echo "$end - $start" | bc)" \
    "$load" "$result"
done
echo "$runs runs of ctest -j$jobs on $build: $failed failed"
rm -f "$log"
[ "$failed" -eq 0 ]
