#!/usr/bin/env bash
# Installs what the benchmarks need, builds them in Release into build-bench, runs every
# measurement beside its anchor in one go, prints the table and writes it, with the machine and
# the load it ran under, into docs/performance.md (between its bench markers; the rest of that file
# is kept). Benchmarks are not tests: a target not met is reported, never an error.
# Usage: scripts/bench.sh            (about 5 minutes plus the build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh

# Other folders of the tree may be mid-edit for a moment: retry the configure step a few times.
for attempt in 1 2 3 4 5; do
  if cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLIK_BENCH=ON \
    >build-bench.configure.log 2>&1; then
    break
  fi
  [ "$attempt" -eq 5 ] && { cat build-bench.configure.log; exit 1; }
  echo "configure failed, retrying in 60 s (attempt $attempt)" >&2
  sleep 60
done
rm -f build-bench.configure.log
# The declared programs (cmake/ExternalTools.cmake), as the configure found them.
export PATH="$root/build-bench/tools/bin:$PATH"
cmake --build build-bench -j "$(nproc)" --target bench_flood_client bench_program bench_ingest \
  bench_flood bench_latency bench_startup minimal_window pipe_pingpong launch_timer micro_bench \
  core_speed
cmake --build build-bench -j "$(nproc)" --target bench_scenario vorlik-run scripted_client
cmake --build build-bench -j "$(nproc)" --target bench_window_scenario_record vorlik-run
cmake --build build-bench -j "$(nproc)" --target bench_trace
cmake --build build-bench -j "$(nproc)" --target bench_log_window bench_log_add
cmake --build build-bench -j "$(nproc)" --target bench_restart bench_restart_client
cmake --build build-bench -j "$(nproc)" --target bench_no_line_end bench_close scripted_client
cmake --build build-bench -j "$(nproc)" --target futex_handoff time_wakeup vt_tick_firmware brennix \
  fz_planted_firmware

bin=$root/build-bench/bench/bin
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
results=$work/results.txt
: >"$results"
failed=()
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

# A display of our own; -displayfd picks a free number.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"

export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
offscreen=(env QT_QPA_PLATFORM=offscreen)
onx=(env QT_QPA_PLATFORM=xcb DISPLAY="$display")

# Runs one measurement; its RESULT lines go to the results, its notes to the terminal.
measure() {
  local label=$1
  shift
  echo "== $label" >&2
  local start=$SECONDS
  if (cd "$bin" && "$@") >"$work/out.txt" 2>"$work/err.txt"; then
    grep '^RESULT ' "$work/out.txt" >>"$results" || true
  else
    echo "   FAILED: $label" >&2
    tail -n 20 "$work/err.txt" >&2
    failed+=("$label")
  fi
  grep '^# ' "$work/out.txt" >&2 || true
  echo "   ($((SECONDS - start)) s)" >&2
}
result() { echo "RESULT $1 $2" >>"$results"; }

# What each core is worth now: under a hypervisor they need not be alike, nor stay so.
measure "core speed at the start" ./core_speed core.start

# ---- 1. Ingest: the same 1,000,000 lines for every reader --------------------------------------
lines=1000000
flood_file=$work/flood.txt
VORLIK_BENCH_MODE=flood VORLIK_BENCH_LINES=$lines "$bin/Brennix.exe" >"$flood_file"

echo "== floor: cat file > /dev/null" >&2
hyperfine -N --warmup 3 --runs 20 --export-csv "$work/cat.csv" "cat $flood_file" >"$work/hyperfine.txt"
cat_median=$(awk -F, 'NR == 2 {print $4}' "$work/cat.csv")
result floor.lines_per_s "$(awk -v s="$cat_median" -v n=$lines 'BEGIN {print n / s}')"

term_rate() {  # key: seconds to lines per second
  local s
  s=$(awk -v k="$1.median_s" '$1 == "RESULT" && $2 == k {print $3}' "$results")
  [ -n "$s" ] && result "$1.lines_per_s" "$(awk -v s="$s" -v n=$lines 'BEGIN {print n / s}')"
  return 0
}
measure "rxvt-unicode on Xvfb: urxvt -e cat file" "${onx[@]}" ./launch_timer wall term.urxvt 3 \
  urxvt -e cat "$flood_file"
term_rate term.urxvt
# xterm takes over a minute for the million lines: one run, no warm-up.
measure "xterm on Xvfb: xterm -e cat file" "${onx[@]}" LAUNCH_TIMER_WARMUP=0 ./launch_timer wall \
  term.xterm 1 xterm -e cat "$flood_file"
term_rate term.xterm

measure "front-end ingest, offscreen" "${offscreen[@]}" ./bench_ingest $lines 5 ingest.offscreen
measure "front-end ingest, Xvfb" "${onx[@]}" ./bench_ingest $lines 5 ingest.xvfb

# The same number of ESP-IDF-coloured lines, each in its level's codes, a port word every tenth;
# rxvt-unicode draws the colours too.
colour_file=$work/colour.txt
VORLIK_BENCH_MODE=colour VORLIK_BENCH_LINES=$lines "$bin/Brennix.exe" >"$colour_file"
measure "rxvt-unicode on Xvfb, coloured lines: urxvt -e cat file" "${onx[@]}" ./launch_timer wall \
  term.urxvt.colour 3 urxvt -e cat "$colour_file"
term_rate term.urxvt.colour
result colour.bytes "$(stat -c %s "$colour_file")"
measure "front-end ingest, coloured lines, offscreen" "${offscreen[@]}" ./bench_ingest $lines 5 \
  ingest.colour.offscreen colour
measure "front-end ingest, coloured lines, Xvfb" "${onx[@]}" ./bench_ingest $lines 5 \
  ingest.colour.xvfb colour
# Runs with and without the trace take turns; the trace goes to the work folder's disk.
measure "front-end ingest with and without --trace, offscreen" "${offscreen[@]}" ./bench_trace \
  ingest $lines 9 "$work" trace

# A word into a trace that stays open, until it is in the file.
measure "a word into an open trace, until it is in the file" ./bench_trace open 20 "$work" trace.open

# The log view's Add alone (nothing painted), beside the store's Add of the same lines; the
# store's slowest single Add over floods.
measure "log view's Add, plain and coloured lines, offscreen" "${offscreen[@]}" ./bench_log_add \
  $lines 9

# ---- L. The log window over 100,000 ESP-IDF-coloured lines: opening, find, filter (anchor: memmem;
# filters that keep few lines, every third line, every line, and clearing one), and the longest the
# event loop is held while a word is typed into the find bar, and a regex into the filter bar
measure "log window over 100,000 coloured lines, offscreen" "${offscreen[@]}" ./bench_log_window \
  100000 9

# ---- L. The log window open through a coloured flood: PRJ_VORLIK1 with and without --log-window,
# on Xvfb, 300,000 ESP-IDF-coloured lines (anchor: urxvt -e cat of the same stream); the peak RSS
# of 100,000 lines with and without it ------------------------------------------------------------
window_lines=300000
window_file=$work/colour.window.txt
VORLIK_BENCH_MODE=colour VORLIK_BENCH_LINES=$window_lines "$bin/Brennix.exe" >"$window_file"
measure "rxvt-unicode on Xvfb, ${window_lines} coloured lines: urxvt -e cat file" "${onx[@]}" \
  ./launch_timer wall term.urxvt.window 3 urxvt -e cat "$window_file"
