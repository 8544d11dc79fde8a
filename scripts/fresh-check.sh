#!/usr/bin/env bash
# Follows the README on a fresh Debian 12 machine: builds a minimal bookworm root with mmdebstrap
# from the archive this machine uses, puts a clean clone of the project in it, and runs the two
# set-up commands there as root, as a new user would: `bash scripts/run.sh` (no display, so on
# Xvfb) until the window is up and a few seconds more, then `bash scripts/test.sh` whole. Prints
# how long each took and PASS or FAIL; removes the root however it ends. Takes an hour or more:
# not part of the test suite. Run it when scripts/setup.sh, the declared programs or the tests
# change.
# Usage (as root): scripts/fresh-check.sh [REPOSITORY [REF]]
#   default: this checkout's repository, branch main
#   VORLIK_FRESH_DIR      where the root and the logs go (default /var/tmp)
#   VORLIK_FRESH_SECONDS  how long the window must stay up (default 5)
set -euo pipefail
self=$(realpath "$0")

# ---- inside a mount namespace of its own (see below) ----------------------------------------

# Runs a command in the root with the environment of a fresh login as root: nothing of this
# shell's.
login=(HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb LANG=C.UTF-8
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
in_root() { chroot "$root" /usr/bin/env -i "${login[@]}" "$@"; }

ended() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}

# The front-end's process id, once one runs in the root.
program_pid() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(cat "$p/comm" 2>/dev/null)" = PRJ_VORLIK1 ] || continue
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] || continue
    echo "${p#/proc/}"
    return 0
  done
  return 1
}

result() { echo "$*" >>"$logs/results"; }

check_run() {
  echo "== bash scripts/run.sh (log: $logs/run.log)"
  local start=$SECONDS runner pid display auth up
  # A session of its own, so that stopping it stops xvfb-run, Xvfb and the program alike.
  setsid chroot "$root" /usr/bin/env -i "${login[@]}" \
    bash -c 'cd /root/vorlik && exec bash scripts/run.sh' >"$logs/run.log" 2>&1 </dev/null &
  runner=$!
  # Installing and building take most of the time; an hour bounds a hang.
  until pid=$(program_pid); do
    if ended "$runner" || ((SECONDS - start > 3600)); then
      wait "$runner" || true
      result "run.sh FAIL: no PRJ_VORLIK1 started in $((SECONDS - start)) s (see run.log)"
      tail -n 30 "$logs/run.log"
      return
    fi
    sleep 1
  done
  # The X server xvfb-run chose, as the program sees it.
  display=$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n 's/^DISPLAY=//p')
  auth=$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n 's/^XAUTHORITY=//p')
  if ! in_root DISPLAY="$display" XAUTHORITY="$auth" timeout 60 \
    xdotool search --sync --onlyvisible --classname '^PRJ_VORLIK1$' >/dev/null 2>>"$logs/run.log"; then
    result "run.sh FAIL: PRJ_VORLIK1 started but showed no window within 60 s (see run.log)"
  else
    up=$((SECONDS - start))
    sleep "${VORLIK_FRESH_SECONDS:-5}"
    if ended "$pid"; then
      result "run.sh FAIL: the window came up after $up s, then PRJ_VORLIK1 exited (see run.log)"
    elif grep -q -e '^PRJ_VORLIK1: ' -e 'QStandardPaths: ' "$logs/run.log"; then
      result "run.sh FAIL: window up after $up s, but the program complained: $(grep -m1 -e \
        '^PRJ_VORLIK1: ' -e 'QStandardPaths: ' "$logs/run.log")"
    else
      result "run.sh PASS: window up after $up s (set-up, build and start), still up ${VORLIK_FRESH_SECONDS:-5} s later"
    fi
  fi
  kill -TERM -- "-$runner" 2>/dev/null || true
  wait "$runner" || true
}

