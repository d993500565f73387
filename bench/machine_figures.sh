#!/usr/bin/env bash
# What the emulated machine costs, every figure beside its floor measured the
# same way in the same run, for one or more door builds side by side (an
# older build and this one compared in one run):
#   - 64 callers keying in the same instant, the doors on 2 pinned cores and
#     the callers on another, thinking 50 to 200 ms between rounds: key to
#     echo p99, against 64 echo processes (bench_echo_line) measured alike;
#     then the same 64 waiting at a prompt: CPU, wake-ups, memory (PSS);
#   - one caller thinking between keys, at 38400 and 2400 bit/s (the drop
#     file's rate): key to echo against one echo process; at 38400 the CPU
#     (the process's own CPU clock, all threads), context switches (all
#     threads, /proc/PID/task/*/status) and threads of a question;
#   - futex and all system calls a screen, strace -f on the running door;
#   - fork and exec to the banner's first byte, against one_byte.cpp linked
#     here with the door's own shared libraries and started the same way.
#
# Run by hand, on an otherwise quiet pair of cores:
#   bench/machine_figures.sh [[LABEL=]BUILD_DIR...]
# Each BUILD_DIR holds a built door: cmake --build DIR --target thkestrv
# question_data (the default is build/release of this tree). This script
# builds nothing but the one-byte floors; the harness comes from BENCH_BUILD
# (default build/release of this tree: cmake --build build/release --target
# bench_machine_figures bench_echo_line). A label defaults to the short
# commit of the build's source tree.
# Settings: DOOR_CORES (default 12,13), CALLER_CORE (default 14), and
# BENCH_ARGS passed on (--keys N --rounds N --crowd-repeats N --doors N
# --idle-seconds N --starts N --only crowd,one,perf,strace,start
# --line-options ,raw or ,ws --nice N). On a machine others share, the table's last
# column shows how much of the door cores their work took during each figure;
# --nice -10 keeps it out of the way of floor and doors alike.
# Needs strace, perf, readelf and a C++ compiler.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench_build=${BENCH_BUILD:-$root/build/release}
door_cores=${DOOR_CORES:-12,13}
caller_core=${CALLER_CORE:-14}
[ $# -gt 0 ] || set -- "$root/build/release"

for tool in strace readelf; do
  command -v "$tool" > /dev/null || { echo "$tool is needed" >&2; exit 1; }
done
for program in bench_machine_figures bench_echo_line; do
  [ -x "$bench_build/$program" ] || {
    echo "no $bench_build/$program: cmake --build $bench_build --target $program" >&2
    exit 1
  }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

doors=() floors=()
i=0
for given in "$@"; do
  case $given in
    *=*) label=${given%%=*} dir=${given#*=} ;;
    *) label='' dir=$given ;;
  esac
  dir=$(cd "$dir" && pwd)
  door=$dir/thkestrv
  if [ ! -x "$door" ] || [ ! -f "$dir/THKESTRV.DAT" ]; then
    echo "$dir: no thkestrv or THKESTRV.DAT (cmake --build $dir --target thkestrv question_data)" >&2
    exit 1
  fi
  source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$dir/CMakeCache.txt" 2> /dev/null || true)
  if [ -z "$label" ]; then
    label=$(git -C "${source_dir:-$dir}" rev-parse --short HEAD 2> /dev/null || basename "$dir")
  fi
  compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt" 2> /dev/null || true)
  # The floor of the start-up: the door's own shared libraries, nothing else.
  mapfile -t libs < <(readelf -d "$door" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -v '^ld-linux')
  floor=$work/one_byte_$i
  "${compiler:-c++}" -O2 -o "$floor" "$root/bench/one_byte.cpp" -Wl,--no-as-needed \
    "${libs[@]/#/-l:}" -Wl,--as-needed
  if [ "$(ldd "$door" | awk '{print $1}' | sort)" != "$(ldd "$floor" | awk '{print $1}' | sort)" ]; then
    echo "warning: the one-byte floor for $label loads other libraries than the door:" >&2
    diff <(ldd "$door" | awk '{print $1}' | sort) <(ldd "$floor" | awk '{print $1}' | sort) >&2 || true
  fi
  echo "$label: $door; shared libraries: ${libs[*]}"
  doors+=("$label=$door")
  floors+=(--start-floor "$floor")
  i=$((i + 1))
done

echo "load before: $(uptime)"
# The harness pins itself to the callers' core and each process it starts to
# the doors' cores; taskset here only keeps it off the doors' cores until then.
# shellcheck disable=SC2086
taskset -c "$caller_core" "$bench_build/bench_machine_figures" \
  --door-cores "$door_cores" --caller-core "$caller_core" --echo "$bench_build/bench_echo_line" \
  ${BENCH_ARGS:-} "${floors[@]}" "${doors[@]}"
echo "load after: $(uptime)"
