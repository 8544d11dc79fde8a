#!/usr/bin/env bash
# Installs the build into fresh prefixes and uses the result the way a desktop, a firmware author
# and a user starting the program from the menu would.
# Usage: install_test.sh BUILD_DIR ICON_PNG MARKER_CLIENT_C BINDIR LIBDIR INCLUDEDIR DATADIR
#                       MANDIR PROGRAMDIR DOCDIR COMMANDS [CONFIG]
# COMMANDS: the programs linked into BINDIR, separated by commas.
set -euo pipefail

build=$1 source_icon=$2 marker_client_c=$3
bindir=$4 libdir=$5 includedir=$6 datadir=$7 mandir=$8 programdir=$9 docdir=${10}
IFS=, read -ra commands <<<"${11}"
config=${12:-}
source=$(cd "$(dirname "$0")/../.." && pwd)
title='Merovin付録基板 VORLIKエミュレータ'

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for dir in "$bindir" "$libdir" "$includedir" "$datadir" "$mandir" "$programdir" "$docdir"; do
  # --prefix moves relative destinations only; an absolute one would escape the test's prefix.
  [[ $dir != /* ]] || fail "install folder $dir is absolute; configure relative CMAKE_INSTALL_*DIR"
done

# cmake --install rewrites the build's install_manifest.txt; the user's own install may need it to
# be uninstalled, so it is put back afterwards.
manifest=$build/install_manifest.txt
[[ ! -e $manifest || -w $manifest ]] ||
  fail "$manifest is not writable (left by sudo cmake --install?)"

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlik-install.XXXXXX")
# /proc/<pid>/exe shows the resolved path, so every path compared with it must be resolved too.
work=$(cd "$work" && pwd -P)
started=() # front-ends this test started and has not seen end yet
client=""  # the stand-in client once found, in case the front-end leaves it behind

cleanup() {
  local pid child
  for pid in "${started[@]}"; do
    for child in $(pgrep -P "$pid" || true); do kill -KILL "$child" 2>/dev/null || true; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [[ -z $client ]] || kill -KILL "$client" 2>/dev/null || true
  if [[ -e $work/install_manifest.txt.saved ]]; then
    cp -p "$work/install_manifest.txt.saved" "$manifest"
  else
    rm -f "$manifest"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
[[ ! -e $manifest ]] || cp -p "$manifest" "$work/install_manifest.txt.saved"

# Polls until the command succeeds; the limit only keeps a broken build from hanging the run.
wait_for() {
  local what=$1
  shift
  local deadline=$((SECONDS + 60))
  until "$@"; do
    ((SECONDS < deadline)) || fail "gave up waiting until $what"
    sleep 0.05
  done
}

# Installs into PREFIX, staged below DESTDIR if one is given, as packagers do.
install_into() {
  local prefix=$1 destdir=${2:-} log=$work/install.log
  local args=(--install "$build" --prefix "$prefix")
  [[ -z $config ]] || args+=(--config "$config")
  if ! DESTDIR=$destdir cmake "${args[@]}" >"$log" 2>&1; then
    cat "$log" >&2
    fail "cmake --install into $destdir$prefix failed"
  fi
  # Everything installed, the desktop entry included, lands inside the prefix and is listed for
  # uninstalling, without DESTDIR.
  local file listed=0
  while IFS= read -r file || [[ -n $file ]]; do
    [[ $file == "$prefix"/* ]] || fail "installed outside the prefix: $file"
    [[ -e $destdir$file ]] || fail "listed in install_manifest.txt but missing: $destdir$file"
    listed=$((listed + 1))
  done <"$manifest"
  ((listed > 0)) || fail "install_manifest.txt is empty"
  grep -qxF "$prefix/$datadir/applications/vorlik.desktop" "$manifest" ||
    fail "the desktop entry is missing from install_manifest.txt"
}

# The value of KEY in the entry's [Desktop Entry] group.
entry_value() {
  awk -v key="$2" '
    /^\[/ { group = $0; next }
    group == "[Desktop Entry]" && index($0, key "=") == 1 {
      print substr($0, length(key) + 2); found = 1; exit
    }
    END { exit !found }' "$1" || fail "$1 has no $2"
}

# The program an Exec value runs: the first word, with the entry's escaping and quoting undone.
exec_program() {
  local value=$1 program="" i c
  value=${value//\\\\/\\}
  value=${value//%%/%}
  if [[ $value == \"* ]]; then
    for ((i = 1; i < ${#value}; i++)); do
      c=${value:i:1}
      if [[ $c == \\ ]]; then
        i=$((i + 1))
        program+=${value:i:1}
      elif [[ $c == \" ]]; then
        printf '%s' "$program"
        return
      else
        program+=$c
      fi
    done
    fail "unterminated quote in Exec=$1"
  fi
  printf '%s' "${value%% *}"
}

validate_entry() {
  if command -v desktop-file-validate >/dev/null; then
    local report
    report=$(desktop-file-validate "$1" 2>&1) || fail "desktop-file-validate $1: $report"
    [[ -z $report ]] || fail "desktop-file-validate $1 warns: $report"
  else
    fail "desktop-file-validate is missing (package desktop-file-utils): the entry cannot be validated"
  fi
}

expect_value() {
  local actual
  actual=$(entry_value "$1" "$2")
  [[ $actual == "$3" ]] || fail "$2=$actual in $1, expected $2=$3"
}

# ---- The files, where Linux desktops and compilers look for them ---------------------------------

# A space in the prefix, as in a home folder named by a user, must survive every step.
prefix="$work/install root"
bin=$prefix/$bindir
programs=$prefix/$programdir
install_into "$prefix"

# The programs share a private folder, where each finds Brennix.exe beside itself; bin/ holds
# relative links to the ones people type, and no Brennix.exe lands on PATH.
for program in "${commands[@]}" Brennix.exe; do
  [[ -f $programs/$program && ! -L $programs/$program && -x $programs/$program ]] ||
    fail "$programs/$program is not an installed program"
done
for command in "${commands[@]}"; do
  link=$(readlink "$bin/$command") || fail "$bin/$command is not a link"
  [[ $link != /* ]] || fail "$bin/$command links to the absolute $link: the prefix cannot move"
  [[ $bin/$command -ef $programs/$command ]] || fail "$bin/$command -> $link, not $programs/$command"
done
[[ ! -e $bin/Brennix.exe ]] || fail "Brennix.exe is installed on PATH, in $bin"

header=$prefix/$includedir/vorlik/vorlik_client.h
library=$prefix/$libdir/libvorlik_client.a
[[ -f $header ]] || fail "kit header missing: $header"
[[ -f $library ]] || fail "kit library missing: $library"
# Pure C: the archive holds the kit's C objects and nothing a C++ tool step added.
members=$(ar t "$library" | sort | tr '\n' ' ')
[[ $members == "vorlik_client.c.o vorlik_time.c.o " ]] ||
  fail "$library holds [$members], not the kit's C objects alone"
for file in "$prefix/$libdir/cmake/Vorlik/VorlikConfig.cmake" \
  "$prefix/$libdir/cmake/Vorlik/VorlikConfigVersion.cmake" "$prefix/$libdir/pkgconfig/vorlik-client.pc"; do
  [[ -f $file ]] || fail "missing: $file"
done
for command in "${commands[@]}"; do
  [[ -f $prefix/$mandir/man1/$command.1.gz ]] || fail "no manual page $prefix/$mandir/man1/$command.1.gz"
done

icon_dir=$prefix/$datadir/icons/hicolor/32x32/apps
entry=$prefix/$datadir/applications/vorlik.desktop
[[ -f $entry ]] || fail "desktop entry missing: $entry"
cmp -s "$source_icon" "$icon_dir/vorlik.png" || fail "$icon_dir/vorlik.png is not $source_icon"
# The hicolor theme files icons by size: the 32x32 folder must hold a 32 by 32 picture.
[[ $(head -c 8 "$icon_dir/vorlik.png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
  fail "the installed icon is not a PNG"
size=$(od -An -tu1 -j16 -N8 "$icon_dir/vorlik.png" | tr -s ' ' | sed 's/^ //')
[[ $size == "0 0 0 32 0 0 0 32" ]] ||
  fail "the installed icon is not 32x32"

# ---- The documentation ---------------------------------------------------------------------------

# What the installed README and scenario reference point at is installed with them: the example
# scenarios beside them, as `examples/NAME.yaml` leads from there, and no picture, which a reader
# paging them in a terminal could not see; and the examples play, as they say, against the
# installed stand-in beside the installed vorlik-run.
docs=$prefix/$docdir
for doc in README.md.gz scenarios.md.gz stand-in-client.md.gz; do
  [[ -f $docs/$doc ]] || fail "no $docs/$doc"
done
for example in "$source"/examples/*.yaml; do
  cmp -s "$example" "$docs/examples/${example##*/}" ||
    fail "$docs/examples/${example##*/} is not the example ${example##*/}"
done
named=$(zcat "$docs/README.md.gz" "$docs/scenarios.md.gz" |
  grep -oE 'examples/[A-Za-z0-9_-]+\.yaml' | sort -u)
[[ -n $named ]] || fail "the installed README names no example scenario"
for example in $named; do
  [[ -f $docs/$example ]] || fail "the installed documentation names $example, not in $docs"
done
pictures=$(zcat "$docs/README.md.gz" | grep -oE '!\[[^]]*\]\([^)]*\)' || true)
[[ -z $pictures ]] || fail "the installed README shows pictures that are not installed: $pictures"
# grep reads to the end (no -q): quitting at the match would end zcat by SIGPIPE, and pipefail
# would count the match as a failure.
zcat "$docs/README.md.gz" | grep -F '(screenshot: Everything in view)' >/dev/null ||
  fail "the installed README does not name its screenshots by their captions"
# Each link of the installed README leads to a file installed beside it (a web address aside).
links=$(zcat "$docs/README.md.gz" | grep -oE '\]\([^)]+\)' | sed -E 's/^\]\(//; s/\)$//; s/#.*//' |
  grep -vE '^(https?:|mailto:|$)' | sort -u || true)
[[ -n $links ]] || fail "the installed README links to nothing installed (scenarios.md.gz at least)"
for link in $links; do
  [[ -f $docs/$link ]] || fail "the installed README links to $link, not in $docs"
done
if [[ -x $bin/vorlik-run ]]; then
  (cd "$work" && exec env -i HOME="$work" PATH=/usr/bin:/bin "$bin/vorlik-run" -q \
    "$docs"/examples/*.yaml) >"$work/examples.log" 2>&1 ||
    fail "the installed examples fail: $(cat "$work/examples.log")"
fi

# ---- The desktop entry ---------------------------------------------------------------------------

validate_entry "$entry"
expect_value "$entry" Type Application
expect_value "$entry" 'Name[ja]' "$title"
expect_value "$entry" Terminal false
expect_value "$entry" Categories 'Development;Electronics;'
# The window's WM_CLASS, so the desktop files the running window under this entry.
expect_value "$entry" StartupWMClass PRJ_VORLIK1
for key in Name GenericName Comment 'Comment[ja]'; do
  [[ -n $(entry_value "$entry" "$key") ]] || fail "$key is empty in $entry"
done
icon_name=$(entry_value "$entry" Icon)
[[ $icon_name != */* && $icon_name != *.* ]] || fail "Icon=$icon_name is not a theme icon name"
cmp -s "$source_icon" "$icon_dir/$icon_name.png" ||
  fail "Icon=$icon_name does not name the installed icon"
