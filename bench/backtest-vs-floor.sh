#!/usr/bin/env bash
# The backtest of login-replay against its floor (bench/backtest_floor.cpp --small-reader:
# the same decisions in the cheapest way, on one thread, its lines read by a small reader
# of its own) on a realistic stream (bench/backtest_stream.cpp) and a GeoIP City file of
# 346,399 IPv4 ranges written by the project's writer; 10^6 and 10^7 events on tmpfs and
# on disk, the backtest with --jobs 1, 2, 4 and 8. The programs run alternating: each
# round runs the floor, then the backtest with each count of jobs, and the next round
# again, so that a change of the machine's load falls on all of them alike. Prints, per
# size, medium and jobs, the best of three rounds (elapsed seconds; peak resident memory,
# the highest), the ratio backtest / floor, the parallel efficiency (the time of --jobs=1
# over jobs times the time of --jobs=N, when --jobs=1 is run), and whether the two
# printed the same alerts and left the same rows (compared without the ids, which the
# parts of --jobs above 1 number apart for the rows they make).
#
#   bench/backtest-vs-floor.sh <build dir>            the full run (about an hour)
#   bench/backtest-vs-floor.sh <build dir> --smoke    2,000 events on tmpfs, a small
#                                                     GeoIP file, one run each
#
# BACKTEST_SIZES (e.g. "1000000"), BACKTEST_MEDIA ("tmpfs", "disk" or both),
# BACKTEST_JOBS (e.g. "1 4") and BACKTEST_RUNS (rounds) narrow the full run.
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
  sizes=(2000) ranges=10000 media=(tmpfs) runs=${BACKTEST_RUNS:-1}
else
  read -r -a sizes <<<"${BACKTEST_SIZES:-1000000 10000000}"
  read -r -a media <<<"${BACKTEST_MEDIA:-tmpfs disk}"
  ranges=346399 runs=${BACKTEST_RUNS:-3}
fi
read -r -a jobs_counts <<<"${BACKTEST_JOBS:-1 2 4 8}"

v4="$fixtures/GeoLiteCity-$ranges.dat"
v6="$fixtures/GeoLiteCityv6.dat"
[[ -s $v4 ]] || "$bench/backtest_stream" --geoip-csv --ranges="$ranges" | "$writer" --ipv4 -o "$v4"
[[ -s $v6 ]] || "$writer" --ipv6 -o "$v6" "$here/../tests/data/geoip-v6.csv"
for n in "${sizes[@]}"; do
  [[ -s $fixtures/events-$n.jsonl ]] || "$bench/backtest_stream" --events="$n" >"$fixtures/events-$n.jsonl"
done

# rows FILE: a digest of every row of both tables, without the ids.
rows() {
  sqlite3 -readonly "$1" "SELECT uid, ip, country, token, last_timestamp FROM login
    ORDER BY uid, ip, token, country, last_timestamp; SELECT * FROM first_login ORDER BY uid;" |
    sha256sum
}

# calc EXPRESSION: the value of an arithmetic expression of decimals.
calc() { awk "BEGIN { printf \"%.4f\", $1 }"; }
# less A B: whether the decimal A is below B.
less() { awk "BEGIN { exit !($1 < $2) }"; }

. "$here/timed.sh"

echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
echo "events    medium  jobs  floor s  backtest s  ratio  efficiency  floor MiB  backtest MiB  alerts  same alerts  same rows"
for n in "${sizes[@]}"; do
  for medium in "${media[@]}"; do
    if [[ $medium == disk ]]; then base=${ABNORMAL_LOGIN_BENCH_DISK:-/var/tmp}; else base=${ABNORMAL_LOGIN_BENCH_TMPFS:-/dev/shm}; fi
    dir=$(mktemp -d "$base/backtest-bench.XXXXXX")
    best_floor="" floor_kib=0
    declare -A best_backtest=() backtest_kib=()
    for ((run = 0; run < runs; run++)); do
      rm -f "$dir"/*.sqlite*
      read -r seconds kib < <(timed "$dir/floor.out" "$dir/floor.err" \
        "$bench/backtest_floor" --small-reader "$dir/floor.sqlite" "$v4" "$v6" \
        "$fixtures/events-$n.jsonl")
      best_floor=$(best "$best_floor" "$seconds")
      ((kib > floor_kib)) && floor_kib=$kib
      for jobs in "${jobs_counts[@]}"; do
        rm -f "$dir/backtest-$jobs".sqlite*
        read -r seconds kib < <(timed "$dir/backtest-$jobs.out" "$dir/backtest-$jobs.err" \
          "$replay" --no-syslog --backtest="$dir/backtest-$jobs.sqlite" --jobs="$jobs" \
          --geoip-v4="$v4" --geoip-v6="$v6" "$fixtures/events-$n.jsonl")
        best_backtest[$jobs]=$(best "${best_backtest[$jobs]:-}" "$seconds")
        ((kib > ${backtest_kib[$jobs]:-0})) && backtest_kib[$jobs]=$kib
      done
    done
    floor_rows=$(rows "$dir/floor.sqlite")
    for jobs in "${jobs_counts[@]}"; do
      same_alerts=no same_rows=no
      cmp -s "$dir/floor.out" "$dir/backtest-$jobs.out" && same_alerts=yes
      [[ $(rows "$dir/backtest-$jobs.sqlite") == "$floor_rows" ]] && same_rows=yes
      efficiency=-
      [[ -n ${best_backtest[1]:-} ]] &&
        efficiency=$(awk "BEGIN { printf \"%.2f\", ${best_backtest[1]} / ($jobs * ${best_backtest[$jobs]}) }")
      printf '%-9s %-7s %4s  %7.3f  %10.3f  %5.2f  %10s  %9.1f  %12.1f  %6s  %11s  %9s\n' "$n" \
        "$medium" "$jobs" "$best_floor" "${best_backtest[$jobs]}" \
        "$(calc "${best_backtest[$jobs]} / $best_floor")" "$efficiency" "$(calc "$floor_kib / 1024")" \
        "$(calc "${backtest_kib[$jobs]} / 1024")" "$(wc -l <"$dir/backtest-$jobs.out")" \
        "$same_alerts" "$same_rows"
    done
    unset best_backtest backtest_kib
    rm -rf "$dir"
  done
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
