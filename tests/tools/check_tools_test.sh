#!/usr/bin/env bash
# scripts/check-tools.sh against dpkg's real database, with manifests and package lists made up
# for each case: what merged /usr, alternatives and diversions make of a path, and that every
# fault names the program and the package.
# Usage: check_tools_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check_tools: FAIL: $*" >&2
  exit 1
}

# check LIST MANIFEST: runs a copy of the check beside a setup.sh that lists LIST; sets out, status.
check() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/scripts" "$work/tree/build/tools"
  cp "$source_dir/scripts/check-tools.sh" "$work/tree/scripts/"
  printf '#!/bin/sh\n[ "$1" = --list ] && printf "%%s\\n" %s\n' "$1" >"$work/tree/scripts/setup.sh"
  printf '%s' "$2" >"$work/tree/build/tools/manifest.txt"
  status=0
  out=$(bash "$work/tree/scripts/check-tools.sh" "$work/tree/build" 2>&1) || status=$?
}
expect_pass() {
  check "$1" "$2"
  [ "$status" -eq 0 ] || fail "$3: $out"
}
expect_fault() {
  check "$1" "$2"
  [ "$status" -ne 0 ] || fail "$3: passed ($out)"
  [[ $out == *"$4"* ]] || fail "$3: no '$4' in: $out"
}

# /usr/bin/bash is /bin/bash to dpkg; /usr/bin/sh links to dash, which dpkg knows as /bin/sh
# beside two diversion lines.
expect_pass "bash dash" $'bash bash /usr/bin/bash\nsh dash /usr/bin/sh\n' "merged /usr and a diversion"
expect_fault "dash" $'bash bash /usr/bin/bash\n' "a package setup.sh does not list" \
  "bash (/usr/bin/bash) comes from package bash, which scripts/setup.sh does not install"
expect_fault "bash" $'bash coreutils /usr/bin/bash\n' "another package than declared" \
  "bash (/usr/bin/bash) comes from package bash, not coreutils"
printf '#!/bin/sh\n' >"$work/handmade"
expect_fault "bash" "handmade bash $work/handmade"$'\n' "a file of no package" \
  "handmade ($work/handmade) belongs to no Debian package"
# An alternative's link belongs to no package; what it ends at does.
if [ "$(readlink -f /usr/bin/awk)" = /usr/bin/mawk ]; then
  expect_pass "mawk" $'awk mawk /usr/bin/awk\n' "an alternative"
fi
echo "check_tools: every case as expected"
