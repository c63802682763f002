#!/usr/bin/env bash
# Runs the benchmarks of Analyze and the per-event counters; docs/PERFORMANCE.md holds the
# figures of the last full run and the machine it ran on.
#
#   bench/run-benchmarks.sh <build dir>           the full run (about 10 minutes)
#   bench/run-benchmarks.sh <build dir> --smoke   a brief run for CI: small history, no
#                                                 repetitions, no pass bar on time
#
# The temporary roots go to /var/tmp (real disk) and /dev/shm (tmpfs); set
# ABNORMAL_LOGIN_BENCH_DISK / ABNORMAL_LOGIN_BENCH_TMPFS to put them elsewhere.
set -euo pipefail
build=$(cd "${1:?usage: $0 <build dir> [--smoke]}" && pwd)
mode=${2:-full}
here=$(cd "$(dirname "$0")" && pwd)
bench="$build/bench"

if [[ $mode == --smoke ]]; then
  "$bench/analyze_bench" --history_rows=1000 --benchmark_min_time=0.01
  "$bench/connection_settings_bench" --history_rows=1000 --benchmark_min_time=0.01 \
    --benchmark_filter='settings/(DELETE/FULL|WAL/FULL)/'
  "$here/count-per-event.sh" "$build" compare tmpfs 1000 20
  "$bench/analyze_alternating" tmpfs known_source 1000 2 20
  "$bench/heavy_user_bench" --user_rows=100,1000 --media=tmpfs --benchmark_min_time=0.01
  "$bench/login_history_bench" --history_rows=1000 --benchmark_min_time=0.01
  "$bench/history_beside_host" tmpfs prune 20000
  "$here/backtest-vs-floor.sh" "$build" --smoke
  "$here/watch-vs-replay.sh" "$build" 2000 1
  "$here/watch-vs-floors.sh" "$build" --smoke
  /usr/bin/python3 "$here/report-page-bench.py" "$build/bin/login-watch" 2000 10
  exit 0
fi

echo "== machine"
echo "nproc: $(nproc)"
grep -m1 'model name' /proc/cpuinfo || true
for dir in "${ABNORMAL_LOGIN_BENCH_DISK:-/var/tmp}" "${ABNORMAL_LOGIN_BENCH_TMPFS:-/dev/shm}"; do
  df -T "$dir" | tail -1
done

echo "== Analyze per event: plugin against floor, disk and tmpfs, 1k / 100k / 1M rows"
"$bench/analyze_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

echo "== plugin against floor in alternating rounds, 100k rows: tmpfs 7 rounds, disk 5"
for path in known_source first_login; do
  "$bench/analyze_alternating" tmpfs "$path" 100000 7 | tail -1
  "$bench/analyze_alternating" disk "$path" 100000 5 | tail -1
done

echo "== one user's history growing: 10^2 to 10^5 rows of one user among 10^5 rows of others"
"$bench/heavy_user_bench" --benchmark_min_time=0.5 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

echo "== connection settings, real disk, 1 and 8 callers"
"$bench/connection_settings_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

echo "== system calls per event, plugin beside floor (100,000 rows, tmpfs)"
"$here/count-per-event.sh" "$build" compare tmpfs 100000 200

echo "== system calls and fsyncs per event (100,000 rows)"
for path in first_login known_source new_source_alert local_address rejected; do
  for impl in plugin floor; do
    echo "$path $impl: $("$here/count-per-event.sh" "$build" syscalls "$impl" tmpfs "$path" 100000 200 | head -1)"
  done
done

echo "== fsyncs and system calls per event for each connection setting (floor, 100,000 rows)"
for settings in DELETE/FULL DELETE/EXTRA DELETE/NORMAL TRUNCATE/FULL TRUNCATE/NORMAL \
    PERSIST/FULL PERSIST/NORMAL WAL/FULL WAL/NORMAL WAL/FULL/nockpt/ac16 WAL/FULL/nockpt/ac64 \
    WAL/FULL/nockpt/ac256 WAL/FULL/nockpt/ac1000; do
  for path in known_source first_login; do
    echo "$settings $path: $("$here/count-per-event.sh" "$build" syscalls floor tmpfs "$path" 100000 200 "$settings" | head -1)"
  done
done

echo "== instructions per event (callgrind, 1,000 rows)"
for path in first_login known_source new_source_alert local_address rejected; do
  for impl in plugin floor; do
    echo "$path $impl: $("$here/count-per-event.sh" "$build" instructions "$impl" tmpfs "$path" 1000 100)"
  done
done

echo "== login-history: show and forget per call, whole-table commands, export memory"
"$bench/login_history_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

echo "== login-history prune and forget of 10^6 rows beside a host calling every 10 ms, disk:"
echo "   plain, and every sync 20 ms slower (the slow-syncs preload)"
slow_syncs=$build/tests/support/libslow_syncs.so
for command in prune forget; do
  "$bench/history_beside_host" disk "$command"
  LD_PRELOAD="$slow_syncs" ABNORMAL_LOGIN_SLOW_SYNCS=1 ABNORMAL_LOGIN_SYNC_DELAY_MS=20 \
    "$bench/history_beside_host" disk "$command"
done

echo "== login-replay --backtest, --jobs 1/2/4/8, against its one-thread floor: 10^6 / 10^7 events, tmpfs and disk"
"$here/backtest-vs-floor.sh" "$build"

echo "== login-watch beside login-replay: 10^5 sshd logins through Analyze, tmpfs"
"$here/watch-vs-replay.sh" "$build" 100000

echo "== login-watch against its floors: 10^5 journal logins, and an alert's latency on a live journal"
"$here/watch-vs-floors.sh" "$build"

echo "== the ledger's page: 10^5 logins of 50 users, its size and chromium's render time"
/usr/bin/python3 "$here/report-page-bench.py" "$build/bin/login-watch" 100000 50
