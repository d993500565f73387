#!/usr/bin/env bash
# Builds and runs the line figures (throughput against socat, a stalled
# reader, segments of a question screen, idle CPU). Run by hand.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_socket_line
command -v socat >/dev/null || echo "socat is missing: the relay comparison and the pty figure fail" >&2
"$build/bench_socket_line"
