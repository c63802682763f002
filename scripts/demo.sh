#!/usr/bin/env bash
# Installs what is missing, builds the plugin with its data rooted inside the build tree
# (so it runs as an ordinary user), and replays the demo's login events through it.
#   scripts/demo.sh [build-dir] [--fresh]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-demo}
shift || true

"$top/scripts/install-dependencies.sh" --demo
cmake -S "$top" -B "$build" -DABNORMAL_LOGIN_ROOT="$build/root" -DBUILD_TESTING=OFF \
  -DABNORMAL_LOGIN_BENCHMARKS=OFF > "$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)" > "$build.build.log" 2>&1 ||
  { tail -50 "$build.build.log" >&2; exit 1; }
exec "$top/examples/run-demo.sh" "$build" "$@"
