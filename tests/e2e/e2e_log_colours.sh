#!/usr/bin/env bash
# End to end: the real PRJ_VORLIK1 on Xvfb with a client that prints ESP-IDF-coloured lines, looked
# at on the screen: the red line's text is red and nothing in the log is drawn in the plain text
# colour (an escape byte would be, as a box); the log window that --log-window opens finds a line
# and marks the match, titled "ログ".
#
# Usage: e2e_log_colours.sh PRJ_VORLIK1 SCRIPTED_CLIENT
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../../scripts/lib/x11.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/x11.sh"

[ $# -eq 2 ] || { echo "usage: $0 PRJ_VORLIK1 SCRIPTED_CLIENT" >&2; exit 2; }
app_binary=$1
client_binary=$2
deadline_seconds=30
need_tools e2e_log_colours Xvfb xdotool xprop xwininfo import od awk

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlik-e2e-colours.XXXXXX")
app_pid=
passed=0
cleanup() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
  stop_xvfb
  if [ "$passed" -eq 1 ]; then rm -rf "$work"; else echo "e2e_log_colours: files in $work" >&2; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
step() { echo "e2e_log_colours: $*"; }
fail() {
  echo "e2e_log_colours: FAIL: $*" >&2
  [ -s "$work/app.log" ] && sed 's/^/  | /' "$work/app.log" >&2
  exit 1
}
hex() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n'; }

private_xvfb "$work" 1600 1000
step "Xvfb on $DISPLAY"

mkdir -p "$work/bin" "$work/runtime"
chmod 700 "$work/runtime"
cp "$app_binary" "$work/bin/PRJ_VORLIK1"
cp "$client_binary" "$work/bin/Brennix.exe"
# Two red lines as ESP-IDF writes them, so that the red is seen whatever line the view shows.
lines=$'\e[0;31mE (35) app: sensor read failed\e[0m\r\n\e[0;31mE (36) app: failed again\e[0m\r\n'
script="write $(hex "$lines")
touch-file $(hex "$work/written")
sleep-forever
"
(cd "$work" && exec env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" \
  VORLIK_SCRIPT="$script" "$work/bin/PRJ_VORLIK1" --log-window) >"$work/app.log" 2>&1 &
app_pid=$!
wait_until "the client's lines" test -e "$work/written"

main=$(find_windows '^Merovin HV-DLT-VORLIK') || fail "no main window"
log=$(find_windows '^ログ') || fail "no log window"
# Titled exactly "ログ", as the one Ctrl+L opens (e2e).
want="WM_NAME = \"ログ\""$'\n'"_NET_WM_NAME = \"ログ\""
got=$(LC_ALL=C.UTF-8 xprop -id "$log" -notype WM_NAME _NET_WM_NAME)
[ "$got" = "$want" ] || fail "the log window's titles are [$got], not [$want]"
step "main window $main, log window $log, titled ログ"

# The log view of the main window: shown from the view menu (its first item).
window_geometry "$main" || fail "the main window is gone"
pick_menu_item "$main" 100 60 1
log_view_has_red() {
  window_geometry "$main" || return 1
  [ "$win_h" -gt 300 ] || return 1
  grab_window "$work/main.rgb" || return 1
  # Antialiased text blends its colour into the white: red text gives reddish pixels only, text
  # in the plain colour (black) grey to black ones.
  read -r red plain < <(rgb_pixels "$work/main.rgb" "$win_w" 2 226 276 93 | awk '
    function h(x) { return 16 * (index(d, substr(x, 1, 1)) - 1) + index(d, substr(x, 2, 1)) - 1 }
    BEGIN { d = "0123456789abcdef" }
    { r = h($1); g = h($2); b = h($3) }
    r > g + 60 && r > b + 60 { red++ }
    r < 160 && g < 160 && b < 160 && r - g < 30 && g - r < 30 { grey++ }
    END { print red + 0, grey + 0 }')
  seen="$red reddish pixels, $plain grey or black"
  [ "$red" -gt 20 ]
}
wait_until "the red lines in the main window's log" log_view_has_red
[ "$plain" -eq 0 ] || fail "the log draws $plain pixels in the plain text colour (escape bytes?)"
step "main log: $seen"

# The log window: Ctrl+F, the word, and the current match is marked.
window_geometry "$log" || fail "the log window is gone"
xdotool windowactivate --sync "$log" 2>/dev/null || xdotool windowfocus --sync "$log"
xdotool key --window "$log" ctrl+f
xdotool type --window "$log" --delay 20 'again'
marked() {
  window_geometry "$log" || return 1
  grab_window "$work/log.rgb" || return 1
  local all
  all=$(rgb_pixels "$work/log.rgb" "$win_w" 0 0 "$win_w" "$win_h")
  current=$(grep -cx ' ff 96 32' <<<"$all" || true)
  seen="$current pixels of the current match's mark"
  [ "$current" -gt 20 ]
}
wait_until "the match marked in the log window" marked
step "log window: $seen"

kill -TERM "$app_pid"
wait_until "the program to end" ended "$app_pid"
passed=1
step "passed"