s=$(awk '$1 == "RESULT" && $2 == "term.urxvt.window.median_s" {print $3}' "$results")
[ -n "$s" ] && result term.urxvt.window.lines_per_s "$(awk -v s="$s" -v n=$window_lines 'BEGIN {print n / s}')"
real_colour=(env VORLIK_BENCH_MODE=colour VORLIK_BENCH_LINGER=1 VORLIK_BENCH_STAMPS="$work/stamps")
for lines_window in "$window_lines logwin" "100000 logwin100k"; do
  read -r n key <<<"$lines_window"
  measure "PRJ_VORLIK1, $n coloured lines, Xvfb" "${onx[@]}" "${real_colour[@]}" \
    VORLIK_BENCH_LINES="$n" ./launch_timer rss "$key.off" "$work/stamps" "$n" ./PRJ_VORLIK1
  measure "PRJ_VORLIK1 --log-window, $n coloured lines, Xvfb" "${onx[@]}" "${real_colour[@]}" \
    VORLIK_BENCH_LINES="$n" ./launch_timer rss "$key.on" "$work/stamps" "$n" ./PRJ_VORLIK1 \
    --log-window
done

# ---- 2, 6, 7. A 10,000,000-line flood --------------------------------------------------------
measure "10M-line flood, offscreen" "${offscreen[@]}" ./bench_flood 10000000 flood.offscreen
measure "10M-line flood, Xvfb" "${onx[@]}" ./bench_flood 10000000 flood.xvfb
measure "10M-line flood with and without --trace, offscreen" "${offscreen[@]}" ./bench_trace flood \
  10000000 "$work" trace.flood
# ---- H. Hostile clients: output without a line end, 25 MiB against 100 MiB, through the link and
# the window; closing the window on a client that resists, floods or never reads ------------------
measure "100 MiB and 25 MiB without a line end, link and window, offscreen" "${offscreen[@]}" \
  ./bench_no_line_end 3
measure "closing the window on hostile clients, offscreen" "${offscreen[@]}" ./bench_close 10

# The real program as it starts (default views), its client flooding then staying; RSS from /proc.
real_flood=(env VORLIK_BENCH_MODE=flood VORLIK_BENCH_LINGER=1 VORLIK_BENCH_STAMPS="$work/stamps")
measure "PRJ_VORLIK1, 10M-line flood, offscreen" "${offscreen[@]}" "${real_flood[@]}" \
  VORLIK_BENCH_LINES=10000000 ./launch_timer rss real.flood "$work/stamps" 10000000 ./PRJ_VORLIK1
measure "PRJ_VORLIK1, one line, offscreen" "${offscreen[@]}" "${real_flood[@]}" \
  VORLIK_BENCH_LINES=1 ./launch_timer rss real.quiet "$work/stamps" 1 ./PRJ_VORLIK1

# ---- 3. Quiet latency ------------------------------------------------------------------------
measure "pipe round trip between two C processes, back to back" ./pipe_pingpong 1000
# Spaced like the window's round trips, so both start each trip from the same sleep.
measure "pipe round trip between two C processes, 20 ms apart" ./pipe_pingpong 1000 20000 pipe.spaced
# The handoff limit: a token passed between two processes through shared memory and a futex; and
# the same token as a record each way through a SEQPACKET socket pair, the kit's time channel.
measure "handoff limit: a futex token between two processes" ./futex_handoff 100000
measure "a record each way through a SEQPACKET socket pair" ./futex_handoff 100000 seqpacket seqpacket
# The handoff limit in the form of the time channel's page: the token with a bounded spin on each
# side before the futex sleep (the kit's and vorlik-run's rule).
measure "handoff limit, spinning: a token in shared memory, spin then futex" ./futex_handoff 100000 futexspin spin
measure "quiet latency, offscreen" "${offscreen[@]}" ./bench_latency 1000 200 quiet.offscreen
measure "quiet latency, Xvfb" "${onx[@]}" ./bench_latency 1000 200 quiet.xvfb
# The board's reset: Ctrl+R to the new client's first line, beside a shell starting the same client.
measure "restart, Ctrl+R to the new client's first line" "${offscreen[@]}" ./bench_restart \
  "$bin/bench_restart_client" 50

# ---- 3c. Scenarios in vorlik-run, headless (anchors: the pipe round trip above, a bare QTimer,
# vorlik-run --version, a one-step scenario, the window's ingest) -------------------------------
measure "scenario: 1,000 set-input/wait-output round trips" ./bench_scenario roundtrip 1000
measure "scenario: delay 10ms, 100 times" ./bench_scenario delay 100
measure "vorlik-run: start to first step" ./bench_scenario startup 20
measure "vorlik-run: 100,000 steps, peak RSS" ./bench_scenario rss 100000
measure "vorlik-run: wait-log through a 10M-line flood" ./bench_scenario flood 10000000
measure "vorlik-run: a 1 s wait beside a runaway pattern" ./bench_scenario pattern 5

# ---- 3b. Scenarios in the window: its waits against vorlik-run's, recording on the click path --
measure "scenario waits, window on Xvfb against vorlik-run" "${onx[@]}" \
  bash "$root/bench/bench_window_scenario.sh" "$bin" "$root/build-bench/bin/vorlik-run" scenario 100 3
measure "recording on the click path, Xvfb" "${onx[@]}" ./bench_window_scenario_record 500 record.xvfb

# ---- 3d. Simulated time through vorlik-run: blink.yaml real against simulated, one wake-up of the
# 1 ms-tick firmware (anchors: the pipe round trip, the handoff limit, the kit’s minimal C peer), an
# hour of the stand-in, vorlik-run’s peak RSS over 1 M and 10 M ticks ------------------------------
vtime=(bash "$root/bench/bench_virtual_time.sh" "$root/build-bench/bin/vorlik-run" "$root/build-bench/bin"
  "$root/examples")
measure "vorlik-run: blink.yaml in real and in simulated time" "${vtime[@]}" blink
measure "vorlik-run: one simulated wake-up, 100,000 ticks" "${vtime[@]}" wakeup 100000
measure "vorlik-run: an hour of the stand-in's simulated time" "${vtime[@]}" hour
measure "vorlik-run: peak RSS over 1,000,000 ticks" "${vtime[@]}" rss 1000000
measure "vorlik-run: peak RSS over 10,000,000 ticks" "${vtime[@]}" rss 10000000

# ---- 3f. Fuzz runs of the stand-in: runs a second with one job and with a job per core (anchor:
# one job's rate times the cores), one run of 10 simulated seconds (anchor: the same inputs as a
# plain scenario), and the runs a shrink of the planted firmware's crash takes -------------------
fuzz=(bash "$root/bench/bench_fuzz.sh" "$root/build-bench/bin/vorlik-run" "$root/build-bench/bin")
measure "vorlik-run --fuzz: 64 runs, one job" "${fuzz[@]}" rate 64 1
measure "vorlik-run --fuzz: 256 runs, a job per core" "${fuzz[@]}" rate 256 "$(nproc)"
result fuzz.cores "$(nproc)"
measure "vorlik-run --fuzz: one run against its plain scenario" "${fuzz[@]}" one
measure "vorlik-run --fuzz: shrinking the planted crash" "${fuzz[@]}" shrink

# ---- 3e. The kit: one simulated wake-up of the 1 ms-tick test firmware, a minimal C peer in the
# runner's place (anchors: the pipe round trip back to back, the handoff limit) -----------------
measure "kit: one simulated wake-up, 100,000 ticks" ./time_wakeup \
  "$root/build-bench/bin/vt_tick_firmware" 100000
measure "kit: an hour of the stand-in's simulated time" ./time_wakeup --hour \
  "$root/build-bench/bin/Brennix.exe"

# ---- 4. Idle CPU: the four programs side by side, each with 2 s to settle, then 10 s ----------
echo "== idle CPU (12 s)" >&2
silent=(env VORLIK_BENCH_MODE=silent)
(cd "$bin" && "${offscreen[@]}" "${silent[@]}" ./launch_timer idle idle.fe.offscreen 2 10 ./PRJ_VORLIK1) \
  >"$work/idle1.txt" 2>&1 &
