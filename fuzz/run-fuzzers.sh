#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each: first every kept regression input,
# then fuzzing for <seconds> from the seed corpus. A crash, leak or sanitizer report fails
# the run (exit status non-zero); the input that did it is left in <build>/artifacts/.
# The seeds of mmdb_fuzzer are the writer tests' MaxMind DB fixtures, written here by
# tests/writer/make-mmdb-fixtures.pl (libmaxmind-db-writer-perl), each once per output
# family (a first byte of 0 or 1); those of legacy_country_fuzzer are laid out below.
#
#   fuzz/run-fuzzers.sh [seconds per target (60)] [build dir (<top>/build-fuzz)]
#
# Needs: clang (Debian package clang, with libFuzzer), cmake, ninja or make, and the
# project's build dependencies (libjsoncpp-dev, libgeoip-dev, libsqlite3-dev,
# libmaxminddb-dev, libmaxmind-db-writer-perl).
set -euo pipefail
seconds=${1:-60}
top=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$top/build-fuzz}

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=${FUZZ_CC:-clang} CXX=${FUZZ_CXX:-clang++} cmake -S "$top/fuzz" -B "$build" "${generator[@]}" >/dev/null
fi
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/fuzz/lsan.supp}
mkdir -p "$build/artifacts"
status=0
# The MaxMind DB seeds, with the output family's byte before each file.
mmdb_seeds=$build/seeds/mmdb
rm -rf "$mmdb_seeds" "$build/seeds/mmdb-files"
mkdir -p "$mmdb_seeds" "$build/seeds/mmdb-files"
perl "$top/tests/writer/make-mmdb-fixtures.pl" "$build/seeds/mmdb-files"
for file in "$build"/seeds/mmdb-files/*.mmdb; do
  name=$(basename "$file" .mmdb)
  { printf '\000'; cat "$file"; } >"$mmdb_seeds/$name-ipv4-output"
  { printf '\001'; cat "$file"; } >"$mmdb_seeds/$name-ipv6-output"
done

# The legacy Country seeds, a few nodes each, laid out here byte by byte (records of 3
# bytes, little endian; a leaf is 0xFFFF00 + libGeoIP's country id: AU 16, GB 77, JP 111,
# "--" 0), with the output family's byte before each file.
legacy_seeds=$build/seeds/legacy_country
rm -rf "$legacy_seeds"
mkdir -p "$legacy_seeds"
printf '\000\020\377\377\001\000\000\000\377\377\115\377\377\000\000\000seed\377\377\377\001' >"$legacy_seeds/ipv4"
printf '\001\001\000\000\000\377\377\157\377\377\115\377\377\000\000\000seed\377\377\377\014' >"$legacy_seeds/ipv6"

for target in analyze writer mmdb legacy_country json_line login_entry; do
  fuzzer=$build/${target}_fuzzer
  options=(-rss_limit_mb=2048 -timeout=25 -max_len=4096 -artifact_prefix="$build/artifacts/$target-")
  [ "$target" = analyze ] && options+=(-dict="$top/fuzz/analyze.dict")

  regressions=("$top"/fuzz/regressions/$target/*)
  inputs=()
  for f in "${regressions[@]}"; do [ -f "$f" ] && [ "$(basename "$f")" != .keep ] && inputs+=("$f"); done
  if [ ${#inputs[@]} -gt 0 ]; then
    echo "== $target: ${#inputs[@]} regression inputs"
    "$fuzzer" "${options[@]}" "${inputs[@]}" || status=1
  fi

  # Fuzz from a working copy of the seeds, so the repository's corpus stays as it is.
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  if [ "$target" = mmdb ]; then
    cp -n "$mmdb_seeds"/* "$corpus"/
  elif [ "$target" = legacy_country ]; then
    cp -n "$legacy_seeds"/* "$corpus"/
  else
    cp -n "$top"/fuzz/corpus/$target/* "$corpus"/
  fi
  echo "== $target: fuzzing for $seconds s"
  log=$build/$target-fuzz.log
  if ! "$fuzzer" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 "$corpus" >"$log" 2>&1; then
    status=1
    tail -n 60 "$log"
    echo "== $target: FAILED; the input is in $build/artifacts/ (keep it in fuzz/regressions/$target/ once fixed)"
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|^#[0-9]+.*DONE' "$log" || true
done
exit $status
