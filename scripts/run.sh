#!/usr/bin/env bash
# Installs what is missing, builds the front-end and the stand-in client, and starts the front-end.
# Without a display (a server, a CI machine) it runs on a virtual X server instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target PRJ_VORLIK1 brennix
# The declared programs (cmake/ExternalTools.cmake), as the configure found them.
export PATH="$PWD/build/tools/bin:$PATH"
# Qt wants a runtime folder of the user's own, which a desktop session gives and a server lacks.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$PWD/build/runtime"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running on a virtual X server (xvfb-run). Stop it with Ctrl+C." >&2
  exec xvfb-run -a -s "-screen 0 1920x1080x24" build/bin/PRJ_VORLIK1
fi
exec build/bin/PRJ_VORLIK1
