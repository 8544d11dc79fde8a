#!/usr/bin/env bash
# End to end: the real PRJ_VORLIK1 on a real X server (Xvfb, no window manager) with the scripted
# client as its Brennix.exe, driven with the mouse through xdotool as a person drives it, and
# checked by what the screen shows and by the exact bytes the client received.
#
# Usage: e2e.sh PRJ_VORLIK1 SCRIPTED_CLIENT X_CLOSE
# Needs Xvfb (xvfb), xdotool, xprop and xwininfo (x11-utils), import and convert (imagemagick).
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../../scripts/lib/x11.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/x11.sh"

if [ $# -ne 3 ]; then
  echo "usage: $0 PRJ_VORLIK1 SCRIPTED_CLIENT X_CLOSE" >&2
  exit 2
fi
app_binary=$1
client_binary=$2
x_close=$3

caption='Merovin HV-DLT-VORLIK エミュレータ'
# Wide enough that the window, centred while small, still fits when it grows to the right.
screen_width=1920
screen_height=1080
# Every wait polls for a condition; this only bounds it on a loaded machine.
deadline_seconds=30

# The window's layout in client coordinates.
led_left=262 led_top=17 led_width=6 led_height=5
input_top=16 output_top=40
column1_left=360  # group box left 296 + 16 * 1 + 48
# Right-clicks land on the board picture, which is in every view.
menu_click_x=100 menu_click_y=60

need_tools e2e Xvfb xdotool xprop xwininfo import convert od cmp awk

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlik-e2e.XXXXXX")
xvfb_pid=
app_pid=
passed=0

cleanup() {
  if [ "$passed" -ne 1 ]; then
    # On success the test has seen these end; on failure they may still run.
    local pid
    for pid in $app_pid $(cat "$work/client.pid" "$work/grandchild.pid" 2>/dev/null); do
      kill -KILL "$pid" 2>/dev/null || true
    done
  fi
  stop_xvfb
  if [ "$passed" -eq 1 ]; then
    rm -rf "$work"
  else
    echo "e2e: files kept in $work" >&2
  fi
}
trap cleanup EXIT
# A runner that gives up on the test signals it: the cleanup above must still run.
trap 'exit 1' INT TERM HUP

step() { echo "e2e: $*"; }

fail() {
  echo "e2e: FAIL: $*" >&2
  if [ -s "$work/window.rgb" ]; then
    convert -size "${shot_width}x$shot_height" -depth 8 "rgb:$work/window.rgb" \
      "$work/last-screenshot.png" 2>/dev/null &&
      echo "e2e: last screenshot of the window: $work/last-screenshot.png" >&2
  fi
  if [ -s "$work/app.log" ]; then
    echo "e2e: PRJ_VORLIK1 printed:" >&2
    sed 's/^/  | /' "$work/app.log" >&2
  fi
  exit 1
}

# Lowercase hex, the client script's encoding of byte strings and paths.
hex() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n'; }

# ---- the X server ----------------------------------------------------------------------------

private_xvfb "$work" "$screen_width" "$screen_height"
step "Xvfb on $DISPLAY"

# ---- the program and its client --------------------------------------------------------------

mkdir -p "$work/bin" "$work/elsewhere" "$work/on-path" "$work/runtime"
chmod 700 "$work/runtime"
cp "$app_binary" "$work/bin/PRJ_VORLIK1"
cp "$client_binary" "$work/bin/Brennix.exe"
# Decoys in the current folder and on PATH: the program must take the one beside itself.
for decoy in "$work/elsewhere/Brennix.exe" "$work/on-path/Brennix.exe"; do
  printf '#!/bin/sh\n: > "%s"\n' "$work/decoy-ran" >"$decoy"
  chmod +x "$decoy"
done

# The client greets, reports a word and writes a line in a script (Devanagari) that no font here
# can shape, which makes Qt note "OpenType support missing for ..." each time it lays such text
# out: the program keeps that off its terminal. Then it stores every byte it receives and answers
# each port line with the same word, so each click comes back as a port line that sets that port's
# OUTPUT row. Neither it nor its child ends by itself, so their end at closing is the program's
# doing.
greeting='hello from the client'
unshapable=$'\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87'
script="write-pid-file $(hex "$work/client.pid")
grandchild $(hex "$work/grandchild.pid") 600
write $(hex "$greeting"$'\r\n4:$00000003\r\n'"$unshapable"$'\r\n')
echo $(hex "$work/received.bin") 1
sleep-forever
"

(cd "$work/elsewhere" && exec env PATH="$work/on-path:$PATH" QT_QPA_PLATFORM=xcb \
  XDG_RUNTIME_DIR="$work/runtime" VORLIK_SCRIPT="$script" "$work/bin/PRJ_VORLIK1") \
  >"$work/app.log" 2>&1 &
app_pid=$!

client_started() {
  if [ -e "$work/decoy-ran" ]; then fail "a Brennix.exe that is not beside the program ran"; fi
  if ended "$app_pid"; then fail "PRJ_VORLIK1 exited at start"; fi
  [ -s "$work/client.pid" ] && [ -s "$work/grandchild.pid" ]
}
wait_until "the client to start" client_started
client_pid=$(cat "$work/client.pid")
grandchild_pid=$(cat "$work/grandchild.pid")
step "client $client_pid, its child $grandchild_pid"

# ---- the window ------------------------------------------------------------------------------

windows=$(find_windows '^Merovin HV-DLT-VORLIK') ||
  fail "no window named like the caption"
[ "$(wc -l <<<"$windows")" -eq 1 ] || fail "more than one window named like the caption: $windows"
wid=$windows

check_titles() {
  local want got
  want="WM_NAME = \"$caption\""$'\n'"_NET_WM_NAME = \"$caption\""
  got=$(LC_ALL=C.UTF-8 xprop -id "$wid" -notype WM_NAME _NET_WM_NAME)
  [ "$got" = "$want" ] || fail "the titles are [$got], not [$want]"
}

# A window that went away mid-test is a failure of its own, not something to wait out.
read_geometry() { window_geometry "$wid" || fail "the window is gone"; }

# The client area is W x H and a window manager is told it is fixed at that size.
size_is() {
  read_geometry
  seen="${win_w}x$win_h"
  [ "$win_w" -eq "$1" ] && [ "$win_h" -eq "$2" ] || return 1
  local hints
  hints=$(xprop -id "$wid" WM_NORMAL_HINTS)
  seen="${win_w}x$win_h, $hints"
  [[ $hints == *"minimum size: $1 by $2"* && $hints == *"maximum size: $1 by $2"* ]]
}

expect_size() {
  wait_until "a client area of $1x$2, fixed" size_is "$1" "$2"
  if [ "$win_x" -ne "$home_x" ] || [ "$win_y" -ne "$home_y" ]; then
    fail "the window moved from $home_x,$home_y to $win_x,$win_y"
  fi
  step "client area $1x$2"
}

check_titles
read_geometry
home_x=$win_x
home_y=$win_y
expect_size 282 223
# Centred: the outer size 290 x 250 (frame included) is centred on the screen; without a window
# manager there is no frame, and the client area's corner is the outer corner.
dx=$((2 * win_x + 290 - screen_width))
dy=$((2 * win_y + 250 - screen_height))
((dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1)) ||
  fail "the window at $win_x,$win_y (${win_w}x$win_h) is not centred on" \
    "${screen_width}x$screen_height as 290x250"

# ---- the screen ------------------------------------------------------------------------------

# Takes a screenshot of the window's place on the screen, as raw RGB: the checks read it with od.
shoot() {
  grab_window "$work/window.rgb" || fail "import could not take a screenshot"
  shot_width=$win_w
  shot_height=$win_h
  [ "$(stat -c %s "$work/window.rgb")" -eq $((3 * win_w * win_h)) ] ||
    fail "the screenshot is not ${win_w}x$win_h"
}

# The pixels of a client-area rectangle in the last screenshot, one " rr gg bb" a line, row by row.
pixels() { rgb_pixels "$work/window.rgb" "$shot_width" "$@"; }

led_is() {
  shoot
  local all lit
  all=$(pixels "$led_left" "$led_top" "$led_width" "$led_height")
  lit=$(grep -cx ' 80 ff 00' <<<"$all" || true)
  seen="$lit of the LED's pixels (128,255,0)"
  [ "$(wc -l <<<"$all")" -eq $((led_width * led_height)) ] || return 1
  case $1 in
    lit) [ "$lit" -eq $((led_width * led_height)) ] ;;
    dark) [ "$lit" -eq 0 ] ;;
  esac
}