idlers=($!)
(cd "$bin" && "${offscreen[@]}" ./launch_timer idle idle.min.offscreen 2 10 ./minimal_window) \
  >"$work/idle2.txt" 2>&1 &
idlers+=($!)
(cd "$bin" && "${onx[@]}" "${silent[@]}" ./launch_timer idle idle.fe.xvfb 2 10 ./PRJ_VORLIK1) \
  >"$work/idle3.txt" 2>&1 &
idlers+=($!)
(cd "$bin" && "${onx[@]}" ./launch_timer idle idle.min.xvfb 2 10 ./minimal_window) \
  >"$work/idle4.txt" 2>&1 &
idlers+=($!)
(cd "$bin" && "${onx[@]}" "${silent[@]}" ./launch_timer idle idle.logwin.xvfb 2 10 ./PRJ_VORLIK1 \
  --log-window) >"$work/idle5.txt" 2>&1 &
idlers+=($!)
# Only these: Xvfb runs in the background too.
for pid in "${idlers[@]}"; do wait "$pid" || true; done
for f in "$work"/idle?.txt; do
  grep '^RESULT ' "$f" >>"$results" || { failed+=("idle: $(cat "$f")"); }
done

# ---- 5. Start-up, 10 runs each after a warm-up -----------------------------------------------
measure "start-up, front-end, offscreen" "${offscreen[@]}" "${silent[@]}" ./launch_timer shown \
  startup.fe.offscreen 10 ./bench_startup
measure "start-up, minimal window, offscreen" "${offscreen[@]}" ./launch_timer shown \
  startup.min.offscreen 10 ./minimal_window --exit-when-shown
measure "start-up, minimal window with one label, offscreen" "${offscreen[@]}" ./launch_timer shown \
  startup.label.offscreen 10 ./minimal_window --exit-when-shown --label
measure "start-up, front-end, Xvfb" "${onx[@]}" "${silent[@]}" ./launch_timer shown \
  startup.fe.xvfb 10 ./bench_startup
measure "start-up, minimal window, Xvfb" "${onx[@]}" ./launch_timer shown startup.min.xvfb 10 \
  ./minimal_window --exit-when-shown
measure "start-up to mapped, PRJ_VORLIK1, Xvfb" "${onx[@]}" "${silent[@]}" ./launch_timer mapped \
  mapped.fe.xvfb 10 ./PRJ_VORLIK1
measure "start-up to mapped, minimal window, Xvfb" "${onx[@]}" ./launch_timer mapped \
  mapped.min.xvfb 10 ./minimal_window
measure "start-up to mapped, minimal window with one label, Xvfb" "${onx[@]}" ./launch_timer \
  mapped mapped.label.xvfb 10 ./minimal_window --label

# ---- Micro benchmarks --------------------------------------------------------------------------
echo "== micro benchmarks" >&2
if "$bin/micro_bench" --benchmark_min_time=0.5 --benchmark_format=csv >"$work/micro.csv" \
  2>"$work/micro.err"; then
  # CPU-time rates: on a shared machine they say what a line costs, not how busy the others were.
  awk -F, '/^"BM_/ {gsub(/"/, "", $1); print "RESULT micro." $1 ".items_per_s", $7;
                    if ($6 != "") print "RESULT micro." $1 ".bytes_per_s", $6}' \
    "$work/micro.csv" >>"$results"
else
  failed+=("micro benchmarks")
fi