exec_value=$(entry_value "$entry" Exec)
[[ $(exec_program "$exec_value") == "$bin/PRJ_VORLIK1" ]] ||
  fail "Exec=$exec_value does not run $bin/PRJ_VORLIK1"

# A staged install whose prefix holds the characters the Exec key quotes or escapes: the entry
# lands below DESTDIR and still names the front-end exactly where the package will put it.
stage=$work/stage
# shellcheck disable=SC2016 # the dollar and the backticks are meant literally
odd_prefix='/opt/odd "q" `b` $v 100% it'"'"'s'
install_into "$odd_prefix" "$stage"
odd_entry=$stage$odd_prefix/$datadir/applications/vorlik.desktop
validate_entry "$odd_entry"
odd_exec=$(entry_value "$odd_entry" Exec)
[[ $(exec_program "$odd_exec") == "$odd_prefix/$bindir/PRJ_VORLIK1" ]] ||
  fail "Exec=$odd_exec does not run $odd_prefix/$bindir/PRJ_VORLIK1"

# ---- The kit, used from the installed tree only --------------------------------------------------

marker_client=$work/marker_client
env -u CPATH -u C_INCLUDE_PATH -u LIBRARY_PATH \
  cc -std=c11 -Wall -Wextra -Werror -pedantic -I"$prefix/$includedir" -o "$marker_client" \
  "$marker_client_c" -L"$prefix/$libdir" -lvorlik_client ||
  fail "a client does not build from the installed kit"

