#!/bin/sh
# System calls of one top-ten update (lock, read, decide, write both files,
# unlock), counted with strace: the driver's "time" mode run for N and for
# 2N updates, the difference divided by N, so start-up and the driver's own
# writing of the table before each update cancel out. Given a second build
# directory (of another commit), the figures of both and the difference per
# call. Run by hand:
#   bench/top_ten_syscalls.sh BUILD_DIR [OTHER_BUILD_DIR] [N]
set -eu
build=${1:?build directory}
other=${2:-}
n=${3:-200}
command -v strace > /dev/null || { echo "strace is needed (apt-get install strace)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "name count" lines of the calls one update makes, on standard output.
per_update() {
  driver="$1/bench_top_ten_update"
  for runs in "$n" "$((2 * n))"; do
    dir="$work/run$runs"; mkdir -p "$dir"
    strace -f -c -o "$work/count$runs" "$driver" time "$dir" "$runs" > /dev/null
    rm -rf "$dir"
    # strace -c: "% time seconds usecs/call calls [errors] syscall"; totals last.
    awk '$NF != "total" && $4 ~ /^[0-9]+$/ { print $NF, $4 }' "$work/count$runs" \
      | sort > "$work/calls$runs"
  done
  join -a 1 -a 2 -e 0 -o 0,1.2,2.2 "$work/calls$n" "$work/calls$((2 * n))" \
    | awk -v n="$n" '{ d = ($3 - $2) / n; if (d > 0.001) printf "%s %.2f\n", $1, d }'
}

per_update "$build" > "$work/this"
total=$(awk '{ s += $2 } END { printf "%.2f", s }' "$work/this")
echo "system calls per top-ten update ($build): $total"
if [ -z "$other" ]; then
  cat "$work/this"
  exit 0
fi
per_update "$other" > "$work/that"
total_other=$(awk '{ s += $2 } END { printf "%.2f", s }' "$work/that")
echo "system calls per top-ten update ($other): $total_other"
echo "difference per update: $(awk -v a="$total" -v b="$total_other" 'BEGIN { printf "%+.2f", a - b }')"
echo "call            this    other   difference"
join -a 1 -a 2 -e 0 -o 0,1.2,2.2 "$work/this" "$work/that" \
  | awk '{ printf "%-14s %6.2f %8.2f %+10.2f\n", $1, $2, $3, $2 - $3 }'
