#!/usr/bin/env bash
# Fuzz runs through vorlik-run (prints RESULT lines in the units their keys name):
#   rate RUNS JOBS  RUNS fuzz runs of 10 simulated seconds of the stand-in with --jobs JOBS: runs a
#                   second of real time
#   one             one such run (--fuzz 1) against the same inputs as a plain scenario played once
#                   with --virtual-time: the real milliseconds of each, median of 11
#   shrink          the planted firmware's crash in runs of 60 simulated seconds: how many inputs
#                   the failing run had, and how many runs shrinking it took
# Usage: bench_fuzz.sh VORLIK_RUN BIN_FOLDER MODE [RUNS JOBS]
set -euo pipefail
run=$1 bin=$2 mode=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

now_ms() { date +%s%3N; }
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

cat >standin.yaml <<'YAML'
name: standin
version: 1
fuzz:
  length: 10s
  inputs: [{port: 2, bits: [0, 1, 2, 3, 4, 5, 6, 7], gap: 5ms..500ms}]
steps: []
YAML

case $mode in
  rate)
    runs=$4 jobs=$5
    start=$(now_ms)
    "$run" --fuzz "$runs" --jobs "$jobs" --client "$bin/Brennix.exe" standin.yaml >/dev/null
    end=$(now_ms)
    echo "RESULT fuzz.rate_j${jobs}_per_s $(awk -v r="$runs" -v ms=$((end - start)) 'BEGIN { print r * 1000 / ms }')"
    ;;
  one)
    # The plain scenario with the inputs of a fuzz run's length: as many set-input and delay steps
    # as a run draws on average (10 s of gaps averaging 252.5 ms), then the same end.
    {
      printf 'name: plain\nversion: 1\nsteps:\n'
      for i in $(seq 40); do
        printf '  - delay: 250ms\n  - set-input: {port: 2, word: %d}\n' $((i * 37 % 256))
      done
      printf '  - close-input: {}\n  - expect-exit: {code: 0}\n'
    } >plain.yaml
    for _ in $(seq 11); do
      start=$(now_ms)
      "$run" --fuzz 1 --client "$bin/Brennix.exe" standin.yaml >/dev/null
      echo $(($(now_ms) - start))
    done | median >fuzz.txt
    for _ in $(seq 11); do
      start=$(now_ms)
      "$run" -q --virtual-time --client "$bin/Brennix.exe" plain.yaml >/dev/null
      echo $(($(now_ms) - start))
    done | median >plain.txt
    echo "RESULT fuzz.one_run_ms $(cat fuzz.txt)"
    echo "RESULT fuzz.one_plain_ms $(cat plain.txt)"
    ;;
  shrink)
    cat >long.yaml <<'YAML'
name: long
version: 1
fuzz:
  length: 60s
  inputs: [{port: 2, bits: [0, 1, 2, 3], gap: 5ms..500ms}]
steps:
  - wait-log: {text: "planted firmware ready"}
YAML
    "$run" --fuzz 200 --client "$bin/fz_planted_firmware" long.yaml >shrink.txt || true
    sed -n 's/.*; \([0-9]*\) inputs shrunk to \([0-9]*\) in \([0-9]*\) runs;.*/RESULT fuzz.shrink_inputs \1\nRESULT fuzz.shrink_left \2\nRESULT fuzz.shrink_runs \3/p' shrink.txt
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