# ---- The installed front-end starts the installed client -----------------------------------------

elsewhere=$work/elsewhere
mkdir "$elsewhere" "$work/home"
marker=$work/marker
front_end_log=$work/front-end.log

# As the desktop starts it: by its full path, from a folder of no importance, and with a PATH that
# does not lead to the prefix, so only the look-up beside the front-end can find the client.
start_front_end() {
  (cd "$elsewhere" && exec env -i HOME="$work/home" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
    VORLIK_INSTALL_MARKER="$marker" "$bin/PRJ_VORLIK1") >>"$front_end_log" 2>&1 &
  front_end=$!
  started+=("$front_end")
}

front_end_alive() {
  kill -0 "$front_end" 2>/dev/null || {
    cat "$front_end_log" >&2
    fail "the installed front-end ended by itself"
  }
}

stop_front_end() {
  kill -TERM "$front_end"
  wait "$front_end" || true
  started=()
}

marker_written() {
  front_end_alive
  [[ -f $marker ]]
}

# Started through its link in bin/, the front-end still looks beside the program itself.
installed_client=$work/Brennix.exe.installed
cp -p "$programs/Brennix.exe" "$installed_client"
install -m 755 "$marker_client" "$programs/Brennix.exe"
start_front_end
wait_for "the installed front-end ran the installed Brennix.exe" marker_written
[[ $(cat "$marker") == "$programs/Brennix.exe" ]] || fail "the front-end ran $(cat "$marker")"
stop_front_end

# The stand-in client itself, running as the front-end's child.
install -m 755 "$installed_client" "$programs/Brennix.exe"
stand_in_running() {
  front_end_alive
  local child
  for child in $(pgrep -P "$front_end" || true); do
    if [[ $(readlink "/proc/$child/exe" 2>/dev/null) == "$programs/Brennix.exe" ]]; then
      client=$child
      return 0
    fi
  done
  return 1
}
start_front_end
wait_for "the installed front-end started the installed stand-in client" stand_in_running

# The client is not in the front-end's process group; it ends when its input closes with the
# front-end. A zombie has ended too: whoever inherited it may never reap it.
client_gone() {
  [[ ! -e /proc/$client/stat ]] || [[ $(sed 's/.*) //' "/proc/$client/stat" 2>/dev/null) == Z* ]]
}
stop_front_end
wait_for "the stand-in client ended with the front-end" client_gone
client=""
echo "install test passed"
