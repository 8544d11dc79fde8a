#!/usr/bin/env bash
# The Debian package from end to end: cpack builds it from the build folder, lintian finds no
# error in it, apt-get installs it into this very system, the installed /usr/bin/PRJ_VORLIK1
# starts the installed stand-in client under a private Xvfb and closes, and the package is purged
# again, also when a check fails. Nothing of it may stay behind.
#
# Usage: package_test.sh BUILD_DIR X_CLOSE
# Needs root (exit 77, a skip, otherwise; under CI=true a failure), cpack, lintian, apt-get and
# the X tools of the end-to-end test.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../../scripts/lib/x11.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/x11.sh"

build=$1 x_close=$2
source=$(cd "$(dirname "$0")/../.." && pwd)
package=vorlik
caption_pattern='^Merovin HV-DLT-VORLIK'
# shellcheck disable=SC2034 # bounds every wait of x11.sh
deadline_seconds=60

fail() {
  echo "package: FAIL: $*" >&2
  exit 1
}
step() { echo "package: $*"; }

# A skip is only honest where nobody expects the package to be tried.
cannot_run() {
  if [[ ${CI:-} == true ]]; then fail "$*"; fi
  echo "package: SKIPPED: $*" >&2
  exit 77
}

((EUID == 0)) || cannot_run "installing a package needs root (run as root; CI does)"
for tool in cpack lintian apt-get dpkg dpkg-deb dpkg-query Xvfb xdotool xwininfo man pkg-config; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
# Someone's own install of the package would be removed at the end: leave it alone.
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep 'ok installed' >/dev/null; then
  cannot_run "the package $package is installed on this machine; this test would remove it"
fi

# cpack installs through the build's install rules, which rewrite install_manifest.txt; a user's
# own install may need it to be uninstalled.
manifest=$build/install_manifest.txt
[[ ! -e $manifest || -w $manifest ]] ||
  fail "$manifest is not writable (left by sudo cmake --install?)"

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlik-package.XXXXXX")
work=$(cd "$work" && pwd -P)
chmod 755 "$work" # apt hands the file to its unprivileged download user
installed=0
app_pid=
client_pid=
xvfb_pid=

