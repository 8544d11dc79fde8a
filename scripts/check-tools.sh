#!/usr/bin/env bash
# Asks dpkg which package owns each program declared in cmake/ExternalTools.cmake, as the
# configure found it, and fails when that is not the package declared, or one scripts/setup.sh
# does not install: a program installed by hand, or brought along by some other package, would
# pass every test here and be missing on the next fresh machine.
# Usage: scripts/check-tools.sh BUILD   (a configured build folder)
set -euo pipefail
cd "$(dirname "$0")/.."
manifest=${1:?usage: scripts/check-tools.sh BUILD}/tools/manifest.txt
[ -f "$manifest" ] || { echo "check-tools.sh: no $manifest (configure the build first)" >&2; exit 1; }
mapfile -t listed < <(bash scripts/setup.sh --list)

# chain PATH: PATH and every path along its links: an alternative (/usr/bin/convert ->
# /etc/alternatives/convert -> /usr/bin/convert-im6.q16) belongs to no package, what it ends at
# does. Merged /usr lets dpkg know a file by /bin or by /usr/bin, so each comes with its twin.
chain() {
  local path=$1 next hops=0
  while :; do
    echo "$path"
    case $path in
      /usr/bin/* | /usr/sbin/*) echo "${path#/usr}" ;;
      /bin/* | /sbin/*) echo "/usr$path" ;;
    esac
    [ -L "$path" ] && ((hops++ < 20)) || return 0
    next=$(readlink "$path")
    [[ $next == /* ]] || next=$(dirname "$path")/$next
    path=$next
  done
}

# One question to dpkg for every path (it reads its whole file lists each time it is asked).
declare -A chains owners
paths=()
while read -r program _ path; do
  [ -n "$program" ] || continue
  chains[$program]=$(chain "$path")
  mapfile -t -O "${#paths[@]}" paths <<<"${chains[$program]}"
done <"$manifest"
# "pkg[:arch][, pkg2]: /path"; "diversion by ..." lines name no owner.
while IFS= read -r line; do
  [[ $line == "diversion by "* || $line != *": /"* ]] && continue
  package=${line%%: /*}
  package=${package%%,*}
  owners[/${line#*: /}]=${package%%:*}
done < <(dpkg-query -S "${paths[@]}" 2>/dev/null || true)

# package_of PROGRAM: the owner of the first path along its chain that dpkg knows.
package_of() {
  local path
  while read -r path; do
    if [ -n "${owners[$path]:-}" ]; then
      echo "${owners[$path]}"
      return 0
    fi
  done <<<"${chains[$1]}"
  return 1
}

faults=()
while read -r program declared path; do
  [ -n "$program" ] || continue
  if ! package=$(package_of "$program"); then
    faults+=("$program ($path) belongs to no Debian package: installed by hand?")
    continue
  fi
  if [ "$package" != "$declared" ]; then
    faults+=("$program ($path) comes from package $package, not $declared as cmake/ExternalTools.cmake says")
  fi
  found=no
  for p in "${listed[@]}"; do [ "$p" = "$package" ] && found=yes && break; done
  if [ $found = no ]; then
    faults+=("$program ($path) comes from package $package, which scripts/setup.sh does not install")
  fi
done <"$manifest"

if [ ${#faults[@]} -gt 0 ]; then
  printf 'check-tools.sh: %s\n' "${faults[@]}" >&2
  exit 1
fi
echo "check-tools.sh: $(wc -l <"$manifest") programs, each from a package scripts/setup.sh installs"