# The 32 boxes of a row of port P at TOP, one line each, from column 1: the box's pixels.
row_boxes() {
  pixels "$column1_left" $((64 * $1 + $2)) 512 17 |
    awk '{ box = int(((NR - 1) % 512) / 16); s[box] = s[box] $1 $2 $3 }
         END { for (b = 0; b < 32; ++b) print s[b] }'
}

# A row as the screen shows it, from column 1: x a checked box, . an unchecked one, ? neither.
row_pattern() {
  local pattern='' box
  while read -r box; do
    if [ "$box" = "$ref_checked" ]; then
      pattern+=x
    elif [ "$box" = "$ref_unchecked" ]; then
      pattern+=.
    else
      pattern+='?'
    fi
  done < <(row_boxes "$1" "$2")
  printf '%s' "$pattern"
}

# The row a word should give: column c shows bit 32 - c.
pattern_of_word() {
  local word=$((16#$1)) pattern='' column
  for ((column = 1; column <= 32; ++column)); do
    if (((word >> (32 - column)) & 1)); then pattern+=x; else pattern+=.; fi
  done
  printf '%s' "$pattern"
}

# The OUTPUT rows of ports 0 to 4 show exactly these five words (hex).
outputs_are() {
  shoot
  local port words=("$@") shown='' want=''
  for port in 0 1 2 3 4; do
    shown+="$port:$(row_pattern "$port" "$output_top") "
    want+="$port:$(pattern_of_word "${words[port]}") "
  done
  seen=$shown
  [ "$shown" = "$want" ]
}

expect_outputs() {
  wait_until "OUTPUT rows $*" outputs_are "$@"
  step "OUTPUT rows show $*"
}

expect_led() {
  wait_until "the LED to be $1" led_is "$1"
  step "LED $1"
}

# The strip under the picture where the log sits: the log view has a frame and text, so it shows
# several colours; without it the strip is the bare window background of one colour.
log_strip_is() {
  shoot
  local colours
  colours=$(pixels 0 225 289 96 | sort -u | wc -l)
  seen="$colours colours"
  case $1 in
    shown) [ "$colours" -gt 1 ] ;;
    empty) [ "$colours" -eq 1 ] ;;
  esac
}