measure "core speed at the end" ./core_speed core.end
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- The table ---------------------------------------------------------------------------------
table=$work/table.md
awk '
  $1 == "RESULT" { r[$2] = $3 }
  function has(k) { return k in r && r[k] != "nan" && r[k] != "inf" }
  function num(k, scale, fmt) { return has(k) ? sprintf(fmt, r[k] * scale) : (k in r ? r[k] : "n/a") }
  function rate(k) { return has(k) && r[k] < 1e5 ? num(k, 1e-3, "%.1f k lines/s") : num(k, 1e-6, "%.2f M lines/s") }
  function ms(k) { return num(k, 1, "%.2f ms") }
  function us(k) { return num(k, 1, "%.0f µs") }
  function us1(k) { return num(k, 1, "%.1f µs") }
  function mb(k) { return num(k, 1, "%.1f MB") }
  function cpu(k) { return num(k, 1, "%.4f ms/s") }
  function ratio(a, b) { return has(a) && has(b) && r[b] + 0 != 0 ? r[a] / r[b] : "" }
  function x(v) { return v == "" ? "—" : sprintf("%.2f×", v) }
  function judge(v, op, lim) {
    if (v == "") return "n/a"
    v += 0
    ok = op == ">=" ? v >= lim : op == ">" ? v > lim : v <= lim
    if (ok) return "met"
    if (op != "<=") return sprintf("**not met**: %.0f%% short", (lim - v) / lim * 100)
    return lim == 0 ? "**not met**" : sprintf("**not met**: %.0f%% over", (v - lim) / lim * 100)
  }
  function row(what, figure, anchor, rt, target, met) {
    printf "| %s | %s | %s | %s | %s | %s |\n", what, figure, anchor, rt, target, met
  }
  function v(k) { return has(k) ? r[k] : "" }
  END {
    print "| Measurement | Figure | Anchor | Ratio | Target | Met |"
    print "| --- | --- | --- | --- | --- | --- |"
    cores = ""
    for (when = 0; when < 2; ++when) {
      w = when == 0 ? "core.start" : "core.end"
      cores = cores (when == 0 ? "" : "; ")
      for (c = 0; has(w ".cpu" c "_ms"); ++c) cores = cores (c == 0 ? "" : " / ") ms(w ".cpu" c "_ms")
    }
    row("0 Core speed: one loop on each core in turn (cpu0 / cpu1 ...), at the start; at the end", cores, "—", "—", "—", "—")
    row("1 Floor: `cat` 1M lines (13 MB) > /dev/null", rate("floor.lines_per_s"), "—", "—", "—", "—")
    row("1 rxvt-unicode on Xvfb, `urxvt -e cat` (window mapped in " v("term.urxvt.mapped_runs") "/" v("term.urxvt.runs") " runs)",
        rate("term.urxvt.lines_per_s"), "—", "—", "—", "—")
    row("1 xterm on Xvfb, `xterm -e cat` (window mapped in " v("term.xterm.mapped_runs") "/" v("term.xterm.runs") " runs)",
        rate("term.xterm.lines_per_s"), "—", "—", "—", "—")
    for (i = 0; i < 2; ++i) {
      p = i == 0 ? "offscreen" : "xvfb"; P = i == 0 ? "offscreen" : "Xvfb"
      k = "ingest." p ".lines_per_s"
      row("1 Front-end " P ", 1M lines end to end (median of 5)", rate(k), "2.50 M lines/s (target)",
          x(v(k) == "" ? "" : v(k) / 2.5e6), "≥ 2.5 M lines/s", judge(v(k), ">=", 2.5e6))
      row("1 Front-end " P " vs rxvt-unicode", rate(k), rate("term.urxvt.lines_per_s"),
          x(ratio(k, "term.urxvt.lines_per_s")), "> 1×", judge(ratio(k, "term.urxvt.lines_per_s"), ">", 1))
      row("1 Front-end " P " vs xterm", rate(k), rate("term.xterm.lines_per_s"),
          x(ratio(k, "term.xterm.lines_per_s")), "≥ 20×", judge(ratio(k, "term.xterm.lines_per_s"), ">=", 20))
      row("1 Front-end " P " vs the `cat` floor", rate(k), rate("floor.lines_per_s"),
          x(ratio(k, "floor.lines_per_s")), "—", "—")
      row("1 Peak RSS of the ingest bench, " P, mb("ingest." p ".peak_rss_mb"), "—", "—", "—", "—")
    }
    row("1 rxvt-unicode on Xvfb, 1M ESP-IDF-coloured lines (" num("colour.bytes", 1e-6, "%.0f MB") "), `urxvt -e cat` (window mapped in " v("term.urxvt.colour.mapped_runs") "/" v("term.urxvt.colour.runs") " runs)",
        rate("term.urxvt.colour.lines_per_s"), "—", "—", "—", "—")
    for (i = 0; i < 2; ++i) {
      p = i == 0 ? "offscreen" : "xvfb"; P = i == 0 ? "offscreen" : "Xvfb"
      k = "ingest.colour." p ".lines_per_s"; t = "term.urxvt.colour.lines_per_s"
      row("1 Front-end " P ", 1M ESP-IDF-coloured lines end to end (median of 5) vs rxvt-unicode on the same file",
          rate(k), rate(t), x(ratio(k, t)), "≥ 5×", judge(ratio(k, t), ">=", 5))
      row("1 Front-end " P ", CPU time a line while ingesting: coloured (median of 5; anchor: plain)",
          num("ingest.colour." p ".cpu_ns_per_line", 1, "%.0f ns"), num("ingest." p ".cpu_ns_per_line", 1, "%.0f ns"),
          x(ratio("ingest.colour." p ".cpu_ns_per_line", "ingest." p ".cpu_ns_per_line")), "—", "—")
    }
    row("L rxvt-unicode on Xvfb, 300,000 ESP-IDF-coloured lines, `urxvt -e cat`",
        rate("term.urxvt.window.lines_per_s"), "—", "—", "—", "—")
    row("L PRJ_VORLIK1 --log-window, Xvfb, the same lines (anchor: urxvt -e cat)",
        rate("logwin.on.lines_per_s"), rate("term.urxvt.window.lines_per_s"),
        x(ratio("logwin.on.lines_per_s", "term.urxvt.window.lines_per_s")), "≥ 5×",
        judge(ratio("logwin.on.lines_per_s", "term.urxvt.window.lines_per_s"), ">=", 5))
    row("L The same: time with the log window over time without it (anchor: without, " rate("logwin.off.lines_per_s") ")",
        x(ratio("logwin.off.lines_per_s", "logwin.on.lines_per_s")), "—", "—", "≤ 1.5×",
        judge(ratio("logwin.off.lines_per_s", "logwin.on.lines_per_s"), "<=", 1.5))
    grow = has("logwin100k.on.peak_rss_mb") && has("logwin100k.off.peak_rss_mb") ? r["logwin100k.on.peak_rss_mb"] - r["logwin100k.off.peak_rss_mb"] : ""
    row("L Peak RSS the log window adds at 100,000 coloured lines (" mb("logwin100k.off.peak_rss_mb") " without, " mb("logwin100k.on.peak_rss_mb") " with)",
        grow == "" ? "n/a" : sprintf("%.1f MB", grow), "—", "—", "≤ 10 MB", judge(grow, "<=", 10))
    row("L Idle CPU, PRJ_VORLIK1 --log-window + silent client, Xvfb (anchor: without the log window)",
        cpu("idle.logwin.xvfb.cpu_ms_per_s"), cpu("idle.fe.xvfb.cpu_ms_per_s"),
        x(ratio("idle.logwin.xvfb.cpu_ms_per_s", "idle.fe.xvfb.cpu_ms_per_s")), "≤ without", "—")
    n = v("logwindow.lines"); m = "logwindow.memmem_ms"
    row("L Log window over " n " ESP-IDF-coloured lines, offscreen: opening (made, shown, painted), median of 9",
        ms("logwindow.open_ms"), "—", "—", "≤ 50 ms", judge(v("logwindow.open_ms"), "<=", 50))
    split("find:find \"timeout\";find_regex:find by regex `time(out\\|s)`;filter:filter \"timeout\";filter_every_third_line:a filter keeping every third line;filter_every_line:a filter every line passes;filter_clear:clearing a filter;filter_regex:a regex filter keeping few lines;filter_regex_every_line:a regex filter every line passes", searches, ";")
    for (j = 1; j in searches; ++j) {
      split(searches[j], kw, ":"); k = "logwindow." kw[1] "_ms"
      row("L Log window, " kw[2] " to its result (anchor: memmem over the same bytes)", ms(k), ms(m),
          x(ratio(k, m)), "≤ 10 ms", judge(v(k), "<=", 10))
    }
    row("L Log window, a find typed as it opens, before the shown text is made (its making alone: " ms("logwindow.prepare_ms") ")",
        ms("logwindow.find_cold_ms"), ms(m), x(ratio("logwindow.find_cold_ms", m)), "—", "—")
    row("L Longest the window is held while a word is typed into the find bar, worst run (median run " ms("logwindow.typing_longest_hold_median_ms") ")",
        ms("logwindow.typing_longest_hold_ms"), "16.67 ms (a frame)", x(v("logwindow.typing_longest_hold_ms") == "" ? "" : v("logwindow.typing_longest_hold_ms") / 16.67),
        "≤ a frame", judge(v("logwindow.typing_longest_hold_ms"), "<=", 16.67))
    row("L The same, a regex typed into the filter bar, worst run (median run " ms("logwindow.filter_typing_longest_hold_median_ms") ")",
        ms("logwindow.filter_typing_longest_hold_ms"), "16.67 ms (a frame)", x(v("logwindow.filter_typing_longest_hold_ms") == "" ? "" : v("logwindow.filter_typing_longest_hold_ms") / 16.67),
        "≤ a frame", judge(v("logwindow.filter_typing_longest_hold_ms"), "<=", 16.67))
    row("L Log window: the searched text a line (the line as shown, its end, its place); peak RSS " mb("logwindow.peak_rss_mb"),
        num("logwindow.search_bytes_per_line", 1, "%.1f B"), "—", "—", "—", "—")
    for (i = 0; i < 2; ++i) {
      p = i == 0 ? "offscreen" : "xvfb"; P = i == 0 ? "offscreen" : "Xvfb"; f = "flood." p
      row("2 UI timer (10 ms) worst lateness, 10M-line flood, " P " (anchor: same, quiet)",
          ms(f ".timer_late_max_ms"), ms(f ".quiet_timer_late_max_ms"),
          x(ratio(f ".timer_late_max_ms", f ".quiet_timer_late_max_ms")), "≤ 50 ms",
          judge(v(f ".timer_late_max_ms"), "<=", 50))
      row("2 Click → client, worst of " v(f ".clicks") " during the flood (" v(f ".clicks_lost") " lost), " P " (anchor: quiet)",
          ms(f ".click_max_ms"), ms(f ".quiet_click_max_ms"),
          x(ratio(f ".click_max_ms", f ".quiet_click_max_ms")), "≤ 50 ms",
          judge(v(f ".click_max_ms"), "<=", 50))
      row("2 Click → client, median during the flood, " P " (anchor: quiet)", ms(f ".click_median_ms"),
          ms(f ".quiet_click_median_ms"), x(ratio(f ".click_median_ms", f ".quiet_click_median_ms")), "—", "—")
      row("2 The 10M-line flood end to end, " P, rate(f ".lines_per_s"), "—", "—", "—", "—")
    }
    split("median p99 max", stats, " ")
    for (j in stats) if (has("pipe.spaced.rt_" stats[j] "_us")) r["pipe.half_" stats[j] "_us"] = r["pipe.spaced.rt_" stats[j] "_us"] / 2
    row("3 Anchor: pipe round trip between two C processes, 20 ms apart, median / p99 / max",
        us("pipe.spaced.rt_median_us") " / " us("pipe.spaced.rt_p99_us") " / " us("pipe.spaced.rt_max_us"), "—", "—", "—", "—")
    row("3 Anchor: the same, back to back (both processes stay hot), median / p99 / max",
        us("pipe.rt_median_us") " / " us("pipe.rt_p99_us") " / " us("pipe.rt_max_us"), "—", "—", "—", "—")
    row("V Anchor: the handoff limit, a futex token between two processes, there and back, median / p99",
        us1("futex.handoff_median_us") " / " us1("futex.handoff_p99_us"), us1("pipe.rt_median_us"),
        x(ratio("futex.handoff_median_us", "pipe.rt_median_us")), "—", "—")
    row("V Anchor: the same token as a 16-byte record each way through a SEQPACKET socket pair (the time channel’s transport), median / p99",
        us1("seqpacket.handoff_median_us") " / " us1("seqpacket.handoff_p99_us"), us1("pipe.rt_median_us"),
        x(ratio("seqpacket.handoff_median_us", "pipe.rt_median_us")), "—", "—")
    row("V Anchor: the handoff limit in the time channel’s own form (its page): the token in shared memory, each side spinning up to 50 µs before it sleeps on the futex, median / p99",
        us1("futexspin.handoff_median_us") " / " us1("futexspin.handoff_p99_us"), us1("pipe.rt_median_us"),
        x(ratio("futexspin.handoff_median_us", "pipe.rt_median_us")), "—", "—")
    row("V One simulated wake-up, kit side: WAKE → one tick of a 1 ms-tick firmware → its next WAIT, median of " v("kit.wakeup_ticks") " against a minimal C peer (anchor: pipe round trip, back to back; the handoff limit: " x(ratio("kit.wakeup_median_us", "futex.handoff_median_us")) " of it)",
        us1("kit.wakeup_median_us"), us1("pipe.rt_median_us"), x(ratio("kit.wakeup_median_us", "pipe.rt_median_us")),
        "≤ pipe round trip", judge(ratio("kit.wakeup_median_us", "pipe.rt_median_us"), "<=", 1))
    row("V The same, p99; the firmware’s own view of its waits, median / p99: " us1("kit.client_median_us") " / " us1("kit.client_p99_us"),
        us1("kit.wakeup_p99_us"), us1("pipe.rt_p99_us"), x(ratio("kit.wakeup_p99_us", "pipe.rt_p99_us")), "—", "—")
    if (has("kit.standin.hour_wakeups") && has("pipe.rt_median_us"))
      r["kit.standin.hour_anchor_ms"] = r["kit.standin.hour_wakeups"] * r["pipe.rt_median_us"] / 1000
    row("V An hour of the stand-in’s simulated time, kit side against a minimal C peer: " v("kit.standin.hour_wakeups") " wake-ups, " v("kit.standin.hour_lines") " lines read (anchor: as many pipe round trips back to back)",
        ms("kit.standin.hour_real_ms"), ms("kit.standin.hour_anchor_ms"), x(ratio("kit.standin.hour_real_ms", "kit.standin.hour_anchor_ms")),
        "< 1 s", judge(v("kit.standin.hour_real_ms"), "<=", 1000))
    row("V examples/blink.yaml in simulated time, the summary’s real time, median of 21 (anchor: the same file in real time)",
        ms("vtime.blink_simulated_real_ms"), ms("vtime.blink_real_ms"), x(ratio("vtime.blink_simulated_real_ms", "vtime.blink_real_ms")),
        "≥ 200× shorter", judge(ratio("vtime.blink_real_ms", "vtime.blink_simulated_real_ms"), ">=", 200))
    row("V One simulated wake-up through vorlik-run, the firmware’s view of its waits, median of " v("vtime.wakeup_ticks") " 1 ms ticks (anchor: pipe round trip, back to back; the handoff limit in the channel’s form, spinning: " x(ratio("vtime.wakeup_median_us", "futexspin.handoff_median_us")) " of it, sleeping: " x(ratio("vtime.wakeup_median_us", "futex.handoff_median_us")) "; the kit’s minimal C peer: " x(ratio("vtime.wakeup_median_us", "kit.client_median_us")) " of it)",
        us1("vtime.wakeup_median_us"), us1("pipe.rt_median_us"), x(ratio("vtime.wakeup_median_us", "pipe.rt_median_us")),
        "≤ pipe round trip", judge(ratio("vtime.wakeup_median_us", "pipe.rt_median_us"), "<=", 1))
    row("V The same, p99; the run’s mean per tick: " us1("vtime.wakeup_mean_us"),
        us1("vtime.wakeup_p99_us"), us1("pipe.rt_p99_us"), x(ratio("vtime.wakeup_p99_us", "pipe.rt_p99_us")), "—", "—")
    row("V An hour of the stand-in’s simulated time through vorlik-run, real time (anchor: the kit’s minimal C peer)",
        ms("vtime.hour_real_ms"), ms("kit.standin.hour_real_ms"), x(ratio("vtime.hour_real_ms", "kit.standin.hour_real_ms")),
        "< 1 s", judge(v("vtime.hour_real_ms"), "<", 1000))
    if (has("fuzz.cores") && has("fuzz.rate_j1_per_s")) r["fuzz.rate_anchor"] = 0.7 * r["fuzz.cores"] * r["fuzz.rate_j1_per_s"]
    jc = "fuzz.rate_j" v("fuzz.cores") "_per_s"
    row("F Fuzz runs of the stand-in (10 simulated seconds each), runs a second with --jobs " v("fuzz.cores") " (anchor: 0.7 × cores × one job’s " num("fuzz.rate_j1_per_s", 1, "%.1f") ")",
        num(jc, 1, "%.1f /s"), num("fuzz.rate_anchor", 1, "%.1f /s"), x(ratio(jc, "fuzz.rate_anchor")),
        "≥ anchor", judge(ratio(jc, "fuzz.rate_anchor"), ">=", 1))
    row("F One fuzz run of 10 simulated seconds of the stand-in, real time, median of 11 (anchor: the same inputs as a plain scenario, --virtual-time)",
        ms("fuzz.one_run_ms"), ms("fuzz.one_plain_ms"), x(ratio("fuzz.one_run_ms", "fuzz.one_plain_ms")),
        "≤ anchor", judge(ratio("fuzz.one_run_ms", "fuzz.one_plain_ms"), "<=", 1))
    row("F Shrinking the planted crash of a 60 s run: " v("fuzz.shrink_inputs") " inputs to " v("fuzz.shrink_left") ", runs played",
        v("fuzz.shrink_runs"), "—", "—", "< 200", judge(v("fuzz.shrink_runs"), "<=", 199))
    row("V vorlik-run’s peak RSS over 10,000,000 ticks of the 1 ms-tick firmware (anchor: over 1,000,000)",
        v("vtime.rss_10000000_kb") " kB", v("vtime.rss_1000000_kb") " kB", x(ratio("vtime.rss_10000000_kb", "vtime.rss_1000000_kb")),
        "flat (≤ 1.1×)", judge(ratio("vtime.rss_10000000_kb", "vtime.rss_1000000_kb"), "<=", 1.1))
    for (i = 0; i < 2; ++i) {
      p = i == 0 ? "offscreen" : "xvfb"; P = i == 0 ? "offscreen" : "Xvfb"; q = "quiet." p
      row("3 Single line, write → window repainted, " P ", median of " v(q ".line_count") " (anchor: ½ pipe round trip, 20 ms apart)",
          us(q ".line_median_us"), us("pipe.half_median_us"), x(ratio(q ".line_median_us", "pipe.half_median_us")), "—", "—")
      row("3 Single line, write → window repainted, " P ", p99", us(q ".line_p99_us"), us("pipe.half_p99_us"),
          x(ratio(q ".line_p99_us", "pipe.half_p99_us")), "≤ 1 ms", judge(v(q ".line_p99_us"), "<=", 1000))
      row("3 Single line, write → window repainted, " P ", max", us(q ".line_max_us"), us("pipe.half_max_us"),
          x(ratio(q ".line_max_us", "pipe.half_max_us")), "—", "—")
      t1 = i == 0 ? "≤ 100 µs" : "—"; t2 = i == 0 ? "≤ 300 µs" : "—"
      row("3 Round trip click → echo → OUTPUT row, " P ", median of " v(q ".rt_count") " (anchor: pipe round trip, 20 ms apart)",
          us(q ".rt_median_us"), us("pipe.spaced.rt_median_us"), x(ratio(q ".rt_median_us", "pipe.spaced.rt_median_us")), t1,
          i == 0 ? judge(v(q ".rt_median_us"), "<=", 100) : "—")
      row("3 Round trip click → echo → OUTPUT row, " P ", p99", us(q ".rt_p99_us"), us("pipe.spaced.rt_p99_us"),
          x(ratio(q ".rt_p99_us", "pipe.spaced.rt_p99_us")), t2, i == 0 ? judge(v(q ".rt_p99_us"), "<=", 300) : "—")
      row("3 Round trip until the window has repainted, " P ", median / p99",
          us(q ".rt_screen_median_us") " / " us(q ".rt_screen_p99_us"), "—", "—", "—", "—")
      row("3 Of a round trip (median): the click handler / repainting the clicked box before the echo is shown, " P,
          us(q ".rt_click_call_median_us") " / " us(q ".rt_repaint_before_median_us"), "—", "—", "—", "—")
    }
    restart_more = has("restart.median_ms") && has("restart.anchor_median_ms") ? r["restart.median_ms"] - r["restart.anchor_median_ms"] : ""
    row("R Restart, Ctrl+R to the new client’s first line in the log, offscreen, median of " v("restart.runs") "; p90 " ms("restart.p90_ms") "; the key’s own handling " ms("restart.call_median_ms") " (anchor: `sh -c` starting the same client until its first line is read)",
        ms("restart.median_ms"), ms("restart.anchor_median_ms"), x(ratio("restart.median_ms", "restart.anchor_median_ms")),
        "≤ anchor + 10 ms", judge(restart_more, "<=", 10))
    for (i = 0; i < 2; ++i) {
      p = i == 0 ? "offscreen" : "xvfb"; P = i == 0 ? "offscreen" : "Xvfb"
      row("4 Idle CPU, PRJ_VORLIK1 + silent client, " P ", over " sprintf("%.0f", v("idle.fe." p ".seconds")) " s (anchor: minimal Qt window)",
          cpu("idle.fe." p ".cpu_ms_per_s"), cpu("idle.min." p ".cpu_ms_per_s"),
          x(ratio("idle.fe." p ".cpu_ms_per_s", "idle.min." p ".cpu_ms_per_s")), "≤ 0.05 ms/s",
          judge(v("idle.fe." p ".cpu_ms_per_s"), "<=", 0.05))
    }
    for (i = 0; i < 3; ++i) {
      k = i == 0 ? "startup.%s.offscreen" : i == 1 ? "startup.%s.xvfb" : "mapped.%s.xvfb"
      what = i == 0 ? "offscreen, until exposed" : i == 1 ? "Xvfb, until exposed" : "Xvfb, PRJ_VORLIK1 until its window is mapped"
      fe = sprintf(k, "fe") ".median_ms"; mn = sprintf(k, "min") ".median_ms"
      row("5 Start-up with the client started, " what ", median of 10 (anchor: minimal Qt window)",
          ms(fe), ms(mn), x(ratio(fe, mn)), "≤ 1.5×", judge(ratio(fe, mn), "<=", 1.5))
    }
    # Where the gap goes: a window with a single label already reads the font configuration.
    for (i = 0; i < 2; ++i) {
      k = i == 0 ? "startup.%s.offscreen" : "mapped.%s.xvfb"
      what = i == 0 ? "offscreen, until exposed" : "Xvfb, until mapped"
      lb = sprintf(k, "label") ".median_ms"; mn = sprintf(k, "min") ".median_ms"; fe = sprintf(k, "fe") ".median_ms"
      row("5 Start-up of a minimal window with one label, " what " (anchor: minimal Qt window); the front-end against it: " x(ratio(fe, lb)),
          ms(lb), ms(mn), x(ratio(lb, mn)), "—", "—")
    }
    for (i = 0; i < 2; ++i) {
      p = i == 0 ? "offscreen" : "xvfb"; P = i == 0 ? "offscreen" : "Xvfb"; f = "flood." p
      row("6 Peak RSS, 10M-line flood, window bench " P " (anchor: before the flood)", mb(f ".peak_rss_mb"),
          mb(f ".rss_before_mb"), x(ratio(f ".peak_rss_mb", f ".rss_before_mb")), "≤ 100 MB",
          judge(v(f ".peak_rss_mb"), "<=", 100))
    }
    row("6 Peak RSS, PRJ_VORLIK1 as started (default views), 10M-line flood, offscreen (anchor: one line)",
        mb("real.flood.peak_rss_mb"), mb("real.quiet.peak_rss_mb"), x(ratio("real.flood.peak_rss_mb", "real.quiet.peak_rss_mb")),
        "≤ 100 MB", judge(v("real.flood.peak_rss_mb"), "<=", 100))
    row("6 PRJ_VORLIK1 as started: the client’s write rate during that flood", rate("real.flood.lines_per_s"), "—", "—", "—", "—")
    row("T 1M-line ingest with --trace, click to the last word handled, median of the 9 pairs’ ratios (each pair runs a moment apart); worst pair " x(v("trace.handled_ratio_max")),
        ms("trace.traced_handled_ms"), "without: " ms("trace.plain_handled_ms"), x(v("trace.handled_ratio_median")), "≤ 1.5×",
        judge(v("trace.handled_ratio_median"), "<=", 1.5))
    row("T The same, each kind’s fastest of 9 (the runs that met the fastest core)", ms("trace.traced_handled_min_ms"),
        "without: " ms("trace.plain_handled_min_ms"), x(ratio("trace.traced_handled_min_ms", "trace.plain_handled_min_ms")), "—", "—")
    row("T The same until the window shows the last line (a frame is 16.7 ms of it), medians (anchor: without)",
        rate("trace.traced_lines_per_s"), rate("trace.plain_lines_per_s"), x(ratio("trace.plain_lines_per_s", "trace.traced_lines_per_s")), "—", "—")
    row("T The UI thread’s CPU time in it, medians (anchor: without); the trace’s writer and other threads: " num("trace.traced_other_cpu_ms", 1, "%.0f ms"),
        num("trace.traced_ui_cpu_ms", 1, "%.0f ms"), num("trace.plain_ui_cpu_ms", 1, "%.0f ms"),
        x(ratio("trace.traced_ui_cpu_ms", "trace.plain_ui_cpu_ms")), "—", "—")
    row("T CPU time of all threads, click to closed trace, medians (anchor: without)",
        num("trace.traced_cpu_ms", 1, "%.0f ms"), num("trace.plain_cpu_ms", 1, "%.0f ms"),
        x(ratio("trace.traced_cpu_ms", "trace.plain_cpu_ms")), "—", "—")
    row("T Trace of 1M words (" num("trace.file_mb", 1, "%.0f MB") "): written first line to closed file; words not kept " v("trace.dropped_words") " (anchor: 64 KiB writes to the same folder)",
        num("trace.writer_mb_s", 1, "%.0f MB/s"), num("trace.disk_mb_s", 1, "%.0f MB/s"), "—", "—", "—")
    row("T Trace closed after the last line was shown, worst of 9", ms("trace.close_max_ms"), "—", "—", "—", "—")
    row("T A word into a trace left open until it is in the file (what a killed program leaves), median; max of " v("trace.open.words"),
        ms("trace.open.median_ms") "; " ms("trace.open.max_ms"), "—", "—", "≤ 1 s", judge(v("trace.open.max_ms"), "<=", 1000))
    row("T UI timer (10 ms) worst lateness, 10M-line flood with --trace, offscreen (anchor: without)", ms("trace.flood.traced_late_max_ms"),
        ms("trace.flood.plain_late_max_ms"), x(ratio("trace.flood.traced_late_max_ms", "trace.flood.plain_late_max_ms")), "≤ 50 ms",
        judge(v("trace.flood.traced_late_max_ms"), "<=", 50))
    row("T 10M-line flood with --trace (" num("trace.flood.file_mb", 1, "%.0f MB") ", words not kept " v("trace.flood.dropped_words") ", peak RSS " mb("trace.flood.peak_rss_mb") ") (anchor: without)",
        rate("trace.flood.traced_lines_per_s"), rate("trace.flood.plain_lines_per_s"), x(ratio("trace.flood.plain_lines_per_s", "trace.flood.traced_lines_per_s")), "—", "—")
    for (i = 0; i < 2; ++i) {
      p = i == 0 ? "offscreen" : "xvfb"; P = i == 0 ? "offscreen" : "Xvfb"; f = "flood." p
      good = v(f ".log_lines") != "" && v(f ".log_lines") == v(f ".log_bound") && v(f ".log_last_ok") == 1 && v(f ".log_first_ok") == 1
      row("7 Log after the 10M-line flood, " P ": lines kept; newest and oldest kept line right",
          sprintf("%s; %s; %s", v(f ".log_lines"), v(f ".log_last_ok") == 1 ? "yes" : "NO", v(f ".log_first_ok") == 1 ? "yes" : "NO"),
          v(f ".log_bound") " (bound)", "—", "exactly the last 100,000", v(f ".log_lines") == "" ? "n/a" : good ? "met" : "**not met**")
    }
    for (i = 0; i < 2; ++i) {
      p = i == 0 ? "link" : "window"; k = "noline." p
      what = i == 0 ? "through the link alone" : "in the window, offscreen, the log in view; the UI timer (10 ms) late by " ms(k ".late_max_ms") " at worst"
      row("H 100 MiB without a line end " what ": this process’s CPU time, fastest of " v("noline.runs") "; wall " ms(k ".large_wall_ms") " against " ms(k ".small_wall_ms") " (anchor: 25 MiB)",
          ms(k ".large_cpu_ms"), ms(k ".small_cpu_ms"), x(ratio(k ".large_cpu_ms", k ".small_cpu_ms")),
          "≤ 8× (4× is linear)", judge(ratio(k ".large_cpu_ms", k ".small_cpu_ms"), "<=", 8))
    }
    split("resisting:a client that ignores SIGTERM, has stopped itself and left a grandchild holding the pipes;flood:a client in the middle of a flood of port lines;deaf:a client that never reads, more input queued for it than a pipe holds", closes, ";")
    for (j = 1; j in closes; ++j) {
      split(closes[j], kw, ":"); k = "close." kw[1]
      row("H Closing the window on " kw[2] ", offscreen: close() until it returns, median; max of " v("close.runs"),
          ms(k ".median_ms") "; " ms(k ".max_ms"), "—", "—", "≤ 1 s", judge(v(k ".max_ms"), "<=", 1000))
    }
    w = "scenario.window_wait"; a = "scenario.anchor_run_wait"
    added = has(w "_max_ms") && has(a "_max_ms") ? r[w "_max_ms"] - r[a "_max_ms"] : ""
    row("W A wait-output in the window (PRJ_VORLIK1 --scenario, Xvfb): median; p99; max",
        ms(w "_median_ms") "; " ms(w "_p99_ms") "; " ms(w "_max_ms"),
        "vorlik-run, same file: " ms(a "_median_ms") "; " ms(a "_p99_ms") "; " ms(a "_max_ms"), "—",
        "at most 16 ms more", judge(added, "<=", 16))
    k = "record.xvfb"
    row("W Click round trip while recording, Xvfb (median; p99)", us(k ".rt_median_us") "; " us(k ".rt_p99_us"),
        "not recording: " us(k ".anchor_rt_median_us") "; " us(k ".anchor_rt_p99_us"),
        x(ratio(k ".rt_median_us", k ".anchor_rt_median_us")), "nothing measurable", "—")
    row("W The click handler while recording (median)", num(k ".click_call_median_us", 1, "%.1f µs"),
        "not recording: " num(k ".anchor_click_call_median_us", 1, "%.1f µs"),
        x(ratio(k ".click_call_median_us", k ".anchor_click_call_median_us")), "—", "—")
    row("W Writing the recording at the close (" v(k ".count") " clicks)", us(k ".write_us"), "—", "—", "—", "—")
    row("S 1,000 set-input/wait-output round trips in the runner, median / p99 (anchor: pipe round trip, back to back)",
        us("scenario.rt_median_us") " / " us("scenario.rt_p99_us"), us("pipe.rt_median_us"),
        x(ratio("scenario.rt_median_us", "pipe.rt_median_us")), "≤ 50 µs", judge(v("scenario.rt_median_us"), "<=", 50))
    row("S vorlik-run from exec to its first step done, median of 20 (anchor: exec to the end of vorlik-run --version)",
        ms("scenario.startup_first_step_median_ms"), ms("anchor.vorlik_run_version_median_ms"),
        x(ratio("scenario.startup_first_step_median_ms", "anchor.vorlik_run_version_median_ms")), "≤ 20 ms",
        judge(v("scenario.startup_first_step_median_ms"), "<=", 20))
    row("S The same (anchor: a minimal Qt Core program, exec to its first line after one event-loop pass; a bare C program: " ms("anchor.bare_c_first_line_median_ms") ")",
        ms("scenario.startup_first_step_median_ms"), ms("anchor.qt_core_first_line_median_ms"),
        x(ratio("scenario.startup_first_step_median_ms", "anchor.qt_core_first_line_median_ms")), "—", "—")
    row("S vorlik-run to its first step in a scenario that takes screenshots, loading the window board and Qt Widgets, median of 20 (anchor: without screenshots)",
        ms("scenario.startup_window_first_step_median_ms"), ms("scenario.startup_first_step_median_ms"),
        x(ratio("scenario.startup_window_first_step_median_ms", "scenario.startup_first_step_median_ms")), "—", "—")
    row("S vorlik-run, " v("scenario.rss_steps") " steps loaded and run: peak RSS (anchor: a one-step scenario)",
        mb("scenario.rss_peak_mb"), mb("anchor.rss_one_step_peak_mb"), x(ratio("scenario.rss_peak_mb", "anchor.rss_one_step_peak_mb")),
        "≤ 50 MB", judge(v("scenario.rss_peak_mb"), "<=", 50))
    row("S A wait of 1 s in one job while the other matches `(a+)+$` over 2,000 lines of 28 a’s and a b, --jobs 2: when it ended, median; max of " v("scenario.pattern_runs") " (anchor: the same wait alone, median)",
        ms("scenario.pattern_wait_median_ms") "; " ms("scenario.pattern_wait_max_ms"), ms("anchor.wait_1s_alone_median_ms"),
        x(ratio("scenario.pattern_wait_median_ms", "anchor.wait_1s_alone_median_ms")), "≤ 3 s (the run’s --timeout)",
        judge(v("scenario.pattern_wait_max_ms"), "<=", 3000))
    row("S wait-log through a 10M-line flood, match found (anchor: ingest of the window, offscreen)",
        rate("scenario.flood_lines_per_s"), rate("ingest.offscreen.lines_per_s"),
        x(ratio("scenario.flood_lines_per_s", "ingest.offscreen.lines_per_s")), "keeps up",
        judge(ratio("scenario.flood_lines_per_s", "ingest.offscreen.lines_per_s"), ">=", 1))
    d = has("scenario.delay_median_ms") ? r["scenario.delay_median_ms"] - 10 : ""
    row("S delay: 10ms, median / max of 100 (anchor: a bare precise 10 ms QTimer, median)",
        ms("scenario.delay_median_ms") " / " ms("scenario.delay_max_ms"), ms("anchor.qtimer_10ms_median_ms"),
        x(ratio("scenario.delay_median_ms", "anchor.qtimer_10ms_median_ms")), "10 ms ± 1 ms",
        judge(d == "" ? "" : (d < 0 ? -d : d), "<=", 1))
    split("ParsePortLine_Port ParsePortLine_Log Strtoul_Anchor LineFramer_Feed Memchr_Anchor VcdEncoder_Flood PortTrace_Output/iterations:4000000 TraceClock_Read_Anchor PortWord_Compare_Anchor", names, " ")
    for (j in names) {
      m = "micro.BM_" names[j]
      if (has(m ".items_per_s") && r[m ".items_per_s"] > 0) r[m ".ns"] = 1e9 / r[m ".items_per_s"]
      if (has(m ".bytes_per_s")) r[m ".mb_s"] = r[m ".bytes_per_s"] / 1e6
    }
    row("µ The log view’s Add of a plain port line, as the link hands it, nothing painted; fastest of 9 (anchor: the store’s Add alone)",
        num("log_add.plain.view_ns", 1, "%.1f ns/line"), num("log_add.plain.store_ns", 1, "%.1f ns"),
        x(ratio("log_add.plain.view_ns", "log_add.plain.store_ns")), "—", "—")
    row("µ The same, an ESP-IDF-coloured line (anchor: the store’s Add alone)",
        num("log_add.colour.view_ns", 1, "%.1f ns/line"), num("log_add.colour.store_ns", 1, "%.1f ns"),
        x(ratio("log_add.colour.view_ns", "log_add.colour.store_ns")), "—", "—")
    slowest = ""
    split("short empty long", kinds, " ")
    for (j in kinds) {
      k = "log_add.slowest." kinds[j] "_ms"
      if (has(k) && (slowest == "" || r[k] + 0 > slowest)) slowest = r[k] + 0
    }
    row("µ The store’s slowest single Add, CPU time: 1M short lines; 1M empty lines; 64 KiB lines, three times its byte bound (each dropping lines all the time)",
        num("log_add.slowest.short_ms", 1, "%.3f ms") "; " num("log_add.slowest.empty_ms", 1, "%.3f ms") "; " num("log_add.slowest.long_ms", 1, "%.3f ms"),
        "—", "—", "≤ 50 ms", judge(slowest, "<=", 50))
    row("µ ParsePortLine, port lines (anchor: strtoul of the value)", num("micro.BM_ParsePortLine_Port.ns", 1, "%.1f ns/line"),
        num("micro.BM_Strtoul_Anchor.ns", 1, "%.1f ns"), x(ratio("micro.BM_ParsePortLine_Port.ns", "micro.BM_Strtoul_Anchor.ns")), "—", "—")
    row("µ ParsePortLine, log lines", num("micro.BM_ParsePortLine_Log.ns", 1, "%.1f ns/line"), "—", "—", "—", "—")
    row("µ LineFramer::Feed, 64 KiB reads of port lines (anchor: memchr for the line ends)",
        num("micro.BM_LineFramer_Feed.mb_s", 1, "%.0f MB/s"), num("micro.BM_Memchr_Anchor.mb_s", 1, "%.0f MB/s"),
        x(ratio("micro.BM_LineFramer_Feed.mb_s", "micro.BM_Memchr_Anchor.mb_s")), "—", "—")
    row("µ LineFramer::Feed, per line", num("micro.BM_LineFramer_Feed.ns", 1, "%.2f ns/line"),
        num("micro.BM_Memchr_Anchor.ns", 1, "%.2f ns/line"), x(ratio("micro.BM_LineFramer_Feed.ns", "micro.BM_Memchr_Anchor.ns")), "—", "—")
    o = "micro.BM_PortTrace_Output/iterations:4000000"
    row("µ A traced word on the line handler’s thread, the writer running beside it (anchor: the trace’s clock read alone; the bare comparison: " num("micro.BM_PortWord_Compare_Anchor.ns", 1, "%.1f ns") ")",
        num(o ".ns", 1, "%.1f ns/word"), num("micro.BM_TraceClock_Read_Anchor.ns", 1, "%.1f ns"),
        x(ratio(o ".ns", "micro.BM_TraceClock_Read_Anchor.ns")), "—", "—")
    row("µ The writer’s VCD text for the flood’s words", num("micro.BM_VcdEncoder_Flood.ns", 1, "%.1f ns/word"),
        num("micro.BM_VcdEncoder_Flood.mb_s", 1, "%.0f MB/s"), "—", "—", "—")
  }
