#!/usr/bin/env bash
# Takes the documentation's screenshots of the three views of the window, from the real program
# with the stand-in client (which blinks the LED and mirrors inputs), on a virtual X server:
#   docs/screenshots/view-board.png  the board picture only, as the program starts
#   docs/screenshots/view-log.png    the picture and the log
#   docs/screenshots/view-all.png    everything, with a few INPUT boxes clicked
# Usage: scripts/screenshots.sh [BUILD_FOLDER]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=docs/screenshots

bash scripts/setup.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
# x_close asks the window to close as a window manager would, so the program ends normally.
cmake --build "$build" --target PRJ_VORLIK1 brennix x_close
app="$build/bin/PRJ_VORLIK1"
x_close="$build/tests/e2e/x_close"
mkdir -p "$out"

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlik-screenshots.XXXXXX")
xvfb_pid=
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "screenshots: $*" >&2
  exit 1
}

# Polls until the command succeeds, for at most 30 seconds.
wait_until() {
  local what=$1 deadline=$((SECONDS + 30))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || fail "gave up waiting for $what"
    sleep 0.1
  done
}

exec {display_fd}>"$work/display"
# Wide enough that the window, centred while small, still fits when it grows to the right.
Xvfb -displayfd "$display_fd" -screen 0 1920x1080x24 -nolisten tcp -noreset -dpi 96 \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec {display_fd}>&-
wait_until "Xvfb to start" grep -qx '[0-9][0-9]*' "$work/display"
DISPLAY=":$(cat "$work/display")"
export DISPLAY
unset WAYLAND_DISPLAY

mkdir -m 700 "$work/runtime"
env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" "$app" >"$work/app.log" 2>&1 &
app_pid=$!
wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Merovin HV-DLT-VORLIK') ||
  fail "the window did not appear"

read_geometry() {
  local info
  info=$(xwininfo -id "$wid")
  win_x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
  win_y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
  win_w=$(sed -n 's/^ *Width: *//p' <<<"$info")
  win_h=$(sed -n 's/^ *Height: *//p' <<<"$info")
}
size_is() {
  read_geometry
  [ "$win_w" -eq "$1" ] && [ "$win_h" -eq "$2" ]
}

# The window's pixels, as raw RGB, for the checks below.
grab() {
  import -window root -crop "${win_w}x${win_h}+${win_x}+${win_y}" +repage -depth 8 \
    "rgb:$work/window.rgb"
}
# The pixels of a rectangle of the last grab, one " rr gg bb" a line.
pixels() {
  od -An -tx1 -v -w3 -j $((3 * $2 * win_w)) -N $((3 * $4 * win_w)) "$work/window.rgb" |
    awk -v width="$win_w" -v left="$1" -v right=$(($1 + $3)) \
      '{ x = (NR - 1) % width } x >= left && x < right'
}
# The LED blinks: a screenshot is kept when it caught the LED lit.
led_lit_in_grab() { [ "$(pixels 262 17 6 5 | grep -cx ' 80 ff 00')" -eq 30 ]; }

grab_with_led_lit() { grab && led_lit_in_grab; }
save() {
  # Off the window, so no hover look or tooltip is in the picture.
  xdotool mousemove 0 0
  wait_until "the LED to be lit" grab_with_led_lit
  # No time stamps in the file, so a picture that looks the same stays the same file.
  convert -size "${win_w}x$win_h" -depth 8 "rgb:$work/window.rgb" -strip "$out/$1"
  echo "screenshots: $out/$1 (${win_w}x$win_h)"
}

# The context menu opens with its corner at the click; it holds two items in equal rows.
find_menu() {
  local id info
  for id in $(xdotool search --onlyvisible --classname '^PRJ_VORLIK1$' 2>/dev/null); do
    [ "$id" != "$wid" ] || continue
    info=$(xwininfo -id "$id" 2>/dev/null) || continue
    [[ $info == *"Override Redirect State: yes"* ]] || continue
    [ "$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")" = "$1" ] || continue
    [ "$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")" = "$2" ] || continue
    menu_w=$(sed -n 's/^ *Width: *//p' <<<"$info")
    menu_h=$(sed -n 's/^ *Height: *//p' <<<"$info")
    return 0
  done
  return 1
}
# Chooses item 1 (ログ表示) or 2 (FGPIOステータス) and waits for the size it gives.
choose() {
  local x=$((win_x + 100)) y=$((win_y + 60))
  xdotool mousemove "$x" "$y" click 3
  wait_until "the context menu" find_menu "$x" "$y"
  xdotool mousemove $((x + menu_w / 2)) $((y + menu_h * (2 * $1 - 1) / 4)) click 1
  wait_until "a client area of $2x$3" size_is "$2" "$3"
}

# An OUTPUT box shows the client's answer once it looks unlike a box the client never set.
box_pixels() { pixels $((296 + 16 * $3 + 48)) $((64 * $1 + $2)) 16 17; }
output_set() {
  grab
  [ "$(box_pixels "$1" 40 "$2")" != "$(box_pixels 3 40 2)" ]
}
click_input() {
  xdotool mousemove $((win_x + 296 + 16 * $2 + 56)) $((win_y + 64 * $1 + 24)) click 1
  xdotool mousemove 0 0
  wait_until "port $1 column $2 to come back on its OUTPUT row" output_set "$1" "$2"
}

wait_until "the start-up size" size_is 282 223
save view-board.png

choose 1 282 327
save view-log.png

choose 2 884 327
for column in 1 32; do click_input 0 "$column"; done
for column in 5 6 7 8; do click_input 2 "$column"; done
for column in 16 17; do click_input 4 "$column"; done
save view-all.png

"$x_close" "$wid"
app_ended() {
  local stat
  stat=$(cat "/proc/$app_pid/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}
wait_until "PRJ_VORLIK1 to exit" app_ended
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "PRJ_VORLIK1 exited with code $status"
