#!/bin/bash
# vorlik-run --fuzz against real firmware: one case per call (see CMakeLists.txt).
# Usage: fuzz_runs.sh CASE VORLIK_RUN RIGHT PLANTED NO_TIME SCENARIOS WORK BUSY WINDOW
set -euo pipefail
case_name=$1 run=$2 right=$3 planted=$4 no_time=$5 scenarios=$6 work=$7 busy=$8 window=$9
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs vorlik-run, keeping its standard output in $1.out and its exit code in $1.code.
play() {
  local name=$1
  shift
  local code=0
  "$run" "$@" >"$name.out" 2>"$name.err" || code=$?
  echo "$code" >"$name.code"
  cat "$name.out" "$name.err"
}

expect_code() {
  [[ $(cat "$1.code") == "$2" ]] || fail "$1: exit code $(cat "$1.code"), expected $2"
}

expect_line() {
  grep -q -- "$2" "$1.out" || fail "$1: no line with \"$2\""
}

# Whether a process of this very program file runs: by its executable, not its name, so that
# another build's run of the same tests on the machine does not count.
running() {
  local exe p
  exe=$(realpath "$1")
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/exe" 2>/dev/null) == "$exe" ]] && return 0
  done
  return 1
}

# No client of the test firmware outlives its campaign.
nothing_left() {
  if running "$planted" || running "$right"; then
    fail "a firmware process is still running after the campaign"
  fi
}

# The file the campaign named in its "replay:" line.
fail_file() { sed -n 's/.*replay: vorlik-run --virtual-time \(.*\)$/\1/p' "$1.out"; }

case $case_name in
found)
  # The crash behind 0x5, 0xA, 0xF within a second each is found, shrunk to those three inputs,
  # and the written file fails the same way every time it plays, in simulated and in real time.
  play found --fuzz 60 --client "$planted" "$scenarios/sequence.yaml"
  expect_code found 1
  expect_line found "found at run"
  expect_line found "inputs shrunk to 3 in"
  expect_line found "the written file fails:"
  nothing_left
  file=$(fail_file found)
  [[ -f $file && $file == sequence.fail-0x*.yaml ]] || fail "no shrunk scenario written: $file"
  grep -q "^fuzz:" "$file" && fail "the shrunk scenario has a fuzz: section"
  words=$(sed -n 's/.*set-input: {port: 2, word: \(0x[0-9A-F]*\)}.*/\1/p' "$file" | tr '\n' ' ')
  [[ $words == "0x00000005 0x0000000A 0x0000000F " ]] || fail "shrunk inputs: $words"
  for time in --virtual-time --virtual-time --virtual-time ""; do
    play replay $time "$file"
    expect_code replay 1
    expect_line replay "client ended with signal 6"
  done
  # The window's player, offscreen, fails on the same step the same way.
  code=0
  QT_QPA_PLATFORM=offscreen "$window" --scenario "$file" >window.out 2>&1 || code=$?
  [[ $code == 1 ]] || fail "the window played $file with exit code $code: $(cat window.out)"
  grep -q "expect-exit: expected the client to end with code 0; client ended with signal 6" \
    window.out || fail "the window's failure differs: $(cat window.out)"
  nothing_left
  ;;
glitch)
  # Two short pulses close together make port 4 go wrong; the always check finds it.
  play glitch --fuzz 30 --client "$planted" --junit report.xml "$scenarios/glitch.yaml"
  expect_code glitch 1
  expect_line glitch 'last word of port 4: \$00000BAD'
  expect_line glitch "inputs shrunk to 4 in"
  expect_line glitch "the written file fails:"
  file=$(fail_file glitch)
  [[ $(grep -c "set-input: {port: 3" "$file") == 4 ]] || fail "not four edges in $file"
  play replay --virtual-time "$file"
  expect_code replay 1
  expect_line replay 'last word of port 4: \$00000BAD'
  # The report's one test case holds the shrunk scenario to replay.
  [[ $(grep -c "<testcase" report.xml) == 1 ]] || fail "not one test case in the report"
  grep -q "replay: vorlik-run --virtual-time $file" report.xml || fail "no replay in the report"
  grep -q "set-input: {port: 3" report.xml || fail "no shrunk scenario in the report"
  ;;
