#!/usr/bin/env bash
# Installs what building, running and testing the front-end need, from Debian's packages.
# Idempotent: when everything is there it asks dpkg only and returns at once.
# Usage: scripts/setup.sh [extra package ...]
set -euo pipefail

packages=(
  build-essential cmake ninja-build
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  fonts-ipafont-gothic fonts-dejavu-core
  xvfb xauth xdotool x11-utils imagemagick procps desktop-file-utils libx11-dev openbox
  clang libclang-rt-14-dev
  help2man groff-base man-db dpkg-dev fakeroot file lintian pkgconf jq
  libyaml-cpp-dev libfontconfig-dev
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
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
