#!/usr/bin/env bash
# login-watch against its floors (bench/watch_floor.cpp), in alternating runs:
#
#  - the reading: N sshd logins in a journal file (written by systemd-journal-remote, as
#    watch-vs-replay.sh writes them), read by `login-watch --until-idle --from=oldest
#    --json` with a plugin whose Analyze does nothing, beside `watch_floor read`, which
#    reads the same fields of the same entries with the same matches and nothing else
#    (goal: at most 1.5 x the floor);
#  - the work per event: the same journal with the real plugin (a fresh history on tmpfs
#    each run), beside `watch_floor analyze`: the same reading, the event built and the
#    plugin's Analyze, no outbox, no cursor (goal: at most 1.05 x the floor);
#  - the latency: a journal file written live by systemd-journal-remote with RATE other
#    entries a second and a login every 5 to 25 ms, from the login's write to its line on
#    the follower's standard output (bench/watch_latency.cpp): login-watch --json with a
#    plugin that alerts on every login beside `watch_floor follow` (sd_journal_wait, the
#    entry's fields, the line printed), ROUNDS rounds of LOGINS logins each, in turn (goal:
#    login-watch's p99 at most 2 x the floor's).
#
# Each pair runs RUNS times, the two in turn (which goes first alternating); the best
# elapsed time of each is printed beside its floor with the ratio.
#
#   bench/watch-vs-floors.sh <build dir> [N [RUNS [LOGINS [ROUNDS [RATE]]]]]
#       defaults: 100000 logins, 3 runs, 100 timed logins a round, 4 rounds, 1000/s
#   bench/watch-vs-floors.sh <build dir> --smoke    2,000 logins, 1 run, 2 rounds of 20
#
# Everything goes to /dev/shm; set ABNORMAL_LOGIN_BENCH_TMPFS to put it elsewhere.
set -euo pipefail
build=$(cd "${1:?usage: $0 <build dir> [N [RUNS [LOGINS [ROUNDS [RATE]]]]] | --smoke}" && pwd)
if [[ ${2:-} == --smoke ]]; then
  set -- "$1" 2000 1 20 2 1000
fi
n=${2:-100000}
runs=${3:-3}
latency_logins=${4:-100}
rounds=${5:-4}
rate=${6:-1000}
bench="$build/bench"
plugin="$bench/plugin-watch/abnormal_login.so"
nothing="$bench/plugin-watch-bench/bench_watch_nothing_plugin.so"
alerting="$bench/plugin-watch-bench/bench_watch_alert_plugin.so"
remote=$(command -v systemd-journal-remote || echo /lib/systemd/systemd-journal-remote)
[[ -x $remote ]] || { echo "watch-vs-floors: no systemd-journal-remote" >&2; exit 1; }

dir=$(mktemp -d "${ABNORMAL_LOGIN_BENCH_TMPFS:-/dev/shm}/watch-floors.XXXXXX")
trap 'rm -rf "$dir"; rm -f "$bench/roots/watch"' EXIT
mkdir -p "$bench/roots" "$dir/journal" "$dir/live"
ln -sfn "$dir/root" "$bench/roots/watch"

here=$(cd "$(dirname "$0")" && pwd)
. "$here/journal-logins.sh"
# The logins of watch-vs-replay.sh.
journal_logins "$n" "$dir/journal/bench.journal"

fresh_root() {
  rm -rf "$dir/root" "$dir/state"
  mkdir -p "$dir/root/usr/share/geoip"
  cp "$bench/geoip/GeoLiteCity.dat" "$bench/geoip/GeoLiteCityv6.dat" "$dir/root/usr/share/geoip/"
}
. "$here/timed.sh"

watch() {  # watch PLUGIN: login-watch over the journal; "seconds kib"
  fresh_root
  # --history: the rooted plugin's own file, which the watcher reads before each Analyze
  # as an installed one reads the plugin's.
  timed "$dir/watch.out" "$dir/watch.err" "$build/bin/login-watch" --plugin="$1" \
    --history="$dir/root/var/lib/tallowmere/plugin/abnormal_login/login.sqlite" \
    --journal-dir="$dir/journal" --state-dir="$dir/state" --from=oldest --until-idle --json
  grep -q "^login-watch: $n entries read, $n logins analysed" "$dir/watch.err" ||
    { cat "$dir/watch.err" >&2; exit 1; }
}
floor() {  # floor MODE [PLUGIN]: watch_floor over the journal; "seconds kib"
  fresh_root
  timed "$dir/floor.out" "$dir/floor.err" "$bench/watch_floor" "$1" "$dir/journal" "${@:2}"
  grep -q "^$n entries, " "$dir/floor.err" || { cat "$dir/floor.err" >&2; exit 1; }
}

read_watch="" read_floor="" event_watch="" event_floor="" watch_alerts="" floor_alerts=""
for ((run = 0; run < runs; run++)); do
  for turn in 0 1; do
    if (((run + turn) % 2 == 0)); then
      read -r seconds _ < <(watch "$nothing")
      read_watch=$(best "$read_watch" "$seconds")
    else
      read -r seconds _ < <(floor read)
      read_floor=$(best "$read_floor" "$seconds")
    fi
  done
  for turn in 0 1; do
    if (((run + turn) % 2 == 0)); then
      read -r seconds _ < <(watch "$plugin")
      event_watch=$(best "$event_watch" "$seconds")
      watch_alerts=$(wc -l <"$dir/watch.out")
    else
      read -r seconds _ < <(floor analyze "$plugin")
      event_floor=$(best "$event_floor" "$seconds")
      floor_alerts=$(wc -l <"$dir/floor.out")
    fi
  done
done

echo "login-watch over $n journal logins, best of $runs runs each, in turn with its floor"
echo "figure                         login-watch s  floor s  ratio  goal   alerts watch/floor"
awk -v w="$read_watch" -v f="$read_floor" 'BEGIN {
  printf "%-30s %13.3f  %7.3f  %5.2f  <=1.5  -\n", "do-nothing plugin / reading", w, f, w / f }'
awk -v w="$event_watch" -v f="$event_floor" -v wa="$watch_alerts" -v fa="$floor_alerts" 'BEGIN {
  printf "%-30s %13.3f  %7.3f  %5.3f  <=1.05 %d/%d\n", "real plugin / per-event", w, f, w / f, wa, fa }'

echo "login -> line with a live journal of $rate other entries/s, $rounds rounds of $latency_logins logins, in turn"
user=$(getent passwd | awk -F: '$3 < 65534 { print $1; exit }')
"$bench/watch_latency" "$remote" "$dir/live" "$user" "$latency_logins" "$rounds" "$rate" \
  floor -- "$bench/watch_floor" follow "$dir/live" -- \
  login-watch -- "$build/bin/login-watch" --plugin="$alerting" --journal-dir="$dir/live" \
  --state-dir="$dir/live-state" --from=now --json
