# shellcheck shell=bash
# Helpers for driving PRJ_VORLIK1 on a virtual X server, shared by the tests on Xvfb and the
# screenshot script so that both look at the window, its menu and its pixels the same way.
#
# Sourced, not run. The sourcing script defines fail MESSAGE..., which must not return; it may set
# deadline_seconds (default 30) to bound every wait.
# Needs Xvfb (xvfb), xdotool, xwininfo (x11-utils), import (imagemagick), od and awk.

# need_tools NAME TOOL...: every TOOL is on the PATH, else the run ends (exit 1) before anything
# has started, saying which one is missing; NAME starts the message.
need_tools() {
  local name=$1 tool
  shift
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "$name: $tool is missing (scripts/setup.sh installs it)" >&2
      exit 1
    fi
  done
}

# Runs the command until it succeeds; fails when the deadline passes first. A condition may put
# what it last saw into `seen` for the failure message.
wait_until() {
  local what=$1
  shift
  local deadline=$((SECONDS + ${deadline_seconds:-30}))
  seen=''
  until "$@"; do
    if ((SECONDS >= deadline)); then
      fail "gave up waiting for $what${seen:+ (last seen: $seen)}"
    fi
    sleep 0.1
  done
}

# Whether a process has ended: gone, or a zombie that nobody has reaped yet.
ended() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}

# ---- the X server ----------------------------------------------------------------------------

# start_xvfb DIR WIDTH HEIGHT: starts Xvfb in the background and sets xvfb_pid. It picks a free
# display itself and writes its number to DIR/display, so parallel runs never collide; its
# output goes to DIR/xvfb.log.
start_xvfb() {
  local display_fd
  exec {display_fd}>"$1/display"
  Xvfb -displayfd "$display_fd" -screen 0 "${2}x${3}x24" -nolisten tcp -noreset -dpi 96 \
    >"$1/xvfb.log" 2>&1 &
  xvfb_pid=$!
  # Only Xvfb writes to it: the programs started after it should not inherit the descriptor.
  exec {display_fd}>&-
}

# xvfb_ready DIR: Xvfb writes its display number once it accepts connections.
xvfb_ready() { grep -qx '[0-9][0-9]*' "$1/display"; }

# use_xvfb DIR: points every X client from here on at that Xvfb, and Qt away from Wayland.
use_xvfb() {
  DISPLAY=":$(cat "$1/display")"
  export DISPLAY
  unset WAYLAND_DISPLAY
}

# private_xvfb DIR WIDTH HEIGHT: a private Xvfb (see start_xvfb), waited for until it accepts
# connections, with every X client from here on pointed at it (see use_xvfb). A missing Xvfb, or one
# that exits before it is ready, fails the run, with its log. The caller's cleanup calls stop_xvfb.
private_xvfb() {
  command -v Xvfb >/dev/null || fail "Xvfb is missing (scripts/setup.sh installs it)"
  start_xvfb "$@"
  wait_until "Xvfb to start" xvfb_started "$1"
  use_xvfb "$1"
}

# xvfb_started DIR: ready, or failing the run once Xvfb has exited instead.
xvfb_started() {
  if ended "$xvfb_pid"; then fail "Xvfb exited: $(cat "$1/xvfb.log")"; fi
  xvfb_ready "$1"
}

stop_xvfb() {
  if [ -n "${xvfb_pid:-}" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}

# ---- the window ------------------------------------------------------------------------------

# find_windows REGEX: the ids of the visible windows whose name matches, one a line, once at
# least one has appeared.
find_windows() {
  timeout "${deadline_seconds:-30}" xdotool search --sync --onlyvisible --name "$1"
}

# window_geometry WID: reads the window's place and size on the screen into win_x win_y win_w
# win_h, and fails when the window is gone.
window_geometry() {
  local info status=0
  info=$(xwininfo -id "$1") || status=$?
  win_x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
  win_y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
  win_w=$(sed -n 's/^ *Width: *//p' <<<"$info")
  win_h=$(sed -n 's/^ *Height: *//p' <<<"$info")
  return "$status"
}

# click_client BUTTON X Y: clicks at a point of the client area of the window last measured.
click_client() {
  xdotool mousemove $((win_x + $2)) $((win_y + $3)) click "$1"
}

# Off the window, so that neither a hover look nor a tooltip covers what is looked at next.
mouse_off() { xdotool mousemove 0 0; }

# ---- the screen ------------------------------------------------------------------------------

# grab_window FILE: the pixels of the window last measured, as raw RGB, read off the root window
# because without a compositor that is what the screen really shows.
grab_window() {
  import -window root -crop "${win_w}x${win_h}+${win_x}+${win_y}" +repage -depth 8 "rgb:$1"
}

# rgb_pixels FILE WIDTH LEFT TOP W H: the pixels of a rectangle of a raw RGB picture WIDTH wide,
# one " rr gg bb" a line, row by row, in the form the checks compare as text.
rgb_pixels() {
  od -An -tx1 -v -w3 -j $((3 * $4 * $2)) -N $((3 * $6 * $2)) "$1" |
    awk -v width="$2" -v left="$3" -v right=$(($3 + $5)) \
      '{ x = (NR - 1) % width } x >= left && x < right'
}

# ---- the context menu ------------------------------------------------------------------------

# find_menu WID X Y: the context menu is an override-redirect popup of the program, opened with
# its corner at the click, so nothing else of the program can be taken for it. Sets menu_id
# menu_x menu_y menu_w menu_h.
find_menu() {
  local id info
  for id in $(xdotool search --onlyvisible --classname '^PRJ_VORLIK1$' 2>/dev/null); do
    [ "$id" != "$1" ] || continue
    info=$(xwininfo -id "$id" 2>/dev/null) || continue
    [[ $info == *"Override Redirect State: yes"* ]] || continue
    [ "$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")" = "$2" ] || continue
    [ "$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")" = "$3" ] || continue
    # shellcheck disable=SC2034 # for the caller, to see the menu close
    menu_id=$id
    menu_x=$2
    menu_y=$3
    menu_w=$(sed -n 's/^ *Width: *//p' <<<"$info")
    menu_h=$(sed -n 's/^ *Height: *//p' <<<"$info")
    return 0
  done
  return 1
}

# pick_menu_item WID X Y ITEM: right-clicks the window at client point X,Y and chooses item ITEM
# (1 or 2) with the mouse. The menu holds just the two items, one above the other in equal rows,
# so the middle of an item's row is found from the menu's size alone.
pick_menu_item() {
  click_client 3 "$2" "$3"
  wait_until "the context menu" find_menu "$1" $((win_x + $2)) $((win_y + $3))
  xdotool mousemove $((menu_x + menu_w / 2)) $((menu_y + menu_h * (2 * $4 - 1) / 4)) click 1
}