expect_log_strip() {
  wait_until "the log strip to be $1" log_strip_is "$1"
  step "log strip $1"
}

# The rows of text inside the log view's frame, one "top bottom left right" a line (client
# coordinates): bands of pixel rows that hold anything but the view's background, which is the
# colour most of the inside has. The frame alone gives none.
log_text_rows() {
  local left=3 top=227 width=283 height=92
  pixels "$left" "$top" "$width" "$height" |
    awk -v width="$width" -v left="$left" -v top="$top" '
      { colour[NR] = $0; ++count[$0] }
      END {
        for (c in count) if (count[c] > most) { most = count[c]; background = c }
        rows = NR / width
        for (y = 0; y < rows; ++y) {
          lo = -1; hi = -1
          for (x = 0; x < width; ++x)
            if (colour[y * width + x + 1] != background) { if (lo < 0) lo = x; hi = x }
          if (lo >= 0 && !inside) { start = y; from = lo; to = hi; inside = 1 }
          else if (lo >= 0) { if (lo < from) from = lo; if (hi > to) to = hi }
          if (inside && (lo < 0 || y == rows - 1)) {
            print top + start, top + (lo < 0 ? y - 1 : y), left + from, left + to
            inside = 0
          }
        }
      }'
}

# The client's three lines are on screen: three rows of text at the top of the log, the greeting
# (21 characters) wider than the word line (11), each starting at the left margin.
log_text_is_shown() {
  shoot
  local rows
  mapfile -t rows < <(log_text_rows)
  seen="${#rows[@]} rows of text: ${rows[*]}"
  [ "${#rows[@]}" -eq 3 ] || return 1
  local t1 b1 l1 r1 t2 b2 l2 r2
  read -r t1 b1 l1 r1 <<<"${rows[0]}"
  read -r t2 b2 l2 r2 <<<"${rows[1]}"
  ((t1 < 245 && r1 - l1 > r2 - l2 + 20 && l1 < 12 && l2 < 12))
}

# ---- the context menu ------------------------------------------------------------------------

menu_closed() {
  local info
  info=$(xwininfo -id "$menu_id" 2>/dev/null) || return 0
  [[ $info != *IsViewable* ]]
}

# Chooses item 1 (the log) or 2 (the port panels) from the context menu.
choose() {
  pick_menu_item "$wid" "$menu_click_x" "$menu_click_y" "$1"
  wait_until "the menu to close" menu_closed
}

# ---- the input boxes -------------------------------------------------------------------------

# Everything the client has received so far must be what the clicks sent, in order.
received_is_expected() {
  local got=0
  [ -e "$work/received.bin" ] && got=$(stat -c %s "$work/received.bin")
  if [ "$got" -gt 0 ] && ! cmp -s -n "$got" "$work/received.bin" "$work/expected.bin"; then
    fail "the client received $(od -An -c "$work/received.bin")," \
      "not $(od -An -c "$work/expected.bin")"
  fi
  cmp -s "$work/received.bin" "$work/expected.bin"
}

# Clicks the INPUT box of port P, column C, and waits for the client to receive exactly LINE.
click_input() {
  click_client 1 $((column1_left + 16 * ($2 - 1) + 8)) $((64 * $1 + input_top + 8))
  mouse_off
  printf '%s' "$3" >>"$work/expected.bin"
  wait_until "the client to receive $(printf '%q' "$3")" received_is_expected
  step "port $1 column $2 sent $(printf '%q' "$3")"
}

# ---- the run ---------------------------------------------------------------------------------

: >"$work/expected.bin"
expect_led lit

# The port item first: the panels come, and the log with them.
choose 2
expect_size 884 327
expect_log_strip shown
wait_until "the client's lines in the log" log_text_is_shown
step "the log shows the client's lines: $seen"

# The reference boxes: port 4 reports $00000003, so its columns 31 and 32 are checked and the rest
# are not, and the same states look the same everywhere.
reference_ready() {
  shoot
  local boxes
  mapfile -t boxes < <(row_boxes 4 "$output_top")
  ref_unchecked=${boxes[0]}
  ref_checked=${boxes[31]}
  [ "$ref_checked" != "$ref_unchecked" ] && [ "${boxes[30]}" = "$ref_checked" ]
}
wait_until "port 4's OUTPUT row to show the client's first word" reference_ready
expect_outputs 0 0 0 0 3
expect_led lit

click_input 0 1 $'0:$80000000\r\n'
expect_outputs 80000000 0 0 0 3
click_input 0 32 $'0:$80000001\r\n'
expect_outputs 80000001 0 0 0 3
expect_led lit

# Column 14 is bit 18, the LED's: the LED follows the last word any port reported.
click_input 2 14 $'2:$40000\r\n'
expect_outputs 80000001 0 40000 0 3
expect_led dark
click_input 2 14 $'2:$0\r\n'
expect_outputs 80000001 0 0 0 3
expect_led lit
click_input 3 14 $'3:$40000\r\n'
expect_led dark
click_input 4 1 $'4:$80000000\r\n'
expect_outputs 80000001 0 0 40000 80000000
expect_led lit

# The port item again hides the panels, and the log went with them.
choose 2
expect_size 282 223
choose 1
expect_size 282 327
expect_log_strip shown
choose 1
expect_size 282 223
# With the log off, the panels come over an empty strip; the rows kept their words meanwhile.
choose 2
expect_size 884 327
expect_log_strip empty
expect_outputs 80000001 0 0 40000 80000000
check_titles

# ---- the log window --------------------------------------------------------------------------

# Ctrl+L opens the log in a window of its own, titled exactly "ログ", as --log-window opens it
# (e2e_log_colours): one title however it is opened, and the main window's stays its caption.
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key --window "$wid" ctrl+l
log_wid=$(find_windows '^ログ') || fail "Ctrl+L opened no log window"
want_log="WM_NAME = \"ログ\""$'\n'"_NET_WM_NAME = \"ログ\""
got_log=$(LC_ALL=C.UTF-8 xprop -id "$log_wid" -notype WM_NAME _NET_WM_NAME)
[ "$got_log" = "$want_log" ] || fail "the log window's titles are [$got_log], not [$want_log]"
check_titles
step "Ctrl+L: the log window, titled ログ"

# ---- closing ---------------------------------------------------------------------------------

"$x_close" "$wid" || fail "x_close could not send the close request"
wait_until "PRJ_VORLIK1 to exit" ended "$app_pid"
app_status=0
wait "$app_pid" || app_status=$?
[ "$app_status" -eq 0 ] || fail "PRJ_VORLIK1 exited with code $app_status"
app_pid=
step "PRJ_VORLIK1 exited with code 0"
# The program waits for its client before it exits; the client's own child goes with its group.
ended "$client_pid" || fail "the client $client_pid outlived the program"
wait_until "the client's child $grandchild_pid to end" ended "$grandchild_pid"
step "the client and its child have ended"
# Nothing on the terminal: no note about fonts, none from Qt, and none from the program, whose
# client was stopped by the closing, not ended by itself.
[ ! -s "$work/app.log" ] || fail "PRJ_VORLIK1 printed on its terminal"
step "PRJ_VORLIK1 printed nothing"

passed=1
step passed
