#!/usr/bin/env bash
# Installs what is missing, configures, builds (warnings as errors) and runs every test.
#   scripts/run-tests.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
shift || true

"$top/scripts/install-dependencies.sh" --full
cmake -S "$top" -B "$build" -DABNORMAL_LOGIN_WERROR=ON "$@"
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure
