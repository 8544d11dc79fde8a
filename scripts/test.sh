#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs every test; then the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets
# for a bounded time each.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIK_WERROR=ON -DBUILD_TESTING=ON >/dev/null
# Before anything is built: a program the tests run that setup.sh would not install fails here.
bash scripts/check-tools.sh build-test
cmake --build build-test -j "$jobs"
ctest --test-dir build-test --output-on-failure --no-tests=error -j "$jobs"

bash scripts/sanitize.sh build-test-asan
VORLIK_FUZZ_SECONDS=${VORLIK_FUZZ_SECONDS:-45} bash scripts/fuzz.sh build-test-fuzz
