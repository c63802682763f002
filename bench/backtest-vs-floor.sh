#!/usr/bin/env bash
# The backtest of login-replay against its floor (bench/backtest_floor.cpp: the same
# decisions in the cheapest way) on a realistic stream (bench/backtest_stream.cpp) and a
# GeoIP City file of 346,399 IPv4 ranges written by the project's writer; 10^4, 10^5 and
# 10^6 events on tmpfs and on disk. Prints, per size and medium, the best of the runs of
# each of three runs (elapsed seconds; peak resident memory, the highest), the ratio backtest / floor, and
# whether the two printed the same alerts and left the same rows.
#
#   bench/backtest-vs-floor.sh <build dir>            the full run (a few minutes)
#   bench/backtest-vs-floor.sh <build dir> --smoke    2,000 events on tmpfs, a small
#                                                     GeoIP file, one run each
#
# The histories go to /var/tmp (real disk) and /dev/shm (tmpfs); set
# ABNORMAL_LOGIN_BENCH_DISK / ABNORMAL_LOGIN_BENCH_TMPFS to put them elsewhere.
set -euo pipefail
build=$(cd "${1:?usage: $0 <build dir> [--smoke]}" && pwd)
mode=${2:-full}
here=$(cd "$(dirname "$0")" && pwd)
bench="$build/bench"
replay="$build/bin/login-replay"
writer="$build/tools/geoip-city-writer/geoip-city-writer"
fixtures="$bench/backtest-fixtures"
mkdir -p "$fixtures"

if [[ $mode == --smoke ]]; then
  sizes=(2000) ranges=10000 media=(tmpfs) runs=1
else
  sizes=(10000 100000 1000000) ranges=346399 media=(tmpfs disk) runs=${BACKTEST_RUNS:-3}
fi

v4="$fixtures/GeoLiteCity-$ranges.dat"
v6="$fixtures/GeoLiteCityv6.dat"
[[ -s $v4 ]] || "$bench/backtest_stream" --geoip-csv --ranges="$ranges" | "$writer" --ipv4 -o "$v4"
[[ -s $v6 ]] || "$writer" --ipv6 -o "$v6" "$here/../tests/data/geoip-v6.csv"
for n in "${sizes[@]}"; do
  [[ -s $fixtures/events-$n.jsonl ]] || "$bench/backtest_stream" --events="$n" >"$fixtures/events-$n.jsonl"
done

# rows FILE: a digest of every row of both tables.
rows() {
  sqlite3 -readonly "$1" "SELECT * FROM login ORDER BY id; SELECT * FROM first_login ORDER BY uid;" |
    sha256sum
}

# calc EXPRESSION: the value of an arithmetic expression of decimals.
calc() { awk "BEGIN { printf \"%.4f\", $1 }"; }
# less A B: whether the decimal A is below B.
less() { awk "BEGIN { exit !($1 < $2) }"; }

# timed OUT ERR COMMAND...: runs it, prints "seconds peak-KiB" (the elapsed time to the
# millisecond, the peak from GNU time).
timed() {
  local out=$1 err=$2 begin end
  shift 2
  begin=$(date +%s%N)
  /usr/bin/time -o "$err.time" -f '%M' "$@" >"$out" 2>"$err"
  end=$(date +%s%N)
  echo "$(calc "($end - $begin) / 1000000000") $(cat "$err.time")"
}

echo "events   medium  floor s  backtest s  ratio  floor MiB  backtest MiB  alerts  same alerts  same rows"
for n in "${sizes[@]}"; do
  for medium in "${media[@]}"; do
    if [[ $medium == disk ]]; then base=${ABNORMAL_LOGIN_BENCH_DISK:-/var/tmp}; else base=${ABNORMAL_LOGIN_BENCH_TMPFS:-/dev/shm}; fi
    dir=$(mktemp -d "$base/backtest-bench.XXXXXX")
    best_floor="" best_backtest="" floor_kib=0 backtest_kib=0
    for ((run = 0; run < runs; run++)); do
      rm -f "$dir"/*.sqlite*
      read -r seconds kib < <(timed "$dir/floor.out" "$dir/floor.err" \
        "$bench/backtest_floor" "$dir/floor.sqlite" "$v4" "$v6" "$fixtures/events-$n.jsonl")
      if [[ -z $best_floor ]] || less "$seconds" "$best_floor"; then best_floor=$seconds; fi
      ((kib > floor_kib)) && floor_kib=$kib
      read -r seconds kib < <(timed "$dir/backtest.out" "$dir/backtest.err" \
        "$replay" --no-syslog --backtest="$dir/backtest.sqlite" --geoip-v4="$v4" --geoip-v6="$v6" \
        "$fixtures/events-$n.jsonl")
      if [[ -z $best_backtest ]] || less "$seconds" "$best_backtest"; then best_backtest=$seconds; fi
      ((kib > backtest_kib)) && backtest_kib=$kib
    done
    same_alerts=no same_rows=no
    cmp -s "$dir/floor.out" "$dir/backtest.out" && same_alerts=yes
    [[ $(rows "$dir/floor.sqlite") == $(rows "$dir/backtest.sqlite") ]] && same_rows=yes
    printf '%-8s %-7s %7.3f  %10.3f  %5.2f  %9.1f  %12.1f  %6s  %11s  %9s\n' "$n" "$medium" \
      "$best_floor" "$best_backtest" "$(calc "$best_backtest / $best_floor")" \
      "$(calc "$floor_kib / 1024")" "$(calc "$backtest_kib / 1024")" \
      "$(wc -l <"$dir/backtest.out")" "$same_alerts" "$same_rows"
    rm -rf "$dir"
  done
done
