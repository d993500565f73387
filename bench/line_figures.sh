#!/usr/bin/env bash
# Builds and runs the side-by-side line figures (key to echo against an echo
# program and a socat relay, cost per screen, 64 doors on 2 processors).
# Run by hand: bench/line_figures.sh [--web] [rounds [doors]] (--web: a
# browser's WebSocket line beside the telnet line).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target thkestrv question_data bench_line_figures
command -v socat >/dev/null || echo "socat is missing: the relay figure is left out" >&2
"$build/bench_line_figures" "$@"
