#!/usr/bin/env bash
# First show under a real window manager (openbox) in Xvfb, and without one: the window's outer
# size, 290 x 250 frame included, is centred on the desktop. A window manager puts the frame's
# corner where the program asks, so the frame's corner is where the check looks.
#
# Usage: wm.sh PRJ_VORLIK1 SCRIPTED_CLIENT
# Needs Xvfb (xvfb), openbox, xdotool, xprop and xwininfo (x11-utils).
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../../scripts/lib/x11.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/x11.sh"

if [ $# -ne 2 ]; then
  echo "usage: $0 PRJ_VORLIK1 SCRIPTED_CLIENT" >&2
  exit 2
fi
app_binary=$1
client_binary=$2
# Every wait polls for a condition; this only bounds it on a loaded machine.
deadline_seconds=60
outer_width=290
outer_height=250

need_tools wm Xvfb openbox xdotool xprop xwininfo

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlik-wm.XXXXXX")
xvfb_pid=
wm_pid=
app_pid=
failed=0

stop_all() {
  local pid
  for pid in $app_pid $wm_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  app_pid= wm_pid=
  stop_xvfb
  xvfb_pid=
}
trap 'stop_all; rm -rf "$work"' EXIT

fail() {
  echo "wm: $case_name: $*" >&2
  exit 1
}

# The window manager has taken the screen once it names its check window on the root.
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep 'window id' >/dev/null; }

# _NET_FRAME_EXTENTS: left, right, top, bottom; the window manager sets it when it frames us.
frame_extents() {
  local text
  text=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null) || return 1
  [[ $text == *=* ]] || return 1
  read -r frame_left frame_right frame_top frame_bottom <<<"$(sed 's/.*= *//; s/,/ /g' <<<"$text")"
  seen="frame extents $frame_left $frame_right $frame_top $frame_bottom"
}

# The window's place once the window manager has framed and placed it: until then the client
# window may still sit at the frame's corner, with no frame around it.
placed() {
  window_geometry "$wid" || return 1
  seen="client window at $win_x,$win_y"
  if [ "$wm" = none ]; then
    frame_left=0 frame_top=0
    return 0
  fi
  frame_extents "$wid" && ((frame_top > 0)) && ((win_y >= frame_top))
}

run_case() {
  wm=$1 screen_width=$2 screen_height=$3
  case_name="$wm, ${screen_width}x$screen_height"
  mkdir -p "$work/$wm-$screen_width"
  local dir=$work/$wm-$screen_width
  private_xvfb "$dir" "$screen_width" "$screen_height"
  if [ "$wm" = openbox ]; then
    openbox --sm-disable >"$dir/openbox.log" 2>&1 &
    wm_pid=$!
    wait_until "openbox to manage the screen" wm_running
  fi
  mkdir -m 700 "$dir/runtime"
  XDG_RUNTIME_DIR=$dir/runtime QT_QPA_PLATFORM=xcb VORLIK_SCRIPT=sleep-forever \
    "$app_binary" --client "$client_binary" >"$dir/app.out" 2>"$dir/app.err" &
  app_pid=$!
  wid=$(find_windows '^Merovin HV-DLT-VORLIK') || fail "the window did not appear"
  wid=${wid%%$'\n'*}
  wait_until "the window to be placed" placed
  local frame_x=$((win_x - frame_left)) frame_y=$((win_y - frame_top))
  local want_x=$(((screen_width - outer_width) / 2)) want_y=$(((screen_height - outer_height) / 2))
  if [ "$frame_x,$frame_y" != "$want_x,$want_y" ]; then
    fail "the frame's corner is at $frame_x,$frame_y (client ${win_w}x$win_h at $win_x,$win_y," \
      "frame $frame_left $frame_top), not at $want_x,$want_y"
  fi
  echo "wm: $case_name: frame corner at $frame_x,$frame_y (client ${win_w}x$win_h at" \
    "$win_x,$win_y)"
  stop_all
}

run_case openbox 1920 1080
run_case openbox 1366 768
run_case none 1920 1080
run_case none 1280 1024
echo "wm: passed"
