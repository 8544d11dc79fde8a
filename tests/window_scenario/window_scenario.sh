#!/usr/bin/env bash
# Scenarios in the real window: PRJ_VORLIK1 --scenario on a real X server (Xvfb, no window
# manager) plays the examples; take-screenshot pictures from the window and from vorlik-run's
# offscreen window compare with the same reference; a session clicked through with the mouse
# (xdotool) and recorded with --record replays green in vorlik-run; and the faults of the command
# line end the program before any window opens.
#
# Usage: window_scenario.sh PRJ_VORLIK1 VORLIK_RUN SCRIPTED_CLIENT X_CLOSE EXAMPLES_DIR
# Needs Xvfb (xvfb), xdotool, xwininfo (x11-utils), convert and compare (imagemagick).
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../../scripts/lib/x11.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/x11.sh"

if [ $# -ne 5 ]; then
  echo "usage: $0 PRJ_VORLIK1 VORLIK_RUN SCRIPTED_CLIENT X_CLOSE EXAMPLES_DIR" >&2
  exit 2
fi
app=$1
run=$2
client=$3
x_close=$4
examples=$5

# Wide enough that the window, centred while small, still fits when it grows to the right.
screen_width=1920
screen_height=1080
deadline_seconds=30
# The window's layout in client coordinates (as the end-to-end test has it).
column1_left=360 input_top=16
led_left=262 led_top=17

need_tools window_scenario Xvfb xdotool xwininfo convert identify od

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlik-window-scenario.XXXXXX")
xvfb_pid=
app_pid=
passed=0
cleanup() {
  if [ -n "$app_pid" ]; then kill -KILL "$app_pid" 2>/dev/null || true; fi
  stop_xvfb
  if [ "$passed" -eq 1 ]; then rm -rf "$work"; else echo "window_scenario: files kept in $work" >&2; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

step() { echo "window_scenario: $*"; }
fail() {
  echo "window_scenario: FAIL: $*" >&2
  exit 1
}

hex() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n'; }

# Runs a command with its output in $work/out and $work/err and its exit code in $status.
capture() {
  status=0
  "$@" >"$work/out" 2>"$work/err" || status=$?
}
expect_status() {
  [ "$status" -eq "$1" ] ||
    fail "$2: exit $status, not $1; stdout: $(cat "$work/out"); stderr: $(cat "$work/err")"
}
expect_in() { # FILE TEXT WHAT
  grep -qF -- "$2" "$1" || fail "$3: no [$2] in: $(cat "$1")"
}

mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
cp "$client" "$work/client"

# A client that reports five words (all zero: the LED lit) and then answers each port line with
# the same word, so what the board shows depends on the inputs alone.
words=$'0:$00000000\r\n1:$00000000\r\n2:$00000000\r\n3:$00000000\r\n4:$00000000\r\n'
mirror_script="write $(hex "$words")
echo - 1
"

# ---- faults that end the program before any window: no display at all is needed ----------

# Without a display the application object could not be made: these must end before it.
no_display() { env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$@"; }

printf 'name: broken\nversion: 1\nsteps:\n  - wait-led: {state: maybe}\n' >"$work/broken.yaml"
capture no_display "$app" --scenario "$work/broken.yaml"
expect_status 2 "a scenario that does not load"
expect_in "$work/err" "$work/broken.yaml:4:23: " "the loader's place of the fault"
step "a scenario that does not load: exit 2 with file:line:column, no window"

capture no_display "$app" --scenario "$work/missing.yaml"
expect_status 2 "a scenario file that is not there"
expect_in "$work/err" "missing.yaml" "the missing file named"
step "a missing scenario: exit 2"

for case in "$work/no-such-folder/rec.yaml|cannot record to $work/no-such-folder/rec.yaml" \
  "$work|--record $work cannot be written: it is a folder"; do
  target=${case%%|*}
  capture no_display "$app" --record "$target"
  expect_status 2 "--record $target"
  expect_in "$work/err" "${case#*|}" "why --record $target cannot be written"
  [ ! -e "$work/no-such-folder" ] || fail "the probe of $target left something behind"
done
mkdir "$work/read-only"
chmod 500 "$work/read-only"
if [ ! -w "$work/read-only" ]; then # root writes anywhere
  capture no_display "$app" --record "$work/read-only/rec.yaml"
  expect_status 2 "--record into a read-only folder"
fi
step "--record to a path that cannot be written: exit 2 before the window opens"

capture no_display "$app" --scenario "$examples/echo.yaml" --record "$work/rec.yaml"
expect_status 2 "--scenario with --record"
expect_in "$work/err" "--scenario and --record cannot be used together" "the refusal"
[ ! -e "$work/rec.yaml" ] || fail "the refused command line wrote $work/rec.yaml"
step "--scenario and --record together: refused"

# ---- the X server ----------------------------------------------------------------------------

private_xvfb "$work" "$screen_width" "$screen_height"
export QT_QPA_PLATFORM=xcb
step "Xvfb on $DISPLAY"

# Starts the program in the background with the given arguments; its output goes to $work/app.*.
start_app() {
  "$app" "$@" >"$work/app.out" 2>"$work/app.err" &
  app_pid=$!
}
# Waits for the program to end and sets $status.
wait_app() {
  wait_until "PRJ_VORLIK1 to exit" ended "$app_pid"
  status=0
  wait "$app_pid" || status=$?
  app_pid=
  cp "$work/app.out" "$work/out"
  cp "$work/app.err" "$work/err"
}
find_window() {
  wid=$(find_windows '^Merovin HV-DLT-VORLIK' | head -n 1) || fail "no window appeared"
  window_geometry "$wid" || fail "the window is gone"
}

# ---- the examples, in the window -------------------------------------------------------------

for example in echo blink goodbye; do
  start_app --scenario "$examples/$example.yaml"
  wait_app
  expect_status 0 "the $example example in the window"
  expect_in "$work/out" "[$example] PASSED" "the $example example's result"
  step "the $example example passed in the window"
done

# A failing scenario ends with the runner's code for a failed step.
cat >"$work/fails.yaml" <<'EOF'
name: fails
version: 1
steps:
  - wait-output: {port: 4, word: 0}
  - expect-output: {port: 4, word: 1}
EOF
VORLIK_SCRIPT=$mirror_script capture "$app" --client "$work/client" --scenario "$work/fails.yaml"
expect_status 1 "a failing step in the window"
expect_in "$work/out" "[fails] FAILED fails: step 2" "the failing step"
step "a failing step: exit 1"

# Closing the window before the end: exit 1 and a line that says so.
printf 'name: long\nversion: 1\nsteps:\n  - delay: 60s\n' >"$work/long.yaml"
start_app --scenario "$work/long.yaml"
find_window
"$x_close" "$wid" || fail "x_close could not send the close request"
wait_app
expect_status 1 "a window closed while its scenario runs"
expect_in "$work/err" "long: the window was closed before the scenario ended (0 of 1 steps done)" \
  "the line about the early close"
step "closed before the end: exit 1 with a line saying so"

# ---- screenshots: the window and vorlik-run's offscreen window, one reference --------------

shot_scenario() { # FILE SAVE-TO [COMPARE-WITH] [SET-PORT1-WORD]
  {
    printf 'name: %s\nversion: 1\nsteps:\n  - wait-output: {port: 4, word: 0}\n' "$(basename "$1" .yaml)"
    if [ -n "${4:-}" ]; then
      printf '  - set-input: {port: 1, word: %s}\n  - wait-output: {port: 1, word: %s}\n' "$4" "$4"
    fi
    printf '  - take-screenshot: {save-to: %s%s}\n' "$2" "${3:+, compare-with: $3, tolerance: 0}"
  } >"$1"
}
export VORLIK_SCRIPT=$mirror_script

shot_scenario "$work/make-ref.yaml" shots/ref.png
capture "$app" --client "$work/client" --scenario "$work/make-ref.yaml"
expect_status 0 "the reference screenshot in the window"
[ "$(identify -format '%wx%h' "$work/shots/ref.png")" = 282x223 ] ||
  fail "the window's screenshot is $(identify -format '%wx%h' "$work/shots/ref.png"), not 282x223"
step "the window's screenshot: shots/ref.png, 282x223"

shot_scenario "$work/same.yaml" shots/same.png shots/ref.png
capture "$app" --client "$work/client" --scenario "$work/same.yaml"
expect_status 0 "the window's second screenshot against the reference"
capture env -u DISPLAY "$run" --client "$work/client" "$work/same.yaml"
expect_status 0 "vorlik-run's offscreen screenshot against the window's reference"
[ ! -e "$work/shots/same.diff.png" ] || fail "a matching screenshot left a difference picture"
step "the same picture in the window and offscreen, tolerance 0"

# The LED put out by the client's word: the screenshot shows it at once, not a frame later, and
# differs from the reference in the LED's 30 pixels exactly.
shot_scenario "$work/dark.yaml" shots/dark.png shots/ref.png 0x00040000
for where in window offscreen; do
  rm -f "$work/shots/dark.diff.png"
  if [ "$where" = window ]; then
    capture "$app" --client "$work/client" --scenario "$work/dark.yaml"
  else
    capture env -u DISPLAY "$run" --client "$work/client" "$work/dark.yaml"
  fi
  expect_status 1 "a deliberate difference ($where)"
  expect_in "$work/out" "differs from the reference $work/shots/ref.png in 30 of 62886 pixels" \
    "the difference ($where)"
  [ -s "$work/shots/dark.diff.png" ] || fail "no difference picture ($where)"
  red=$(convert "$work/shots/dark.diff.png" -depth 8 txt:- | grep -c '#FF0000' || true)
  [ "$red" -eq 30 ] || fail "the difference picture marks $red pixels, not 30 ($where)"
  led=$(convert "$work/shots/dark.diff.png" -crop "6x5+$led_left+$led_top" -depth 8 txt:- |
    grep -c '#FF0000' || true)
  [ "$led" -eq 30 ] || fail "the difference picture marks $led of the LED's pixels ($where)"
  step "a deliberate difference fails ($where), the LED red in the difference picture"
done

convert "$work/shots/ref.png" -crop 100x80+0+0 +repage "$work/shots/small.png"
shot_scenario "$work/small.yaml" shots/other.png shots/small.png
for where in window offscreen; do
  if [ "$where" = window ]; then
    capture "$app" --client "$work/client" --scenario "$work/small.yaml"
  else
    capture env -u DISPLAY "$run" --client "$work/client" "$work/small.yaml"
  fi
  expect_status 1 "a reference of another size ($where)"
  expect_in "$work/out" "the screenshot $work/shots/other.png is 282x223 pixels but the reference $work/shots/small.png is 100x80 pixels" \
    "the sizes named ($where)"
  step "a reference of another size fails with both sizes named ($where)"
done
unset VORLIK_SCRIPT

# ---- a session clicked with the mouse, recorded, replayed in vorlik-run ----------------------

# Clicks the INPUT box of port P, column C (column 1 is bit 31).
click_input() {
  click_client 1 $((column1_left + 16 * ($2 - 1) + 8)) $((64 * $1 + input_top + 8))
  mouse_off
}
received_has() { [ -e "$work/received.bin" ] && [ "$(grep -c $'\r$' "$work/received.bin")" -ge "$1" ]; }
# The menu's port panels make the window 884 wide.
panels_open() { window_geometry "$wid" && [ "$win_w" -eq 884 ]; }

record_script="write $(hex "$words")
echo $(hex "$work/received.bin") 1
"
mkdir -p "$work/session"
# The client given relative to the current folder, the recording made in a folder below it.
(cd "$work" && VORLIK_SCRIPT=$record_script exec "$app" --client ./client \
  --record session/rec.yaml) >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
find_window
pick_menu_item "$wid" 100 60 2
wait_until "the port panels to open" panels_open
clicks=0
for click in "2 1" "2 32" "1 14" "3 5" "2 1"; do
  # shellcheck disable=SC2086 # two numbers
  click_input $click
  clicks=$((clicks + 1))
  wait_until "the client to receive click $clicks" received_has "$clicks"
  sleep 0.2
done
sleep 0.3
"$x_close" "$wid" || fail "x_close could not send the close request"
wait_app
expect_status 0 "the recorded session"
rec=$work/session/rec.yaml
[ -s "$rec" ] || fail "no recording was written"
# Port 2 got bit 31, then bit 0, then bit 31 off again; port 1 bit 18 (LED off); port 3 bit 27.
for line in "set-input: {port: 2, word: 0x80000000}" "set-input: {port: 2, word: 0x80000001}" \
  "set-input: {port: 1, word: 0x00040000}" "set-input: {port: 3, word: 0x08000000}" \
  "set-input: {port: 2, word: 0x00000001}" "expect-output: {port: 2, word: 0x00000001}" \
  "expect-output: {port: 1, word: 0x00040000}" "expect-led: on"; do
  expect_in "$rec" "$line" "the recording"
done
# The client as given, relative to the recording's folder, where a scenario's client is read from.
expect_in "$rec" 'client: "../client"' "the recording's client"
[ "$(grep -c 'set-input' "$rec")" -eq 5 ] || fail "the recording holds $(grep -c set-input "$rec") clicks, not 5"
# Its time starts at the first click; the four after it keep their delays.
[ "$(sed -n '/^steps:$/{n;p;q}' "$rec")" = "  - set-input: {port: 2, word: 0x80000000}" ] ||
  fail "the recording does not start with the first click: $(cat "$rec")"
[ "$(grep -c '  - delay: ' "$rec")" -eq 4 ] || fail "the recording lost the delays: $(cat "$rec")"
ls "$work/session" | grep -vx rec.yaml >/dev/null && fail "the recording left other files: $(ls "$work/session")"
step "five clicks recorded with their delays, the last words and the LED"
sed 's/^/  | /' "$rec"

rm -f "$work/received.bin"
# From any folder: the recording finds its client from its own.
VORLIK_SCRIPT=$record_script capture env -C / -u DISPLAY "$run" "$rec"
expect_status 0 "the recording replayed in vorlik-run"
[ "$(grep -c $'\r$' "$work/received.bin")" -eq 5 ] || fail "the replay sent $(od -c "$work/received.bin")"
step "the recording replays green in vorlik-run"

# A different client fails the replay: the recording checks what the first one answered.
silent_script="write $(hex "$words")
echo - 0
"
VORLIK_SCRIPT=$silent_script capture env -u DISPLAY "$run" "$rec"
expect_status 1 "the recording against a client that does not answer"
step "against a client that does not answer, the replay fails"

# A client that crashes at the second click: the recording holds everything up to then.
# The marker comes once the window has read the answer to the first click.
crash_script="write $(hex "$words")
wait-for-input
write $(hex $'3:$00000010\r\n')
wait-until-read
touch-file $(hex "$work/answered")
wait-for-input
crash 11
"
VORLIK_SCRIPT=$crash_script start_app --client "$work/client" --record "$work/crash.yaml"
find_window
pick_menu_item "$wid" 100 60 2
wait_until "the port panels to open" panels_open
click_input 0 32
wait_until "the window to take the client's answer" test -e "$work/answered"
click_input 0 31
# The window says the client's end on standard error as it sees it.
crashed() { grep -qs 'killed by signal 11' "$work/app.err"; }
wait_until "the window to see the client crash" crashed
click_input 0 30
sleep 0.3
"$x_close" "$wid" || fail "x_close could not send the close request"
wait_app
expect_status 0 "the session whose client crashed"
for line in "set-input: {port: 0, word: 0x00000001}" "set-input: {port: 0, word: 0x00000003}" \
  "expect-output: {port: 3, word: 0x00000010}" "expect-exit: {signal: 11}" \
  "1 click(s) after the client had ended"; do
  expect_in "$work/crash.yaml" "$line" "the recording of a crashed client"
done
VORLIK_SCRIPT=$crash_script capture env -u DISPLAY "$run" "$work/crash.yaml"
expect_status 0 "the crashed client's recording replayed"
step "a client that crashes while recording: the recording holds it all and replays green"

passed=1
step passed
