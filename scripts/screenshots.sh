#!/usr/bin/env bash
# Takes the documentation's screenshots of the three views of the window, from the real program
# with the stand-in client (which blinks the LED and mirrors inputs), on a virtual X server:
#   docs/screenshots/view-board.png  the board picture only, as the program starts
#   docs/screenshots/view-log.png    the picture and the log
#   docs/screenshots/view-all.png    everything, with a few INPUT boxes clicked
#   docs/screenshots/log-colours.png the picture and the log of a firmware that prints ESP-IDF's
#                                    coloured lines
#   docs/screenshots/log-window.png  its log window (--log-window), a word found in it
#   docs/screenshots/trace-gtkwave.png the stand-in's blink as GTKWave shows vorlik-run's --trace
# Usage: scripts/screenshots.sh [BUILD_FOLDER]   (default: build)
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib/x11.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/x11.sh"
cd "$(dirname "$0")/.."
build=${1:-build}
out=docs/screenshots

bash scripts/setup.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
# x_close asks the window to close as a window manager would, so the program ends normally.
cmake --build "$build" --target PRJ_VORLIK1 vorlik-run brennix x_close scripted_client
# The declared programs (cmake/ExternalTools.cmake), as the configure found them.
PATH="$(realpath "$build")/tools/bin:$PATH"
export PATH
app="$build/bin/PRJ_VORLIK1"
x_close="$build/tests/e2e/x_close"
mkdir -p "$out"

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlik-screenshots.XXXXXX")
xvfb_pid=
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  stop_xvfb
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "screenshots: $*" >&2
  exit 1
}

# Wide enough that the window, centred while small, still fits when it grows to the right.
private_xvfb "$work" 1920 1080

mkdir -m 700 "$work/runtime"
env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" "$app" >"$work/app.log" 2>&1 &
app_pid=$!
wid=$(find_windows '^Merovin HV-DLT-VORLIK') ||
  fail "the window did not appear"

size_is() {
  window_geometry "$wid"
  [ "$win_w" -eq "$1" ] && [ "$win_h" -eq "$2" ]
}

grab() { grab_window "$work/window.rgb"; }
# The checks read the last grab at the window's current width, which a grab is always taken at.
pixels() { rgb_pixels "$work/window.rgb" "$win_w" "$@"; }
# The LED blinks: a screenshot is kept when it caught the LED lit.
led_lit_in_grab() { [ "$(pixels 262 17 6 5 | grep -cx ' 80 ff 00')" -eq 30 ]; }

grab_with_led_lit() { grab && led_lit_in_grab; }
save() {
  mouse_off
  wait_until "the LED to be lit" grab_with_led_lit
  # No time stamps in the file, so a picture that looks the same stays the same file.
  convert -size "${win_w}x$win_h" -depth 8 "rgb:$work/window.rgb" -strip "$out/$1"
  echo "screenshots: $out/$1 (${win_w}x$win_h)"
}

# Chooses item 1 (ログ表示) or 2 (FGPIOステータス) and waits for the size it gives.
choose() {
  pick_menu_item "$wid" 100 60 "$1"
  wait_until "a client area of $2x$3" size_is "$2" "$3"
}

