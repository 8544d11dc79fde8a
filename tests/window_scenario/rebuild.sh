#!/usr/bin/env bash
# The firmware's lines hold a literal $ (1:$80000000): single quotes are meant.
# shellcheck disable=SC2016
# Edit, build, watch, on a real X server (Xvfb): a firmware built with the C compiler against the
# kit runs in PRJ_VORLIK1 --watch; rebuilds (the linker writing the file where it lies, and a new
# file renamed over it) restart it with its input words, nothing of the old one left; a
# replacement that cannot start leaves the window as it is and the next build starts again;
# Ctrl+R and F5 restart it by hand; a restart-client scenario passes in the window and in
# vorlik-run; and a front-end killed with SIGKILL while recording leaves a scenario that
# vorlik-run replays.
#
# Usage: rebuild.sh PRJ_VORLIK1 VORLIK_RUN CC KIT_DIR KIT_LIBRARY FIRMWARE_SOURCE
# REBUILD_CFLAGS, when set, holds more compiler options for every firmware build (an instrumented
# kit wants the sanitizers' runtimes).
# Needs Xvfb (xvfb), xdotool, xwininfo (x11-utils).
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../../scripts/lib/x11.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/x11.sh"

if [ $# -ne 6 ]; then
  echo "usage: $0 PRJ_VORLIK1 VORLIK_RUN CC KIT_DIR KIT_LIBRARY FIRMWARE_SOURCE" >&2
  exit 2
fi
app=$1
run=$2
cc=$3
kit_dir=$4
kit_library=$5
firmware_source=$6
deadline_seconds=30

need_tools rebuild Xvfb xdotool xwininfo

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlik-rebuild.XXXXXX")
xvfb_pid=
app_pid=
passed=0
cleanup() {
  if [ -n "$app_pid" ]; then kill -KILL "$app_pid" 2>/dev/null || true; fi
  stop_xvfb
  if [ "$passed" -eq 1 ]; then rm -rf "$work"; else echo "rebuild: files kept in $work" >&2; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

step() { echo "rebuild: $*"; }
fail() {
  echo "rebuild: FAIL: $*" >&2
  exit 1
}

mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
export REBUILD_JOURNAL="$work/journal"
: >"$REBUILD_JOURNAL"
fw="$work/fw"

# build N [OUT] [CC ARGUMENTS...]: firmware build N as OUT (the firmware itself by default), as a
# firmware author's build does it: the compiler and its linker write OUT where it lies.
build() {
  local n=$1 out=${2:-$fw}
  shift $(($# < 2 ? $# : 2))
  # shellcheck disable=SC2086 # REBUILD_CFLAGS is a list of compiler options
  "$cc" -std=c11 -O1 ${REBUILD_CFLAGS:-} -I"$kit_dir" -DBUILD="$n" "$@" "$firmware_source" \
    "$kit_library" -o "$out" ||
    fail "the compiler could not build build $n"
}
# rename_build N [CC ARGUMENTS...]: a build written beside the firmware, then renamed over it.
rename_build() {
  local n=$1
  shift
  build "$n" "$work/fw.new" "$@"
  mv -f "$work/fw.new" "$fw"
}

journal_has() { grep -qxF -- "$1" "$REBUILD_JOURNAL"; }
has_banner() { grep -q "^firmware build $1 pid " "$REBUILD_JOURNAL"; }
# The pid in the banner of build N (the latest such banner).
pid_of_build() { sed -n "s/^firmware build $1 pid //p" "$REBUILD_JOURNAL" | tail -n 1; }
banners() { grep -c '^firmware build ' "$REBUILD_JOURNAL" || true; }
restarted_lines() { grep -c 'was restarted: its program changed' "$work/app.err" || true; }
alive() { ! ended "$1"; }
expect_gone() { # PID WHAT
  wait_until "$2 to be gone" ended "$1"
  if pgrep -g "$1" >/dev/null 2>&1; then fail "$2 left its process group behind"; fi
}

start_app() {
  "$app" "$@" >"$work/app.out" 2>"$work/app.err" &
  app_pid=$!
}
find_window() {
  wid=$(find_windows '^Merovin HV-DLT-VORLIK' | head -n 1) || fail "no window appeared"
  window_geometry "$wid" || fail "the window is gone"
}
close_app() {
  kill -TERM "$app_pid"
  wait_until "PRJ_VORLIK1 to exit" ended "$app_pid"
  status=0
  wait "$app_pid" || status=$?
  app_pid=
}

private_xvfb "$work" 1280 800
export QT_QPA_PLATFORM=xcb
step "Xvfb on $DISPLAY"

# ---- --watch: rebuilds restart the firmware ------------------------------------------------

build 1
start_app --watch --client "$fw" --log-file "$work/log.txt"
find_window
wait_until "build 1's banner" has_banner 1
pid1=$(pid_of_build 1)
[ -n "$pid1" ] || fail "no banner of build 1"

# The INPUT rows are open to the user through the menu; port 0's leftmost box is bit 31.
pick_menu_item "$wid" 100 60 2
sleep 0.5
window_geometry "$wid" || fail "the window is gone"
click_client 1 368 24
mouse_off
wait_until "build 1 to get the click" journal_has 'build 1 got 0:$80000000'
step "build 1 runs and got the click"

# The compiler's linker writes the new build where the old one lies.
build 2
wait_until "build 2's banner" has_banner 2
wait_until "build 2 to get port 0's word" journal_has 'build 2 got 0:$80000000'
expect_gone "$pid1" "build 1"
[ "$(restarted_lines)" -eq 1 ] || fail "one rebuild, $(restarted_lines) restarts: $(cat "$work/app.err")"
step "rebuilt in place: build 2 runs with port 0's word, build 1 is gone"

# A new file renamed over the old.
pid2=$(pid_of_build 2)
rename_build 3
wait_until "build 3's banner" has_banner 3
wait_until "build 3 to get port 0's word" journal_has 'build 3 got 0:$80000000'
expect_gone "$pid2" "build 2"
step "rebuilt by a rename: build 3 runs with port 0's word, build 2 is gone"

# A build that removes the file and fails leaves the running firmware alone.
pid3=$(pid_of_build 3)
rm -f "$fw"
sleep 1
alive "$pid3" || fail "build 3 ended when its file was removed"
[ "$(banners)" -eq 3 ] || fail "a missing file started something: $(cat "$REBUILD_JOURNAL")"
step "a removed file: the firmware runs on"

# Many rebuilds in a row, twenty a second for a second: one restart once they stop. A build
# counts once the file has stayed the same for 0.2 s, so where a busy machine let two of the
# loop's replacements lie that far apart, the first may count too: each such gap allows one
# restart more. A gap is taken from before one replacement to after the next, never shorter than
# it was.
before=$(restarted_lines)
build 4 "$work/fw.4"
build 5 "$work/fw.5"
long_gaps=0 last_start=
for i in $(seq 1 20); do
  cp "$work/fw.$((4 + i % 2))" "$work/fw.new"
  start=${EPOCHREALTIME/[.,]/} # microseconds
  mv -f "$work/fw.new" "$fw"
  end=${EPOCHREALTIME/[.,]/}
  if [ -n "$last_start" ] && ((end - last_start >= 200000)); then long_gaps=$((long_gaps + 1)); fi
  last_start=$start
  sleep 0.05
done
restarts_after() { test "$(restarted_lines)" -gt "$1"; }
wait_until "the restart after the burst" restarts_after "$before"
last_banner_is() { [ "$(grep '^firmware build ' "$REBUILD_JOURNAL" | tail -n 1 | cut -d' ' -f3)" = "$1" ]; }
wait_until "build 4, the burst's last, to start" last_banner_is 4
sleep 1
restarts=$(($(restarted_lines) - before))
[ "$restarts" -le $((1 + long_gaps)) ] ||
  fail "a burst of 20 rebuilds made $restarts restarts ($long_gaps gaps of 0.2 s or more)"
expect_gone "$pid3" "build 3"
step "twenty rebuilds in a second: $restarts restart(s), $long_gaps gap(s) of 0.2 s or more"

# Replacements that cannot start: not executable (the firmware runs on), not a program and a
# build that crashes at once (the window stays); the next good build starts again.
pid4=$(pid_of_build 4)
printf 'not a program\n' >"$work/fw.new"
mv -f "$work/fw.new" "$fw"
wait_until "the word about a file that is not executable" grep -q "cannot start the client $fw: not executable" "$work/app.err"
alive "$pid4" || fail "build 4 ended for a replacement that is not executable"
chmod +x "$fw"
cannot_start() { test "$(grep -c "cannot start the client $fw: " "$work/app.err")" -ge 2; }
wait_until "the word about a file that is no program" cannot_start
wait_until "build 4 to be stopped for the new file" ended "$pid4"
rename_build 6 -DCRASH
wait_until "the word about the crash" grep -q "the client $fw was killed by signal 11" "$work/app.err"
window_geometry "$wid" || fail "the window went with a firmware that could not start"
rename_build 7
wait_until "build 7's banner" has_banner 7
wait_until "build 7 to get port 0's word" journal_has 'build 7 got 0:$80000000'
step "not executable, not a program, crashing at once: said on stderr, the window stays, the next build runs"

# The reset keys.
pid7=$(pid_of_build 7)
xdotool windowfocus --sync "$wid"
xdotool key ctrl+r
banners_of_7() { test "$(grep -c '^firmware build 7 ' "$REBUILD_JOURNAL")" -eq "$1"; }
wait_until "build 7 restarted by Ctrl+R" banners_of_7 2
expect_gone "$pid7" "build 7 before Ctrl+R"
pid7=$(pid_of_build 7)
xdotool key F5
wait_until "build 7 restarted by F5" banners_of_7 3
expect_gone "$pid7" "build 7 before F5"
[ "$(grep -c '^build 7 got 0:\$80000000$' "$REBUILD_JOURNAL")" -eq 3 ] ||
  fail "a restart by hand did not send port 0's word: $(cat "$REBUILD_JOURNAL")"
step "Ctrl+R and F5 restart the firmware with its input word"

close_app
[ "$status" -eq 143 ] || [ "$status" -eq 0 ] || fail "PRJ_VORLIK1 ended with $status: $(cat "$work/app.err")"
expect_gone "$(pid_of_build 7)" "the last build"
# The log holds every build's lines, one after the other, and nothing that is not the firmware's.
grep -v -e '^firmware build ' -e '^build [0-9]* got ' -e '^[0-4]:\$' "$work/log.txt" &&
  fail "the log holds lines no firmware wrote"
[ "$(grep -c '^firmware build ' "$work/log.txt")" -eq "$(banners)" ] ||
  fail "the log's banners are not the journal's: $(cat "$work/log.txt")"
step "the log holds every build's lines and nothing else"

# ---- restart-client in both players ----------------------------------------------------------

rename_build 8
cat >"$work/reset.yaml" <<EOF
name: reset
version: 1
client: $fw
steps:
  - wait-log: {regex: "^firmware build 8 pid"}
  - set-input: {port: 2, bit: 0, value: 1}
  - wait-log: {text: "build 8 got 2:\$00000001"}
  - wait-output: {port: 2, word: 1}
  - restart-client: {}
  - expect-output: {port: 2, word: 1}
  - wait-log: {regex: "^firmware build 8 pid"}
  - wait-log: {text: "build 8 got 2:\$00000001"}
EOF
for player in vorlik-run window; do
  : >"$REBUILD_JOURNAL"
  status=0
  if [ "$player" = window ]; then
    "$app" --scenario "$work/reset.yaml" --trace "$work/$player.vcd" >"$work/out" 2>"$work/err" ||
      status=$?
  else
    env -u DISPLAY "$run" --trace "$work/$player.vcd" "$work/reset.yaml" >"$work/out" \
      2>"$work/err" || status=$?
  fi
  [ "$status" -eq 0 ] || fail "restart-client in $player: exit $status: $(cat "$work/out" "$work/err")"
  [ "$(banners)" -eq 2 ] || fail "restart-client in $player: $(cat "$REBUILD_JOURNAL")"
  first=$(sed -n 's/^firmware build 8 pid //p' "$REBUILD_JOURNAL" | head -n 1)
  ended "$first" || fail "restart-client in $player left the first firmware running"
  # The trace's restart signal changes once, and its times rise on one line from the first start.
  trace_check=$(awk '
    $1 == "$var" && $5 == "restart" { id = $4 }
    /^\$enddefinitions/ { body = 1; next }
    body && /^#/ { t = substr($0, 2) + 0; if (t < last) bad = 1; last = t; next }
    body && id != "" && $0 == "1" id { ++changes; at = last }
    END { print (id == "" ? "no restart signal" : bad ? "times fall" : changes " " (at > 0)) }
  ' "$work/$player.vcd")
  [ "$trace_check" = "1 1" ] || fail "the trace of restart-client in $player: $trace_check"
  step "restart-client in $player: the firmware keeps its pin across the reset"
done

# ---- a recording survives a killed front-end ------------------------------------------------

: >"$REBUILD_JOURNAL"
start_app --client "$fw" --record "$work/rec.yaml"
find_window
pick_menu_item "$wid" 100 60 2
sleep 0.5
window_geometry "$wid" || fail "the window is gone"
for column in 1 2 3; do
  click_client 1 $((360 + 16 * (column - 1) + 8)) $((64 * 1 + 24))
  sleep 0.3
done
mouse_off
wait_until "the third click" grep -q '^build 8 got 1:\$E0000000$' "$REBUILD_JOURNAL"
# The recording's progress is saved while the window runs; once it holds the third click, the
# kill can only test that what was saved stays.
wait_until "the recording to hold the third click" \
  grep -qsF "set-input: {port: 1, word: 0xE0000000}" "$work/rec.yaml"
kill -KILL "$app_pid"
wait_until "PRJ_VORLIK1 to die" ended "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=
[ -e "$work/rec.yaml" ] || fail "nothing recorded by a front-end killed after its clicks"
for word in 0x80000000 0xC0000000 0xE0000000; do
  grep -qF "set-input: {port: 1, word: $word}" "$work/rec.yaml" ||
    fail "the killed front-end's recording lacks $word: $(cat "$work/rec.yaml")"
done
[ -z "$(find "$work" -maxdepth 1 -name 'rec.yaml.*')" ] || fail "the recording left files beside it"
: >"$REBUILD_JOURNAL"
status=0
env -u DISPLAY "$run" "$work/rec.yaml" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 0 ] || fail "the killed front-end's recording did not replay: $(cat "$work/out" "$work/err")"
# The three clicks and the two delays between them; the time before the first is not played.
grep -qF '[rec] PASSED 5 steps' "$work/out" || fail "the replay did not play the clicks: $(cat "$work/out")"
# The file ends with the last click (the end checks come with a normal close): the firmware got
# the clicks before it, at least.
journal_has 'build 8 got 1:$C0000000' || fail "the replay did not send the clicks: $(cat "$REBUILD_JOURNAL")"
step "killed with SIGKILL while recording: the file replays every click in vorlik-run"

passed=1
step passed