check_test() {
  echo "== bash scripts/test.sh (log: $logs/test.log)"
  local start=$SECONDS status=0 noise
  in_root bash -c 'cd /root/vorlik && bash scripts/test.sh' >"$logs/test.log" 2>&1 </dev/null ||
    status=$?
  local took=$((SECONDS - start))
  noise=$(grep -c 'XDG_RUNTIME_DIR not set' "$logs/test.log" || true)
  if [ "$status" -eq 0 ]; then
    result "test.sh PASS: $took s ($noise lines saying XDG_RUNTIME_DIR not set)"
  else
    result "test.sh FAIL: exit $status after $took s (see test.log)"
    # What failed: tests, compiles, sanitizer and fuzz runs, the tools check.
    grep -E -e '\*\*\*|Failed|FAIL!|tests failed|FAILED:| error: |Error' \
      -e 'sanitize.sh:|fuzz.sh:|check-tools.sh:' "$logs/test.log" | tail -n 40 || true
  fi
}

if [ "${1:-}" = --inside ]; then
  root=$2 logs=$3
  # Private mounts: they end with this namespace and never reach the machine's own /dev or /proc.
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
  # /tmp stays the root's own folder, on disk: the floods' files would not fit a small tmpfs.
  chmod 1777 "$root/tmp"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # X servers share the machine's abstract socket names (one network), while xvfb-run counts
  # only the lock files in the root's /tmp: the numbers in use here are taken there too, with
  # some to spare, so the front-end gets a display of its own.
  highest=$({ grep -o '@/tmp/.X11-unix/X[0-9]*' /proc/net/unix || true; } | sed 's/.*X//' | sort -n | tail -n1)
  for ((n = 0; n <= ${highest:-0} + 50; ++n)); do echo "taken by the machine" >"$root/tmp/.X$n-lock"; done
  check_run
  rm -f "$root"/tmp/.X*-lock
  check_test
  exit 0
fi

# ---- the machine's side ----------------------------------------------------------------------

[ "$(id -u)" -eq 0 ] || { echo "fresh-check.sh: run it as root (it chroots)" >&2; exit 2; }
for tool in mmdebstrap git unshare chroot; do
  command -v "$tool" >/dev/null || { echo "fresh-check.sh: $tool is missing (scripts/setup.sh)" >&2; exit 2; }
done
repository=${1:-$(git -C "$(dirname "$self")" rev-parse --path-format=absolute --git-common-dir)}
ref=${2:-main}
parent=${VORLIK_FRESH_DIR:-/var/tmp}

logs=$(mktemp -d "$parent/vorlik-fresh-check.XXXXXX.logs")
root=${logs%.logs}.root
mkdir "$root"

# Whatever still runs in the root goes first, then the root; never through a mount point.
cleanup() {
  local p left
  for _ in 1 2 3 4 5; do
    left=0
    for p in /proc/[0-9]*; do
      [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] || continue
      kill -KILL "${p#/proc/}" 2>/dev/null || true
      left=1
    done
    [ $left -eq 0 ] && break
    sleep 1
  done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && sources+=("$f")
done
echo "fresh-check: $repository at $ref; root $root; logs $logs"
echo "== mmdebstrap --variant=minbase bookworm from ${sources[*]}"
start=$SECONDS
if ! mmdebstrap --variant=minbase bookworm "$root" "${sources[@]}" >"$logs/mmdebstrap.log" 2>&1; then
  tail -n 30 "$logs/mmdebstrap.log"
  echo "fresh-check: FAIL: mmdebstrap could not build the root (see $logs/mmdebstrap.log)"
  exit 1
fi
echo "   the root took $((SECONDS - start)) s"

git clone --quiet --no-hardlinks --no-checkout "$repository" "$root/root/vorlik"
git -C "$root/root/vorlik" checkout --quiet "$ref"
echo "   clone of $(git -C "$root/root/vorlik" log -1 --format='%h %s' | cut -c1-90)"

: >"$logs/results"
unshare --mount --propagation private -- bash "$self" --inside "$root" "$logs" ||
  echo "fresh-check: the run in the root stopped short (exit $?)"

echo "== fresh-check results (logs in $logs)"
cat "$logs/results"
if [ "$(grep -c ' PASS: ' "$logs/results")" -eq 2 ]; then
  echo "fresh-check: PASS"
else
  echo "fresh-check: FAIL"
  exit 1
fi
