#!/usr/bin/env bash
# Installs what building, running and testing the front-end, the benchmarks and the screenshots
# need, from Debian's packages: the one list of them. Every program a test or script runs is also
# declared, with its package, in cmake/ExternalTools.cmake; scripts/check-tools.sh holds the two
# together.
# Idempotent: when everything is there it asks dpkg only and returns at once.
# Usage: scripts/setup.sh            install what is missing
#        scripts/setup.sh --list     print the list, one package a line
set -euo pipefail

packages=(
  # the build
  build-essential binutils cmake ninja-build pkgconf
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libx11-dev
  libyaml-cpp-dev libfontconfig-dev libre2-dev
  fonts-ipafont-gothic fonts-dejavu-core fonts-noto-color-emoji
  help2man go-md2man groff-base man-db
  # the sanitizer and fuzz builds
  clang libclang-rt-14-dev llvm-14
  # the tests, the screenshots and the benchmarks on a virtual X server
  xvfb xauth xdotool x11-utils imagemagick imagemagick-6.q16 openbox
  procps mawk bsdextrautils jq desktop-file-utils
  # the package: built, checked and installed
  dpkg dpkg-dev fakeroot file lintian
  # the trace, read back with the tools its users read it with
  sigrok-cli gtkwave
  # the benchmarks' anchors
  libbenchmark-dev hyperfine xterm rxvt-unicode xfonts-base
  # scripts/fresh-check.sh: a fresh Debian root, and the clone put into it
  mmdebstrap git
  # the reliability tests: a small full disk (a tmpfs in a mount namespace of its own)
  mount
  # the JUnit report, read by a real XML parser as CI servers read it
  libxml2-utils
  # the time channel's handoff: its model checked (SPIN compiles its verifiers with gcc), and
  # real runs on an over-subscribed machine
  spin stress-ng
  # vorlik-run's stops for a debugger and its client wrappers, run for real
  gdb valgrind strace
)

if [ "${1:-}" = --list ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep '^install ok installed$' >/dev/null; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
