#!/usr/bin/env bash
# login-watch against login-replay on the same logins: N sshd logins in a journal file
# (written by systemd-journal-remote), read by login-watch --until-idle through Analyze
# (each alert with its reason: the history read before each call, --history), and the
# same N events as JSON Lines replayed by login-replay through Analyze, each with a fresh
# history on tmpfs, in alternating runs. Prints entries per second, the best
# elapsed time of each, their ratio (goal: login-watch at most 1.2 x login-replay), the
# peak resident memory of each (login-watch's includes the pages of the journal file it
# maps, which the kernel may drop at will) and their alert counts.
#
#   bench/watch-vs-replay.sh <build dir> [N] [RUNS]   N logins (default 100000), RUNS
#                                                     runs of each (default 3)
#
# The root, the journal and the state go to /dev/shm; set ABNORMAL_LOGIN_BENCH_TMPFS to
# put them elsewhere.
set -euo pipefail
build=$(cd "${1:?usage: $0 <build dir> [N]}" && pwd)
n=${2:-100000}
runs=${3:-3}
bench="$build/bench"
plugin="$bench/plugin-watch/abnormal_login.so"
remote=$(command -v systemd-journal-remote || echo /lib/systemd/systemd-journal-remote)
[[ -x $remote ]] || { echo "watch-vs-replay: no systemd-journal-remote" >&2; exit 1; }

dir=$(mktemp -d "${ABNORMAL_LOGIN_BENCH_TMPFS:-/dev/shm}/watch-bench.XXXXXX")
trap 'rm -rf "$dir"; rm -f "$bench/roots/watch"' EXIT
mkdir -p "$bench/roots" "$dir/journal"
ln -sfn "$dir/root" "$bench/roots/watch"

here=$(cd "$(dirname "$0")" && pwd)
. "$here/journal-logins.sh"
journal_logins "$n" "$dir/journal/bench.journal" "$dir/events.jsonl"

fresh_root() {
  rm -rf "$dir/root" "$dir/state"
  mkdir -p "$dir/root/usr/share/geoip"
  cp "$bench/geoip/GeoLiteCity.dat" "$bench/geoip/GeoLiteCityv6.dat" "$dir/root/usr/share/geoip/"
}
. "$here/timed.sh"

watch_best="" replay_best="" watch_kib=0 replay_kib=0
for ((run = 0; run < runs; run++)); do
  fresh_root
  read -r seconds kib < <(timed "$dir/watch.out" "$dir/watch.err" "$build/bin/login-watch" \
    --plugin="$plugin" --journal-dir="$dir/journal" --state-dir="$dir/state" --from=oldest \
    --until-idle --json \
    --history="${BENCH_HISTORY:-$dir/root/var/lib/tallowmere/plugin/abnormal_login/login.sqlite}")
  grep -q "^login-watch: $n entries read, $n logins analysed" "$dir/watch.err" ||
    { cat "$dir/watch.err" >&2; exit 1; }
  watch_best=$(best "$watch_best" "$seconds")
  ((kib > watch_kib)) && watch_kib=$kib
  fresh_root
  read -r seconds kib < <(timed "$dir/replay.out" "$dir/replay.err" "$build/bin/login-replay" \
    --plugin="$plugin" --no-syslog "$dir/events.jsonl")
  replay_best=$(best "$replay_best" "$seconds")
  ((kib > replay_kib)) && replay_kib=$kib
done

echo "logins  login-watch s  entries/s  login-replay s  events/s  ratio  watch MiB  replay MiB  alerts watch/replay"
awk -v n="$n" -v w="$watch_best" -v r="$replay_best" -v wk="$watch_kib" -v rk="$replay_kib" \
  -v wa="$(wc -l <"$dir/watch.out")" -v ra="$(wc -l <"$dir/replay.out")" 'BEGIN {
  printf "%-7d %13.3f  %9.0f  %14.3f  %8.0f  %5.2f  %9.1f  %10.1f  %d/%d\n",
    n, w, n / w, r, n / r, w / r, wk / 1024, rk / 1024, wa, ra }'
