#!/usr/bin/env bash
# Runs the test suite of a build as on a small, slow machine: on two processors only
# (taskset -c 0,1) and with every fsync and fdatasync taking four times as long as it
# does here (the preload library tests/support/slow_syncs.cpp, built with the tests). A
# test that holds only at this machine's speed fails here. Not for sanitizer builds.
#   scripts/slow-machine-tests.sh [build-dir] [ctest arguments...]
#     ABNORMAL_LOGIN_SLOW_SYNCS  how many times slower a sync is (4)
#     SLOW_MACHINE_CPUS          the processors to run on (0,1)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)  # absolute: the preload is named to every process
shift || true

preload=$build/tests/support/libslow_syncs.so
if [ ! -f "$preload" ]; then
  echo "$0: $preload is missing: build the tests first (cmake --build $build)" >&2
  exit 1
fi
cpus=${SLOW_MACHINE_CPUS:-0,1}
export ABNORMAL_LOGIN_SLOW_SYNCS=${ABNORMAL_LOGIN_SLOW_SYNCS:-4}
# nproc inside taskset counts the processors left: ctest runs as many tests at once.
exec taskset -c "$cpus" env LD_PRELOAD="$preload${LD_PRELOAD:+:$LD_PRELOAD}" \
  sh -c 'exec ctest --test-dir "$0" -j "$(nproc)" --output-on-failure "$@"' "$build" "$@"
