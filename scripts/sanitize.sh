#!/usr/bin/env bash
# Builds everything with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer and runs
# every test. Any sanitizer report fails the run, also one from a child process (the scripted
# client, Brennix.exe, the installed front-end) whose stderr a test reads or discards: reports go
# to files, which are checked after the tests.
# Usage: scripts/sanitize.sh [build folder]   (default: build-asan in the source tree)
set -euo pipefail
build=$(realpath -m "${1:-$(dirname "$0")/../build-asan}")
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh
jobs=$(nproc)

# clang, not gcc: with gcc, libubsan runs beside libasan as a second runtime that ignores
# log_path, so a child's UBSan report would only reach a pipe the test may never look at.
# RelWithDebInfo, not Debug: the load tests push 100 MiB floods through the framer and the log
# view, which at -O0 under ASan outrun their time limits; UBSan's checks are inserted before the
# optimiser runs, so it still sees what the code does.
# A folder configured with another compiler: CMake would drop the cache, this script's -D options
# with it, and build without sanitizers. Starting it afresh keeps the options.
cache=$build/CMakeCache.txt
if [ -f "$cache" ] && ! grep -qx 'CMAKE_CXX_COMPILER:[A-Z]*=\(/usr/bin/\)\?clang++' "$cache"; then
  rm -rf "$cache" "$build/CMakeFiles"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIK_SANITIZE=ON -DVORLIK_WERROR=ON >/dev/null
# A run without instrumentation would pass whatever the code does.
grep -q -e '-fsanitize=address,undefined' "$build/compile_commands.json" || {
  echo "sanitize.sh: $build does not compile with the sanitizers" >&2
  exit 1
}
cmake --build "$build" -j "$jobs"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
reports=$work/reports
mkdir "$reports" "$work/bin"

# The kit's library in this build is instrumented, so the install test's client, built with `cc`
# from the installed kit, must link the same sanitizer runtimes.
c_compiler=$(sed -n 's/^CMAKE_C_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
cat >"$work/bin/cc" <<EOF
#!/bin/sh
exec "$c_compiler" -fsanitize=address,undefined "\$@"
EOF
chmod +x "$work/bin/cc"
export PATH="$work/bin:$PATH"

# halt_on_error makes the first fault end the process, so a test cannot pass over it. One
# log_path for both: clang's runtime is shared and the option parsed last would win anyway.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1\
:check_initialization_order=1:strict_init_order=1:log_path=$reports/report"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/report"

status=0
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" || status=$?

# A report from a process whose exit status nobody checked still counts.
shopt -s nullglob
found=("$reports"/*)
if [ ${#found[@]} -gt 0 ]; then
  for f in "${found[@]}"; do
    echo "===== sanitizer report ${f##*/} (the number is the process id) ====="
    cat "$f"
  done
  echo "sanitize.sh: ${#found[@]} sanitizer report(s)" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "sanitize.sh: tests failed (ctest exit $status), no sanitizer report" >&2
  exit "$status"
fi
echo "sanitize.sh: every test passed with no sanitizer report"
