#!/usr/bin/env bash
# A scenario's waits in the window (PRJ_VORLIK1 --scenario, on the X display given) against the
# same file in vorlik-run, the anchor, in alternating runs: every wait-output step's own time, as
# both programs print it. The client is the benchmark's echoing Brennix.exe: each set-input comes
# back as the port's output word, which the next step waits for.
#
# Usage: bench_window_scenario.sh BIN_DIR VORLIK_RUN PREFIX [PAIRS [RUNS]]   (DISPLAY set)
# Prints RESULT lines for scripts/bench.sh.
set -euo pipefail
bin=$1
run=$2
prefix=$3
pairs=${4:-100}
runs=${5:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{
  printf 'name: waits\nversion: 1\nsteps:\n  - delay: 300ms\n'
  for ((i = 0; i < pairs; ++i)); do
    port=$((i % 5))
    word=$(printf '0x%08X' $(((i * 2654435761 + 1) & 0xFFFFFFFF)))
    printf '  - set-input: {port: %d, word: %s}\n' "$port" "$word"
    printf '  - wait-output: {port: %d, word: %s}\n' "$port" "$word"
    # Spaced wider than a frame, so each wait meets a quiet window.
    printf '  - delay: 20ms\n'
  done
} >"$work/waits.yaml"

waits() { sed -n 's/.* ok   wait-output .*(\([0-9.]*\) ms)$/\1/p' "$1"; }
: >"$work/window.ms"
: >"$work/run.ms"
export VORLIK_BENCH_MODE=echo
for ((r = 0; r < runs; ++r)); do
  QT_QPA_PLATFORM=xcb "$bin/PRJ_VORLIK1" --scenario "$work/waits.yaml" >"$work/out" 2>/dev/null
  waits "$work/out" >>"$work/window.ms"
  "$run" --client "$bin/Brennix.exe" "$work/waits.yaml" >"$work/out" 2>/dev/null
  waits "$work/out" >>"$work/run.ms"
done

stats() { # FILE NAME
  sort -g "$1" | awk -v key="$prefix.$2" '
    { v[NR] = $1 }
    END {
      if (NR == 0) exit 1
      printf "RESULT %s_median_ms %.3f\n", key, v[int((NR + 1) / 2)]
      printf "RESULT %s_p99_ms %.3f\n", key, v[int(NR * 0.99 + 0.999)]
      printf "RESULT %s_max_ms %.3f\n", key, v[NR]
      printf "RESULT %s_count %d\n", key, NR
    }'
}
stats "$work/window.ms" window_wait
stats "$work/run.ms" anchor_run_wait
