#!/usr/bin/env bash
# Simulated time through vorlik-run (prints RESULT lines in the units their keys name):
#   blink       examples/blink.yaml in real time once and in simulated time 21 times (median): the
#               scenario's own time as the summary gives it
#   wakeup N    the 1 ms-tick test firmware for N ticks in simulated time: its own view of one
#               wake-up (the real time of each wait call, median and p99) and the run's mean
#   hour        an hour of the stand-in's simulated time: the real time it takes
#   rss N       the 1 ms-tick firmware for N ticks: vorlik-run's peak RSS
# Usage: bench_virtual_time.sh VORLIK_RUN BIN_FOLDER EXAMPLES MODE [N]
set -euo pipefail
run=$1 bin=$2 examples=$3 mode=$4 count=${5:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The real seconds of a passed scenario in simulated time, from its summary line.
real_of() { sed -n 's/.* s simulated (\([0-9.]*\) s real).*/\1/p' "$1"; }
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

tick_scenario() {
  cat >"$work/ticks.yaml" <<YAML
name: ticks
version: 1
steps:
  - wait-log: {regex: "^tick stats: ", timeout: 80000s}
  - expect-exit: {code: 0, timeout: 1s}
YAML
}

case $mode in
  blink)
    "$run" -q --client "$bin/Brennix.exe" "$examples/blink.yaml" >"$work/real.txt"
    real=$(sed -n 's/^\[blink\] PASSED 7 steps in \([0-9.]*\) s$/\1/p' "$work/real.txt")
    for _ in $(seq 21); do
      "$run" -q --virtual-time --client "$bin/Brennix.exe" "$examples/blink.yaml" >"$work/sim.txt"
      real_of "$work/sim.txt"
    done | median >"$work/median.txt"
    sim=$(cat "$work/median.txt")
    echo "RESULT vtime.blink_real_ms $(awk -v s="$real" 'BEGIN { print s * 1000 }')"
    echo "RESULT vtime.blink_simulated_real_ms $(awk -v s="$sim" 'BEGIN { print s * 1000 }')"
    ;;
  wakeup)
    tick_scenario
    start=$(date +%s%N)
    VORLIK_TICKS=$count VORLIK_REPORT_EVERY=0 "$run" -q --virtual-time \
      --client "$bin/vt_tick_firmware" --log-file "$work/ticks.log" "$work/ticks.yaml" >"$work/out.txt"
    end=$(date +%s%N)
    stats=$(grep '^tick stats: ' "$work/ticks.log")
    field() { sed -n "s/.* $1=\([0-9]*\).*/\1/p" <<<"$stats"; }
    echo "RESULT vtime.wakeup_ticks $count"
    echo "RESULT vtime.wakeup_median_us $(awk -v n="$(field median_ns)" 'BEGIN { print n / 1000 }')"
    echo "RESULT vtime.wakeup_p99_us $(awk -v n="$(field p99_ns)" 'BEGIN { print n / 1000 }')"
    echo "RESULT vtime.wakeup_mean_us $(awk -v a="$start" -v b="$end" -v n="$count" \
      'BEGIN { print (b - a) / n / 1000 }')"
    ;;
  hour)
    printf 'name: hour\nversion: 1\nsteps:\n  - delay: 3600s\n  - wait-log: {regex: "^1:", timeout: 1s}\n' \
      >"$work/hour.yaml"
    "$run" -q --virtual-time --client "$bin/Brennix.exe" "$work/hour.yaml" >"$work/out.txt"
    echo "RESULT vtime.hour_real_ms $(awk -v s="$(real_of "$work/out.txt")" 'BEGIN { print s * 1000 }')"
    ;;
  rss)
    tick_scenario
    VORLIK_TICKS=$count VORLIK_REPORT_EVERY=0 "$run" -q --virtual-time \
      --client "$bin/vt_tick_firmware" "$work/ticks.yaml" >"$work/out.txt" &
    pid=$!
    peak=0
    # The high-water mark, read until the program ends.
    while kb=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pid/status" 2>/dev/null) &&
      [[ -n $kb ]]; do
      peak=$kb
      sleep 0.2
    done
    wait "$pid"
    echo "RESULT vtime.rss_${count}_kb $peak"
    ;;
esac
