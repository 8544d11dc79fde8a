#!/usr/bin/env bash
# The real program in Xvfb at device pixel ratios 1 and 2: the board picture on screen is the
# drawing made for that ratio, pixel for pixel, and the lit LED over it is a block of
# (128,255,0) of the LED's design size times the ratio.
#
# Usage: hidpi.sh PRJ_VORLIK1 SCRIPTED_CLIENT RESOURCES_FOLDER
# Needs Xvfb (xvfb), xdotool, xwininfo (x11-utils), import and convert (imagemagick), od, cmp.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../../scripts/lib/x11.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/x11.sh"

if [ $# -ne 3 ]; then
  echo "usage: $0 PRJ_VORLIK1 SCRIPTED_CLIENT RESOURCES_FOLDER" >&2
  exit 2
fi
app_binary=$1
client_binary=$2
resources=$3
deadline_seconds=60

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlik-hidpi.XXXXXX")
xvfb_pid=
app_pid=
trap 'kill "$app_pid" 2>/dev/null || true; stop_xvfb; rm -rf "$work"' EXIT

fail() {
  echo "hidpi: ratio $ratio: $*" >&2
  [ -f "$work/screen.png" ] && cp "$work/screen.png" "${TMPDIR:-/tmp}/vorlik-hidpi-last.png" &&
    echo "hidpi: last screenshot: ${TMPDIR:-/tmp}/vorlik-hidpi-last.png" >&2
  exit 1
}

ratio=-
private_xvfb "$work" 1920 1080
mkdir -m 700 "$work/runtime"

# The picture's part in the window at first show (the client area, 282 x 223 design pixels),
# in device pixels, with the LED's spot.
check_ratio() {
  ratio=$1
  local picture=$2
  XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$ratio \
    VORLIK_SCRIPT=sleep-forever "$app_binary" --client "$client_binary" \
    >"$work/app.out" 2>"$work/app.err" &
  app_pid=$!
  local wid
  wid=$(find_windows '^Merovin HV-DLT-VORLIK') || fail "the window did not appear"
  wid=${wid%%$'\n'*}
  local width=$((282 * ratio)) height=$((223 * ratio))
  sized() {
    window_geometry "$wid" && seen="${win_w}x$win_h" && [ "$win_w" -eq "$width" ] &&
      [ "$win_h" -eq "$height" ]
  }
  wait_until "the window at ${width}x$height" sized
  local led_x=$((262 * ratio)) led_y=$((17 * ratio)) led_w=$((6 * ratio)) led_h=$((5 * ratio))
  local led="rectangle $led_x,$led_y $((led_x + led_w - 1)),$((led_y + led_h - 1))"
  convert "$resources/$picture" -crop "${width}x$height+0+0" +repage -fill black -draw "$led" \
    -depth 8 "rgb:$work/expected.rgb"
  # The window is drawn once it is mapped; compare until the screen shows it (or give up).
  shown() {
    grab_window "$work/screen.rgb" || return 1
    convert -size "${win_w}x$win_h" -depth 8 "rgb:$work/screen.rgb" "$work/screen.png"
    convert -size "${win_w}x$win_h" -depth 8 "rgb:$work/screen.rgb" -fill black -draw "$led" \
      -depth 8 "rgb:$work/masked.rgb"
    seen="$(cmp "$work/expected.rgb" "$work/masked.rgb" 2>&1 | head -1)"
    cmp -s "$work/expected.rgb" "$work/masked.rgb"
  }
  wait_until "the picture to be $picture pixel for pixel" shown
  local colours
  colours=$(rgb_pixels "$work/screen.rgb" "$win_w" "$led_x" "$led_y" "$led_w" "$led_h" | sort -u)
  [ "$(rgb_pixels "$work/screen.rgb" "$win_w" "$led_x" "$led_y" "$led_w" "$led_h" | wc -l)" \
    -eq $((led_w * led_h)) ] || fail "the LED's spot is not ${led_w}x$led_h"
  [ "$colours" = " 80 ff 00" ] || fail "the LED's ${led_w}x$led_h spot holds$(echo $colours)"
  # Just beside the spot the picture shows again.
  [ "$(rgb_pixels "$work/screen.rgb" "$win_w" $((led_x + led_w)) "$led_y" 1 "$led_h" | sort -u)" \
    != " 80 ff 00" ] || fail "the LED is wider than ${led_w}"
  echo "hidpi: ratio $ratio: ${width}x$height of $picture pixel for pixel, LED ${led_w}x$led_h"
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=
}

check_ratio 1 board.png
check_ratio 2 board@2x.png
echo "hidpi: passed"
