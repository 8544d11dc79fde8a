#!/usr/bin/env bash
# A firmware author's build against an installed prefix: the kit and vorlik-run found with
# find_package(Vorlik) from a prefix that was moved after installing, the firmware's scenarios run
# by its own ctest (one passes, one must fail), and the same client built with pkg-config.
# Usage: firmware_test.sh BUILD_DIR PROJECT_DIR GENERATOR LIBDIR PROGRAMDIR [CONFIG]
set -euo pipefail

build=$1 project=$2 generator=$3 libdir=$4 programdir=$5 config=${6:-}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for tool in cmake ctest cc pkg-config jq xmllint; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

# cmake --install rewrites the build's install_manifest.txt; a user's own install may need it.
manifest=$build/install_manifest.txt
[[ ! -e $manifest || -w $manifest ]] ||
  fail "$manifest is not writable (left by sudo cmake --install?)"

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlik-firmware.XXXXXX")
work=$(cd "$work" && pwd -P)
cleanup() {
  if [[ -e $work/install_manifest.txt.saved ]]; then
    cp -p "$work/install_manifest.txt.saved" "$manifest"
  else
    rm -f "$manifest"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
[[ ! -e $manifest ]] || cp -p "$manifest" "$work/install_manifest.txt.saved"

# Prints the log of a step that went wrong, then fails.
run_logged() {
  local what=$1 log=$work/step.log
  shift
  if ! "$@" >"$log" 2>&1; then
    sed 's/^/  | /' "$log" >&2
    fail "$what"
  fi
}

# A space in the prefix, as in a user's home folder, must survive every step.
prefix="$work/installed prefix"
install_args=(--install "$build" --prefix "$prefix")
[[ -z $config ]] || install_args+=(--config "$config")
run_logged "cmake --install into $prefix failed" cmake "${install_args[@]}"
runner=$prefix/$programdir/vorlik-run
[[ -x $runner ]] || fail "vorlik-run is not installed at $runner"

# The firmware's sources live outside this tree, as an author's project does.
source_dir="$work/echo firmware"
cp -R "$project" "$source_dir"

# ---- pkg-config: the kit in any build system ------------------------------------------------

export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
[[ $(pkg-config --modversion vorlik-client) == 1.* ]] ||
  fail "pkg-config does not find vorlik-client in $PKG_CONFIG_PATH"
flags=$(pkg-config --cflags --libs vorlik-client)
# Split as make's shell splits them: the backslash before a space in the prefix keeps one word.
flag_words=()
eval "flag_words=($flags)"
pc_client=$work/echo_pc
run_logged "a client does not build with pkg-config (flags: $flags)" \
  env -u CPATH -u C_INCLUDE_PATH -u LIBRARY_PATH \
  cc -std=c11 -Wall -Wextra -Werror -pedantic -o "$pc_client" "$source_dir/echo.c" "${flag_words[@]}"
status=0
"$runner" --quiet --client "$pc_client" "$source_dir/scenarios/passes.yaml" >"$work/pc.log" 2>&1 ||
  status=$?
((status == 0)) || {
  sed 's/^/  | /' "$work/pc.log" >&2
  fail "the client built with pkg-config fails passes.yaml (vorlik-run exit $status)"
}

# Screenshots need the window board, a module the installed vorlik-run loads from beside its own
# file (not the current folder): run from / with the client above, the picture is taken.
takes_screenshot() { # RUNNER WHERE
  local shot=$work/shot-$2.yaml status=0
  printf '%s\n' 'name: shot' 'version: 1' 'steps:' '  - wait-output: {port: 1, word: 0x00040000}' \
    "  - take-screenshot: {save-to: shot-$2.png}" >"$shot"
  (cd / && env -u DISPLAY "$1" --quiet --client "$pc_client" "$shot") >"$work/shot.log" 2>&1 ||
    status=$?
  if ((status != 0)) || [[ ! -s $work/shot-$2.png ]]; then
    sed 's/^/  | /' "$work/shot.log" >&2
    fail "the $2 vorlik-run takes no screenshot (exit $status)"
  fi
}
takes_screenshot "$runner" installed

# ---- the README's lines, as written -----------------------------------------------------------

README=$(cd "$(dirname "$0")/../.." && pwd)/README.md
# shellcheck source=readme.sh
source "$(dirname "$0")/readme.sh"

# Its minimal client, built with its pkg-config line after its export line for a prefix in the
# home folder, installed there as the README says (--prefix ~/.local). The shell splits what
# $(pkg-config ...) prints at every space, so that line wants a prefix without one.
readme_dir=$work/readme
mkdir -p "$readme_dir" "$work/home"
home_args=(--install "$build" --prefix "$work/home/.local")
[[ -z $config ]] || home_args+=(--config "$config")
run_logged "cmake --install into ~/.local failed" cmake "${home_args[@]}"
readme_c_client >"$readme_dir/echo.c"
[[ -s $readme_dir/echo.c ]] || fail "the README has no minimal client"
mapfile -t lines < <(readme_commands 'A minimal client with the kit' '^(cc|export) ')
export_line=$(printf '%s\n' "${lines[@]}" | grep '^export PKG_CONFIG_PATH=' || true)
pc_line=$(printf '%s\n' "${lines[@]}" | grep 'pkg-config' || true)
[[ -n $export_line && -n $pc_line ]] || fail "the README's client lines are not found: ${lines[*]}"
[[ ${lines[0]} == "$pc_line" ]] || fail "the README's first client build line is not pkg-config's"
run_logged "the README's lines do not build its client: $export_line; $pc_line" \
  env -u PKG_CONFIG_PATH -u CPATH -u C_INCLUDE_PATH -u LIBRARY_PATH HOME="$work/home" \
  bash -euc "cd \"\$1\"; $export_line; $pc_line" bash "$readme_dir"
run_logged "the README's client fails passes.yaml" \
  "$runner" --quiet --client "$readme_dir/Brennix.exe" "$source_dir/scenarios/passes.yaml"

# The walk-through of "Testing your firmware", from a tree whose build folder is this build, with
# its my.yaml and the stand-in as the firmware of your own: each command passes.
tree=$work/tree
mkdir -p "$tree"
ln -s "$build" "$tree/build"
ln -s "$(dirname "$README")/examples" "$tree/examples"
readme_yaml 'Testing your firmware' >"$tree/my.yaml"
cp "$build/bin/Brennix.exe" "$tree/Brennix.exe"
mapfile -t lines < <(readme_commands 'Testing your firmware' 'vorlik-run ')
((${#lines[@]} >= 2)) || fail "the README's walk-through has no vorlik-run lines: ${lines[*]}"
for line in "${lines[@]}"; do
  run_logged "the README's walk-through fails: $line" bash -euc "cd \"\$1\"; $line" bash "$tree"
done
echo "README: the client lines and ${#lines[@]} walk-through commands ran as written"

# The README's forms of vorlik_add_scenario and vorlik_add_fuzz name every keyword the installed
# functions take (their cmake_parse_arguments, in that order).
config_file=$prefix/$libdir/cmake/Vorlik/VorlikConfig.cmake
index=0
for function in vorlik_add_scenario vorlik_add_fuzz; do
  index=$((index + 1))
  signature=$(readme_signature "$function")
  [[ -n $signature ]] || fail "the README gives no form of $function(NAME ...)"
  keywords=$(grep -oE 'cmake_parse_arguments\(PARSE_ARGV 0 arg( "[A-Z_;]*"){3}\)' "$config_file" |
    sed -n "${index}p" | grep -oE '"[A-Z_;]*"' | tr -d '"' | tr ';' '\n' | grep . || true)
  (($(wc -l <<<"$keywords") >= 5)) || fail "no keywords of $function in $config_file"
  for keyword in $keywords; do
    grep -qE "(^|[[( ])$keyword( |\]|\)|$)" <<<"$signature" ||
      fail "the README's $signature leaves out $keyword"
  done
done

# ---- find_package(Vorlik) from a moved prefix ------------------------------------------------

# The CMake package finds the kit and vorlik-run from its own folder, so the prefix may move.
moved="$work/moved prefix"
mv "$prefix" "$moved"
firmware_build="$work/echo build"
run_logged "the firmware project does not configure against $moved" \
  cmake -S "$source_dir" -B "$firmware_build" -G "$generator" -DCMAKE_PREFIX_PATH="$moved" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
found=$(sed -n 's/^Vorlik_DIR:PATH=//p' "$firmware_build/CMakeCache.txt")
[[ $found == "$moved/$libdir/cmake/Vorlik" ]] || fail "find_package(Vorlik) took $found"
run_logged "the firmware project does not build" cmake --build "$firmware_build"
client=$firmware_build/echo_firmware
[[ -x $client ]] || fail "no firmware built at $client"

# Each test runs the moved prefix's vorlik-run on the firmware target with its scenario.
ctest --test-dir "$firmware_build" --show-only=json-v1 >"$work/tests.json" ||
  fail "ctest cannot list the firmware's tests"
[[ $(jq '.tests | length' "$work/tests.json") == 6 ]] ||
  fail "the firmware project has not exactly six tests: $(jq -c '[.tests[].name]' "$work/tests.json")"
for name in echo_passes echo_fails echo_passes_simulated echo_each.passes echo_each.fails; do
  scenario=$source_dir/scenarios/${name#echo_}
  scenario=${scenario#"$source_dir/scenarios/each."}
  [[ $scenario == /* ]] || scenario=$source_dir/scenarios/$scenario
  scenario=${scenario%_simulated}.yaml
  # echo_fails writes its JUnit report, and each of echo_each's its own; echo_passes_simulated
  # plays in simulated time.
  report=
  [[ $name == echo_fails ]] && report=$firmware_build/reports/echo_fails.xml
  [[ $name == echo_each.* ]] && report=$firmware_build/reports/each-${name#echo_each.}.xml
  simulated=
  [[ $name == *_simulated ]] && simulated=yes
  expected=$(jq -cn --arg r "$moved/$programdir/vorlik-run" --arg c "$client" --arg s "$scenario" \
    --arg j "$report" --arg v "$simulated" '[$r, "--client", $c] +
    (if $j == "" then [] else ["--junit", $j] end) + (if $v == "" then [] else ["--virtual-time"] end) +
    ["--", $s]')
  actual=$(jq -c --arg n "$name" '.tests[] | select(.name == $n) | .command' "$work/tests.json")
  [[ $actual == "$expected" ]] || fail "test $name runs $actual, expected $expected"
done
# The fuzz campaign's test runs vorlik-run --fuzz on the firmware, in the project's build folder.
expected=$(jq -cn --arg r "$moved/$programdir/vorlik-run" --arg c "$client" \
  --arg s "$source_dir/scenarios/fuzz.yaml" '[$r, "--fuzz", "10", "--client", $c, "--", $s]')
actual=$(jq -c '.tests[] | select(.name == "echo_fuzz") | .command' "$work/tests.json")
[[ $actual == "$expected" ]] || fail "test echo_fuzz runs $actual, expected $expected"

# The firmware's own ctest: four tests pass (one in simulated time, one a fuzz campaign), the
# two of fails.yaml fail, and ctest says so, with what the firmware did last among the steps.
status=0
ctest --test-dir "$firmware_build" --output-on-failure >"$work/ctest.log" 2>&1 || status=$?
((status != 0)) || {
  cat "$work/ctest.log" >&2
  fail "ctest passed although echo_fails must fail"
}
failed=$(sed 's/^[0-9]*://' "$firmware_build/Testing/Temporary/LastTestsFailed.log")
[[ $(echo $failed) == "echo_fails echo_each.fails" ]] || {
  cat "$work/ctest.log" >&2
  fail "the failed tests are [$failed], expected [echo_fails echo_each.fails]"
}
grep -q '67% tests passed, 2 tests failed out of 6' "$work/ctest.log" || {
  cat "$work/ctest.log" >&2
  fail "ctest does not report four of six tests passed"
}
# shellcheck disable=SC2016 # the dollars of the words are meant literally
for shown in 'what happened last' '| 3:$00000005' '> 3:$00000005' 'step 2 (line 6) ok   set-input'; do
  grep -qF "$shown" "$work/ctest.log" || {
    cat "$work/ctest.log" >&2
    fail "ctest's output of the failed test does not show: $shown"
  }
done
# The failing test's JUnit report, in the folder the configure made, reads as XML with its failure.
report=$firmware_build/reports/echo_fails.xml
xmllint --noout "$report" || fail "the JUnit report $report is not well-formed XML"
grep -q '<failure message=' "$report" || fail "the JUnit report $report holds no failure"

# It fails because a step failed (exit 1), not because the file or the client was wrong, and the
# message points at the step that waited in vain.
status=0
"$moved/$programdir/vorlik-run" --client "$client" "$source_dir/scenarios/fails.yaml" \
  >"$work/fails.log" 2>&1 || status=$?
((status == 1)) || {
  cat "$work/fails.log" >&2
  fail "vorlik-run exits $status on fails.yaml, expected 1 (a step failed)"
}
# shellcheck disable=SC2016 # the dollar of the word is meant literally
for message in "step 3 ($source_dir/scenarios/fails.yaml:7) wait-output" \
  'last word of port 3: $00000005'; do
  grep -qF "$message" "$work/fails.log" || {
    cat "$work/fails.log" >&2
    fail "vorlik-run's message on fails.yaml does not say: $message"
  }
done
takes_screenshot "$moved/$programdir/vorlik-run" moved
echo "firmware test passed"
