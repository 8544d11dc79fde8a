#!/usr/bin/env bash
# Installs what is missing, builds the front-end and the stand-in client, and starts the front-end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target PRJ_VORLIK1 brennix
exec build/bin/PRJ_VORLIK1
