#!/bin/sh
# Top-ten figures with whole processes, run by hand:
#   1. 32 nodes enter the top ten at the same moment, ROUNDS rounds, while a
#      reader keeps reading both files: torn files seen, best entries lost;
#   2. an updating process killed with SIGKILL at KILLS random moments:
#      torn files left, and how many kills left a half-written copy behind;
#   3. the time of one update (read, decide, write both files).
# usage: bench/top_ten_nodes.sh BUILD_DIR [ROUNDS] [KILLS]
set -u
build=${1:?build directory}
rounds=${2:-100}
kills=${3:-1000}
driver="$build/bench_top_ten_update"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

torn=0; lost=0; busy=0; seen=0; reads=0
r=0
while [ "$r" -lt "$rounds" ]; do
  dir="$work/round$r"; mkdir -p "$dir"
  scores=$(shuf -i 1-100 -n 32 | tr '\n' ' ')
  "$driver" watch "$dir" "$dir/stop" > "$dir/watch.out" 2> /dev/null &
  watcher=$!
  start=$(( $(date +%s%3N) + 300 ))
  pids=""
  for p in $scores; do
    "$driver" race "$dir" "$p" "$start" > "$dir/race.$p" &
    pids="$pids $!"
  done
  wait $pids
  touch "$dir/stop"; wait "$watcher"
  set -- $(cat "$dir/watch.out")   # reads N torn M
  reads=$((reads + $2)); seen=$((seen + $4))
  set -- $("$driver" check "$dir" $scores)  # torn T lost L
  torn=$((torn + $2)); lost=$((lost + $4))
  busy=$((busy + $(cat "$dir"/race.* | grep -c -v -e entered -e not-qualified)))
  rm -rf "$dir"
  r=$((r + 1))
done
echo "race: $rounds rounds of 32 nodes: torn tables after a round $torn, torn files seen by the reader $seen in $reads reads, best entries lost $lost, updates given up $busy"

dir="$work/kill"; mkdir -p "$dir"
"$driver" time "$dir" 1 > /dev/null
k=0; ktorn=0; halfway=0
while [ "$k" -lt "$kills" ]; do
  "$driver" loop "$dir" "$k" &
  pid=$!
  sleep "0.0$(shuf -i 10-60 -n 1)"
  kill -KILL "$pid"; wait "$pid" 2> /dev/null
  if ls "$dir" | grep -q '\$\$'; then halfway=$((halfway + 1)); fi
  "$driver" check "$dir" > /dev/null || ktorn=$((ktorn + 1))
  k=$((k + 1))
done
echo "kill: $kills SIGKILLs during updates: torn tables left $ktorn; kills that left a half-written copy beside the files $halfway"

dir="$work/time"; mkdir -p "$dir"
echo "time: $("$driver" time "$dir" 2000)"