# An OUTPUT box shows the client's answer once it looks unlike a box the client never set.
box_pixels() { pixels $((296 + 16 * $3 + 48)) $((64 * $1 + $2)) 16 17; }
output_set() {
  grab
  [ "$(box_pixels "$1" 40 "$2")" != "$(box_pixels 3 40 2)" ]
}
click_input() {
  click_client 1 $((296 + 16 * $2 + 56)) $((64 * $1 + 24))
  mouse_off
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
wait_until "PRJ_VORLIK1 to exit" ended "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "PRJ_VORLIK1 exited with code $status"

# ---- a firmware with colours, and the log window ---------------------------------------------

hex() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n'; }
esc=$'\e'
colour_lines="${esc}[0;32mI (312) boot: ESP-IDF v5.3 2nd stage bootloader${esc}[0m
${esc}[0;32mI (318) cpu_start: Pro cpu up.${esc}[0m
${esc}[0;33mW (402) wifi: connection lost, retrying${esc}[0m
${esc}[0;31mE (455) sensor: read failed: timeout${esc}[0m
${esc}[0;32mI (501) app: sensor back${esc}[0m
[00:00:01.204,000] <wrn> ble: advertising restarted
[00:00:01.230,000] <inf> main: ${esc}[1mready${esc}[0m 🚀
"
script="write $(hex "${colour_lines//$'\n'/$'\r\n'}")
sleep-forever
"
env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" VORLIK_SCRIPT="$script" "$app" \
  --client "$build/bin/scripted_client" --log-window >"$work/app.log" 2>&1 &
app_pid=$!
wid=$(find_windows '^Merovin HV-DLT-VORLIK') || fail "the window did not appear"
log_wid=$(find_windows '^ログ') || fail "the log window did not appear"
wait_until "the start-up size" size_is 282 223
choose 1 282 327
mouse_off
sleep 0.5
grab
convert -size "${win_w}x$win_h" -depth 8 "rgb:$work/window.rgb" -strip "$out/log-colours.png"
echo "screenshots: $out/log-colours.png (${win_w}x$win_h)"

xdotool windowactivate --sync "$log_wid" 2>/dev/null || xdotool windowfocus --sync "$log_wid"
xdotool key --window "$log_wid" ctrl+f
xdotool type --window "$log_wid" --delay 20 'sensor'
sleep 0.5
window_geometry "$log_wid"
grab
convert -size "${win_w}x$win_h" -depth 8 "rgb:$work/window.rgb" -strip "$out/log-window.png"
echo "screenshots: $out/log-window.png (${win_w}x$win_h)"

"$x_close" "$wid"
wait_until "PRJ_VORLIK1 to exit" ended "$app_pid"
app_pid=

# ---- the stand-in's blink in GTKWave ----------------------------------------------------------

# In simulated time the trace, and so the picture, is the same every run: the LED goes out at
# exactly 0.5 s, when port 1's bit 18 goes high.
bin=$(realpath "$build/bin")
examples=$(realpath examples)
(cd "$work" && "$bin/vorlik-run" --virtual-time --client "$bin/Brennix.exe" --trace blink.vcd \
  "$examples/blink.yaml" >vorlik-run.log 2>&1) ||
  fail "vorlik-run blink.yaml failed: $(cat "$work/vorlik-run.log")"
# A save file picks the LED and port 1's words, zooms to the whole second and marks 0.5 s.
cat >"$work/blink.gtkw" <<'GTKW'
[size] 1000 300
[pos] 40 40
[sst_expanded] 0
[signals_width] 260
[sst_width] 1
*-28.400000 500000000
[treeopen] VORLIK.
@28
VORLIK.led
@22
VORLIK.FGPIO1.FGPIO1_output[31:0]
@28
VORLIK.FGPIO1.FGPIO1_output[18]
@22
VORLIK.FGPIO1.FGPIO1_input[31:0]
GTKW
# From the trace's folder, so that the title names the file and not a temporary folder.
(cd "$work" && exec env XDG_RUNTIME_DIR="$work/runtime" gtkwave -a blink.gtkw blink.vcd >gtkwave.log 2>&1) &
app_pid=$!
find_windows '^GTKWave' >/dev/null || fail "GTKWave's window did not appear"
# GTKWave maps a first window and replaces it once the file is loaded: wait for the one that stays.
sleep 3
wid=$(find_windows '^GTKWave') || fail "GTKWave's window went away"
window_geometry "$wid"
grab
convert -size "${win_w}x$win_h" -depth 8 "rgb:$work/window.rgb" -strip "$out/trace-gtkwave.png"
echo "screenshots: $out/trace-gtkwave.png (${win_w}x$win_h)"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=