right)
  # The right firmware passes both campaigns, and leaves no file behind.
  for name in sequence glitch; do
    play "$name" --fuzz 25 --jobs 4 --client "$right" "$scenarios/$name.yaml"
    expect_code "$name" 0
    expect_line "$name" "fuzz $name: 25 runs passed"
  done
  ls ./*.fail-* 2>/dev/null && fail "a right firmware left a failure file"
  nothing_left
  ;;
same_seed)
  # One seed, the same runs and the same words, however many run at once; another seed, others.
  play one --fuzz 60 --seed 0x1234 --client "$planted" "$scenarios/sequence.yaml"
  cp "$(fail_file one)" first.yaml
  play again --fuzz 60 --seed 0x1234 --jobs 4 --client "$planted" "$scenarios/sequence.yaml"
  cmp one.out again.out || fail "the same seed gave other output"
  cmp first.yaml "$(fail_file again)" || fail "the same seed wrote another scenario"
  play other --fuzz 60 --seed 99 --client "$planted" "$scenarios/sequence.yaml"
  cmp -s one.out other.out && fail "another seed gave the same output"
  true
  ;;
shards)
  # Three shards of the right firmware's campaign play its 30 runs between them.
  total=0
  for k in 1 2 3; do
    play "shard$k" --fuzz 30 --shard "$k/3" --client "$right" "$scenarios/sequence.yaml"
    expect_code "shard$k" 0
    expect_line "shard$k" "shard $k/3, 10 of 30 runs"
    total=$((total + $(sed -n 's/.*: \([0-9]*\) runs passed$/\1/p' "shard$k.out")))
  done
  [[ $total == 30 ]] || fail "the shards played $total runs, not 30"
  # The planted firmware's first failure is found by the shard it falls in, as the same run.
  play whole --fuzz 60 --client "$planted" "$scenarios/sequence.yaml"
  found=$(sed -n 's/.*found at run \([0-9]*\) (seed \(0x[0-9A-F]*\)).*/\1 \2/p' whole.out)
  [[ -n $found ]] || fail "the whole campaign found nothing"
  shard=$(((${found%% *} - 1) % 3 + 1))
  play part --fuzz 60 --shard "$shard/3" --client "$planted" "$scenarios/sequence.yaml"
  grep -q "found at run ${found%% *} (seed ${found##* })" part.out ||
    fail "shard $shard/3 did not find run $found"
  ;;
refused)
  # Faults in the fuzz section are refused at load, at their place; so are bad options.
  write() { printf 'name: bad\nversion: 1\nfuzz:\n  length: 1s\n%s\nsteps: []\n' "$1" >bad.yaml; }
  check() {
    play bad "${@:2}" --fuzz 5 --client "$right" bad.yaml
    expect_code bad 2
    grep -q -- "$1" bad.err || fail "expected \"$1\" on standard error, got: $(cat bad.err)"
  }
  write '  inputs: [{port: 2, bits: [0], gap: 500ms..5ms}]'
  check 'bad.yaml:5:38: gap 500ms..5ms is an empty range'
  write '  inputs: [{port: 2, bits: [0, 32], gap: 5ms}]'
  check 'bad.yaml:5:32: bits 32 is out of range'
  write '  inputs: [{port: 2, bits: [], gap: 5ms}]'
  check 'bad.yaml:5:28: bits must name at least one bit'
  write '  inputs: [{port: 2, bits: [0], gap: 0ms..5ms}]'
  check 'bad.yaml:5:38: gap 0ms..5ms reaches 0'
  write '  glitch: {port: 1, bits: [3], width: 0us, every: 1s}'
  check 'bad.yaml:5:39: width 0us reaches 0'
  write '  inputs: []'
  check 'bad.yaml:5:11: inputs must not be an empty list'
  write '  inputs: [{port: 5, bits: [0], gap: 5ms}]'
  check 'bad.yaml:5:19: port 5 is out of range'
  write '  glitch: {port: 1, bits: [3], width: 1ms, every: 1s}
  always: [{delay: 1s}]'
  check 'bad.yaml:6:12: always takes expect steps'
  write '  always: [{expect-led: on}]'
  check 'bad.yaml:4:3: fuzz needs inputs or glitch'
  write '  inputs: [{port: 2, bits: [0], gap: 5ms}]'
  play zero --fuzz 0 --client "$right" bad.yaml
  expect_code zero 2
  for shard in 0/3 4/3 3 1/0; do
    play shard --fuzz 5 --shard "$shard" --client "$right" bad.yaml
    expect_code shard 2
    grep -q -- "--shard must be K/N" shard.err || fail "--shard $shard not refused"
  done
  ;;
no_time)
  # A client that does not keep time is told once, however many runs were asked, with the exit
  # code of a client that cannot start.
  play none --fuzz 20 --jobs 4 --client "$no_time" "$scenarios/sequence.yaml"
  expect_code none 3
  [[ $(grep -c "ERROR" none.out) == 1 ]] || fail "the fault is not told once"
  running "$no_time" && fail "the client is left running"
  true
  ;;
hang)
  # A client that never waits holds its run's simulated time still: --timeout ends the run (real
  # time), the campaign fails with the code of a run past its time, and no client is left.
  play hang --fuzz 3 --timeout 2s --client "$busy" "$scenarios/sequence.yaml"
  expect_code hang 42
  expect_line hang "the run's time of 2s ran out"
  expect_line hang "inputs shrunk to 0 in"
  running "$busy" && fail "the client is left running"
  true
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "PASS: $case_name"
