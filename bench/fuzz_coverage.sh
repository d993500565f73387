#!/usr/bin/env bash
# How much of each parser the fuzzers reach: builds the fuzz targets with
# clang's source coverage (in build/fuzz-coverage), runs each once over the
# inputs scripts/fuzz has gathered (build/fuzz/corpus/<target>), its seeds and
# its regressions, and prints the line coverage of the sources that target
# stands for.
#
#   bench/fuzz_coverage.sh [TARGET...]     (run scripts/fuzz first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz-coverage"
cov=$(command -v llvm-cov-14 || command -v llvm-cov)
profdata=$(command -v llvm-profdata-14 || command -v llvm-profdata)

# The sources each target is there to test.
declare -A sources=(
  [number]="src/common/number.cpp"
  [utf8]="src/common/cp437.cpp"
  [drop_file]="src/caller/drop_file.cpp src/files/text_file.cpp src/files/share_device.cpp"
  [host_drop]="src/caller/drop_formats.cpp src/caller/door32_sys.cpp src/caller/door_sys.cpp src/caller/dorinfo_def.cpp src/caller/chain_txt.cpp"
  [time_limits]="src/caller/time_limits.cpp"
  [top_ten]="src/game/top_ten.cpp src/game/top_ten_store.cpp"
  [question_record]="tools/questions/record_checks.cpp tools/questions/question_source.cpp"
  [question_source]="tools/questions/question_source.cpp tools/questions/field_text.cpp"
  [telnet]="src/common/telnet.cpp"
  [virtual_modem]="src/pc/lines/virtual_modem.cpp"
  [key_decoder]="src/pc/screen/key_decoder.cpp"
  [crt]="src/pc/screen/crt.cpp"
  [line_settings]="src/pc/lines/line_settings.cpp"
  [command_line]="src/visit/command_line.cpp src/pc/dos/dos_names.cpp"
  [caller_input]="src/pc/lines/charset_filter.cpp src/pc/lines/key_filter.cpp"
  [visit]="src/visit/visit.cpp src/game/question_loop.cpp src/game/prompts.cpp src/console/key_input.cpp src/console/door_output.cpp src/console/carrier.cpp"
)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DTHKESTRV_FUZZ=ON -DTHKESTRV_TESTS=OFF -DTHKESTRV_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS=-O1 -fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate" >/dev/null
cmake --build "$build" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$root"/fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
printf '%-16s %8s %8s %7s  %s\n' target lines missed cover files
for name in "${targets[@]}"; do
  dirs=()
  for d in "$root/build/fuzz/corpus/$name" "$root/fuzz/corpus/$name" "$root/fuzz/regressions/$name"; do
    [ -d "$d" ] && dirs+=("$d")
  done
  [ ${#dirs[@]} -gt 0 ] || continue
  rm -f "$build/$name".profraw
  LLVM_PROFILE_FILE="$build/$name.profraw" "$build/fuzz_$name" -runs=0 "${dirs[@]}" \
    >"$build/$name.log" 2>&1 || true
  "$profdata" merge -sparse "$build/$name.profraw" -o "$build/$name.profdata"
  files=()
  for f in ${sources[$name]:-}; do files+=("$root/$f"); done
  # The TOTAL row: regions, missed, cover, functions, missed, cover, lines, missed, cover.
  read -r lines missed cover < <("$cov" report "$build/fuzz_$name" \
    -instr-profile="$build/$name.profdata" "${files[@]}" | awk '/^TOTAL/ {print $8, $9, $10}')
  printf '%-16s %8s %8s %7s  %s\n' "$name" "$lines" "$missed" "$cover" "${sources[$name]:-}"
done
