#!/usr/bin/env bash
# The whole test suite once under LeakSanitizer: an AddressSanitizer build (LeakSanitizer
# is part of it) whose every test must end without a leak report. The test executables
# dlopen the plugin and never unload it, as the host does; that is not a leak.
#
#   .ci/leak-check.sh [build dir (<top>/build-lsan)]
#
# Before the suite, a canary proves that LeakSanitizer works here and sees a leak made
# inside a dlopen'ed library that is never unloaded (the plugin's situation): if it did
# not, a clean suite would prove nothing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-lsan}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=${LSAN_OPTIONS:-}

canary=$(mktemp -d)
trap 'rm -rf "$canary"' EXIT
cat >"$canary/leaky.cpp" <<'CPP'
#include <cstdlib>
extern "C" void *volatile kept;
void *volatile kept;
extern "C" void Leak() { kept = std::malloc(4242); kept = nullptr; }
CPP
cat >"$canary/main.cpp" <<'CPP'
#include <dlfcn.h>
int main(int, char **argv) {
  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);  // never closed, as the host does
  if (library == nullptr) return 2;
  reinterpret_cast<void (*)()>(dlsym(library, "Leak"))();
  return 0;
}
CPP
c++ -fsanitize=address -g -fPIC -shared -o "$canary/leaky.so" "$canary/leaky.cpp"
c++ -fsanitize=address -g -o "$canary/main" "$canary/main.cpp" -ldl
if ASAN_OPTIONS=detect_leaks=1 "$canary/main" "$canary/leaky.so" >"$canary/out" 2>&1 ||
   ! grep -q "LeakSanitizer: detected memory leaks" "$canary/out" ||
   ! grep -q "4242 byte" "$canary/out"; then
  cat "$canary/out"
  echo "leak-check: LeakSanitizer does not report the canary's leak here; the check would prove nothing" >&2
  exit 1
fi
echo "leak-check: canary leak reported, LeakSanitizer works"

cmake -S "$top" -B "$build" -DABNORMAL_LOGIN_WERROR=ON -DABNORMAL_LOGIN_SANITIZE=address,undefined \
  -DABNORMAL_LOGIN_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
log=$build/leak-check.log
set +e
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
if grep -q "LeakSanitizer" "$log"; then
  echo "leak-check: leaks reported, see $log" >&2
  exit 1
fi
exit "$status"
