#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on a copy of its seed
# corpus. Fails on any crash, sanitizer report, leak, timeout or disagreement with the fuzzer's
# reference model; the input that caused it is kept in <build>/fuzz-artifacts.
# Usage: scripts/fuzz.sh [build folder]   (default: build-fuzz in the source tree)
# VORLIK_FUZZ_SECONDS sets the time for each target (default 60).
set -euo pipefail
build=$(realpath -m "${1:-$(dirname "$0")/../build-fuzz}")
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh
seconds=${VORLIK_FUZZ_SECONDS:-60}
targets=(fuzz_parser fuzz_framer fuzz_colours fuzz_scenario fuzz_visible_text)

# A folder configured with another compiler: CMake would drop the cache and with it VORLIK_FUZZ.
cache=$build/CMakeCache.txt
if [ -f "$cache" ] && ! grep -qx 'CMAKE_CXX_COMPILER:[A-Z]*=\(/usr/bin/\)\?clang++' "$cache"; then
  rm -rf "$cache" "$build/CMakeFiles"
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIK_FUZZ=ON \
  -DVORLIK_WERROR=ON >/dev/null
# Only the fuzzers, their coverage builds and the Qt-free libraries they test.
cmake --build "$build" --target "${targets[@]}" "${targets[@]/%/_coverage}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

failed=()
summary=()
for target in "${targets[@]}"; do
  # The fuzzer adds what it finds to its first corpus folder: a copy, never the repository's.
  corpus=$work/$target
  mkdir "$corpus"
  rm -f "$artifacts/$target-"*
  cp "$root/tests/fuzz/corpus/$target"/* "$corpus/"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1
    -artifact_prefix="$artifacts/$target-")
  dict=$root/tests/fuzz/$target.dict
  [ -f "$dict" ] && args+=(-dict="$dict")
  log=$work/$target.log
  echo "== $target: ${seconds}s on $(find "$corpus" -type f | wc -l) seed files"
  if (cd "$work" && "$build/bin/$target" "${args[@]}" "$corpus") >"$log" 2>&1; then
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    cov=$(sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\) corp: \([^ ]*\) .*/\1 edges, \2 features, corpus \3/p' \
      <<<"$done_line")
    # Which lines and branches of the code under test the corpus the run ended with reaches.
    LLVM_PROFILE_FILE=$work/$target.profraw "$build/bin/${target}_coverage" -runs=0 "$corpus" \
      >"$work/$target.replay" 2>&1
    llvm-profdata-14 merge -sparse "$work/$target.profraw" -o "$work/$target.profdata"
    lines=$(llvm-cov-14 report "$build/bin/${target}_coverage" -instr-profile="$work/$target.profdata" \
      -ignore-filename-regex='(tests/fuzz/|^/usr/)' -show-region-summary=false |
      awk '$1 ~ /\.cpp$/ { printf "; %s: lines %d/%d, branches %d/%d", $1, $5 - $6, $5, $8 - $9, $8 }')
    summary+=("$target: $runs runs in ${took}s, $speed exec/s, $cov$lines")
  else
    failed+=("$target")
    # The report and the input that caused it, as hex, for whoever looks into it.
    grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|RELOAD)' "$log" | tail -n 80
    for crash in "$artifacts/$target-"*; do
      [ -f "$crash" ] || continue
      echo "-- $crash:"
      od -An -tx1 -v "$crash" | head -n 40
    done
  fi
done

printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failed: ${failed[*]} (inputs in $artifacts)" >&2
  exit 1
fi
echo "fuzz.sh: no crash, no report, no disagreement"