' "$results" >"$table"

# ---- The machine, and the report ---------------------------------------------------------------
cpu_model=$(lscpu | sed -n 's/^Model name: *//p' | head -n1)
memory=$(free -h | awk '/^Mem:/ {print $2}')
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || echo unknown)
compiler=$(c++ --version | head -n1)
block=$work/block.md
{
  echo "<!-- bench:begin (written by scripts/bench.sh; edits inside are lost) -->"
  echo "Last run: $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo none)" \
    "with local changes where \`git status\` shows them."
  echo
  echo "| Machine | |"
  echo "| --- | --- |"
  echo "| CPU | $cpu_model |"
  echo "| Cores | $(nproc) |"
  echo "| Memory | $memory |"
  echo "| Qt | $qt_version (Debian qt6-base-dev) |"
  echo "| Compiler | $compiler, Release |"
  echo "| Kernel | $(uname -r) |"
  echo "| Load average (1, 5, 15 min) | at start $load_start; at end $load_end |"
  echo
  cat "$table"
  if [ ${#failed[@]} -gt 0 ]; then
    echo
    echo "Measurements that failed to run: ${failed[*]}"
  fi
  echo
  echo "<details><summary>Every raw figure of this run</summary>"
  echo
  echo '```'
  sort "$results"
  echo '```'
  echo
  echo "</details>"
  echo "<!-- bench:end -->"
} >"$block"

doc=docs/performance.md
if [ -f "$doc" ] && grep -q '^<!-- bench:begin' "$doc" && grep -q '^<!-- bench:end' "$doc"; then
  awk -v block="$block" '
    /^<!-- bench:begin/ { while ((getline line < block) > 0) print line; skip = 1; next }
    /^<!-- bench:end/ { skip = 0; next }
    !skip { print }
  ' "$doc" >"$work/doc.md"
else
  { echo "# Performance"; echo; echo "Reproduce with \`bash scripts/bench.sh\`."; echo; cat "$block"; } >"$work/doc.md"
fi
cp "$work/doc.md" "$doc"

echo
cat "$table"
echo
echo "Load average at start $load_start, at end $load_end. Written to $doc."
if [ ${#failed[@]} -gt 0 ]; then
  echo "Failed to run: ${failed[*]}" >&2
  exit 1
fi