# Every path of the package, as dpkg-deb lists them: directories end in a slash.
package_paths() { dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|'; }

purge() {
  step "purging $package"
  apt-get purge -y -q -o DPkg::Lock::Timeout=300 "$package" >"$work/purge.log" 2>&1 || {
    cat "$work/purge.log" >&2
    dpkg -P "$package" >&2 || true
  }
  installed=0
}

cleanup() {
  local status=$?
  set +e
  for pid in $app_pid $client_pid; do kill -KILL "$pid" 2>/dev/null; done
  stop_xvfb
  if ((installed)); then purge; fi
  # The purge must have taken the package and every file and link with it, whatever went wrong
  # before.
  if [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) == *' installed' ]]; then
    echo "package: FAIL: $package is still installed: remove it with dpkg -P $package" >&2
    status=1
  elif [[ -n ${deb:-} && -f $deb ]]; then
    local path left=()
    while IFS= read -r path; do
      [[ $path == */ ]] && continue
      [[ -e $path || -L $path ]] && left+=("$path")
    done < <(package_paths)
    for path in /usr/lib/vorlik /usr/lib/cmake/Vorlik /usr/include/vorlik /usr/share/doc/vorlik; do
      [[ -e $path ]] && left+=("$path")
    done
    if ((${#left[@]})); then
      echo "package: FAIL: left behind after the purge: ${left[*]}" >&2
      status=1
    fi
  fi
  if [[ -e $work/install_manifest.txt.saved ]]; then
    cp -p "$work/install_manifest.txt.saved" "$manifest"
  else
    rm -f "$manifest"
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
[[ ! -e $manifest ]] || cp -p "$manifest" "$work/install_manifest.txt.saved"

# ---- cpack -G DEB ----------------------------------------------------------------------------

step "building the package"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB failed"
}
debs=("$work"/cpack/*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
  fail "cpack made no single .deb: ${debs[*]}"
fi
deb=${debs[0]}
step "built $(basename "$deb")"

# What a system-wide install holds: the programs in their private folder, only links on PATH.
package_paths >"$work/paths"
expect_path() { grep -qxF "$1" "$work/paths" || fail "the package has no $1"; }
for path in /usr/lib/vorlik/PRJ_VORLIK1 /usr/lib/vorlik/Brennix.exe /usr/lib/vorlik/vorlik-run \
  /usr/bin/PRJ_VORLIK1 /usr/bin/vorlik-run \
  /usr/include/vorlik/vorlik_client.h /usr/lib/libvorlik_client.a \
  /usr/lib/cmake/Vorlik/VorlikConfig.cmake /usr/lib/cmake/Vorlik/VorlikConfigVersion.cmake \
  /usr/lib/pkgconfig/vorlik-client.pc /usr/share/applications/vorlik.desktop \
  /usr/share/icons/hicolor/32x32/apps/vorlik.png \
  /usr/share/man/man1/PRJ_VORLIK1.1.gz /usr/share/man/man1/vorlik-run.1.gz \
  /usr/share/man/man5/vorlik-scenario.5.gz \
  /usr/share/doc/vorlik/copyright /usr/share/doc/vorlik/changelog.Debian.gz \
  /usr/share/doc/vorlik/README.md.gz /usr/share/doc/vorlik/scenarios.md.gz \
  /usr/share/doc/vorlik/stand-in-client.md.gz; do
  expect_path "$path"
done
# The examples the README runs, where Debian keeps a package's examples.
for example in "$source"/examples/*.yaml; do
  expect_path "/usr/share/doc/vorlik/examples/${example##*/}"
done
outside=$(grep -v '^/usr/\(bin\|lib\|include\|share\)/' "$work/paths" |
  grep -vx '/\|/usr/\|/usr/bin/\|/usr/lib/\|/usr/include/\|/usr/share/' || true)
[[ -z $outside ]] || fail "the package installs outside /usr's usual folders: $outside"
! grep -q '/Brennix\.exe$' <(grep '^/usr/bin/' "$work/paths") || fail "Brennix.exe is put on PATH"

depends=$(dpkg-deb -f "$deb" Depends)
for dependency in libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins libc6; do
  grep -qE "(^|, )${dependency}( |,|$)" <<<"$depends" || fail "Depends lacks $dependency: $depends"
done

# A path of the package that is there but no package's would be overwritten and then removed.
while IFS= read -r path; do
  [[ $path == */ ]] && continue
  if [[ -e $path || -L $path ]] && ! dpkg -S "$path" >/dev/null 2>&1; then
    cannot_run "$path exists and belongs to no package (an install by hand?); it would be lost"
  fi
done <"$work/paths"

# ---- lintian ---------------------------------------------------------------------------------

step "lintian"
# Exit 2 means it found errors, 1 that it could not check the package at all.
status=0
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges is not recommended!$' "$work/lintian.log" |
  sed 's/^/package: lintian: /' || true
((status != 1)) || fail "lintian could not check the package"
if grep -q '^E: ' "$work/lintian.log" || ((status != 0)); then
  fail "lintian reports errors (the E: lines above)"
fi

# ---- apt-get install -------------------------------------------------------------------------

step "installing with apt-get"
installed=1 # from here on, whatever happens, the cleanup purges
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q -o DPkg::Lock::Timeout=300 "$deb" >"$work/install.log" 2>&1 || {
  cat "$work/install.log" >&2
  fail "apt-get install $deb failed"
}
[[ $(dpkg-query -W -f='${Status}' "$package") == 'install ok installed' ]] ||
  fail "dpkg does not list $package as installed"

entry_exec=$(sed -n 's/^Exec=//p' /usr/share/applications/vorlik.desktop)
[[ $entry_exec == /usr/bin/PRJ_VORLIK1 ]] || fail "the desktop entry runs $entry_exec"
[[ $(man -w PRJ_VORLIK1) == /usr/share/man/man1/PRJ_VORLIK1.1.gz ]] ||
  fail "man does not find the installed page of PRJ_VORLIK1"
[[ $(man -w 5 vorlik-scenario) == /usr/share/man/man5/vorlik-scenario.5.gz ]] ||
  fail "man does not find the installed page vorlik-scenario(5)"
# man -k reads the index that the package's trigger of man-db updates.
man -k vorlik >"$work/apropos.txt" 2>&1 || true
for page in 'PRJ_VORLIK1 (1)' 'vorlik-run (1)' 'vorlik-scenario (5)'; do
  grep -qF "$page" "$work/apropos.txt" || fail "man -k vorlik does not find $page: $(cat "$work/apropos.txt")"
done
zcat /usr/share/doc/vorlik/scenarios.md.gz | cmp -s - "$source/docs/scenarios.md" ||
  fail "/usr/share/doc/vorlik/scenarios.md.gz is not docs/scenarios.md"
# The README shows no picture the package lacks, and the examples it runs play against the
# installed stand-in, from the folder the package puts them in.
! zcat /usr/share/doc/vorlik/README.md.gz | grep -E '!\[[^]]*\]\(' >/dev/null ||
  fail "/usr/share/doc/vorlik/README.md.gz shows pictures the package does not hold"
(cd "$work" && exec /usr/bin/vorlik-run -q /usr/share/doc/vorlik/examples/*.yaml) \
  >"$work/examples.log" 2>&1 || fail "the installed examples fail: $(cat "$work/examples.log")"
[[ $(env -u PKG_CONFIG_PATH pkg-config --variable=includedir vorlik-client) == /usr/include ]] ||
  fail "pkg-config does not find the installed kit in /usr"
/usr/bin/vorlik-run --version >"$work/run-version.log" 2>&1 ||
  fail "the installed vorlik-run does not start: $(cat "$work/run-version.log")"

# The README's minimal client and its plain build line for the system package, as written.
README=$source/README.md
# shellcheck source=../firmware/readme.sh
source "$source/tests/firmware/readme.sh"
mkdir -p "$work/readme"
readme_c_client >"$work/readme/echo.c"
plain_line=$(readme_commands 'A minimal client with the kit' '^cc .*-lvorlik_client' | grep -v pkg-config || true)
[[ -n $plain_line ]] || fail "the README has no plain cc line for the system package"
(cd "$work/readme" && env -u CPATH -u C_INCLUDE_PATH -u LIBRARY_PATH bash -euc "$plain_line") \
  >"$work/plain-cc.log" 2>&1 || fail "the README's line $plain_line fails: $(cat "$work/plain-cc.log")"
/usr/bin/vorlik-run --quiet --client "$work/readme/Brennix.exe" \
  "$source/tests/firmware/project/scenarios/passes.yaml" >"$work/plain-run.log" 2>&1 ||
  fail "the README's client built on the system kit fails: $(cat "$work/plain-run.log")"

# ---- the installed front-end under Xvfb ------------------------------------------------------

start_xvfb "$work" 640 480
display_ready() {
  if ended "$xvfb_pid"; then fail "Xvfb exited: $(cat "$work/xvfb.log")"; fi
  xvfb_ready "$work"
}
wait_until "Xvfb to start" display_ready
use_xvfb "$work"
step "Xvfb on $DISPLAY"

# As the menu starts it: by the entry's command, from a folder of no importance, with a PATH
# that holds nothing of this build.
mkdir -p "$work/home" "$work/elsewhere" "$work/runtime"
chmod 700 "$work/runtime"
(cd "$work/elsewhere" && exec env -i HOME="$work/home" PATH=/usr/bin:/bin DISPLAY="$DISPLAY" \
  XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb "$entry_exec") >"$work/app.log" 2>&1 &
app_pid=$!

find_client() {
  if ended "$app_pid"; then fail "the installed PRJ_VORLIK1 ended: $(cat "$work/app.log")"; fi
  local child
  for child in $(pgrep -P "$app_pid" || true); do
    if [[ $(readlink "/proc/$child/exe" 2>/dev/null) == /usr/lib/vorlik/Brennix.exe ]]; then
      client_pid=$child
      return 0
    fi
  done
  return 1
}
wait_until "the installed front-end to start /usr/lib/vorlik/Brennix.exe" find_client
[[ $(readlink "/proc/$app_pid/exe") == /usr/lib/vorlik/PRJ_VORLIK1 ]] ||
  fail "the program running is $(readlink "/proc/$app_pid/exe"), not /usr/lib/vorlik/PRJ_VORLIK1"
step "the front-end $app_pid runs the installed client $client_pid"

windows=$(find_windows "$caption_pattern") || fail "no window named like the caption"
[[ $(wc -l <<<"$windows") -eq 1 ]] || fail "more than one window: $windows"
step "window $windows shown"

# Closed as a window manager closes it: the program ends, and the client with it.
"$x_close" "$windows" || fail "x_close could not ask the window to close"
wait_until "the front-end to end after its window closed" ended "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=
((status == 0)) || fail "the installed front-end exited with $status: $(cat "$work/app.log")"
wait_until "the installed client to end with the front-end" ended "$client_pid"
client_pid=
if [[ -s $work/app.log ]]; then
  sed 's/^/package: PRJ_VORLIK1 printed: /' "$work/app.log"
fi

# The purge and the check that it left nothing behind are the cleanup's, which runs on every
# exit, this one included.
step "installed package checked; the cleanup purges it and checks nothing is left"
