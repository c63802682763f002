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

# The accounts of the logins: real ones, since login-watch asks the passwd database.
mapfile -t accounts < <(getent passwd | awk -F: '$3 < 65534 { print $1 ":" $3 }' | head -16)
printf '%s\n' "${accounts[@]}" | awk -F: -v n="$n" -v events="$dir/events.jsonl" '
  { user[NR - 1] = $1; uid[NR - 1] = $2; users = NR }
  END {
    srand(7)
    split("192.0.2 198.51.100 203.0.113 8.8.8", nets, " ")
    t0 = 1766000000000000; step = int(40 * 86400 * 1000000 / n)
    for (i = 0; i < n; i++) {
      u = int(rand() * users); t = t0 + i * step
      ip = nets[1 + int(rand() * (rand() < 0.9 ? 1 : 4))] "." (1 + u * 10 + int(rand() * 3))
      key = sprintf("SHA256:%043d", u * 7 + int(rand() * (rand() < 0.95 ? 2 : 9)))
      printf "__REALTIME_TIMESTAMP=%.0f\n__MONOTONIC_TIMESTAMP=%d\n", t, i + 1
      printf "_BOOT_ID=3f1b6c4e2a9d4d7f8b1e0c2a5d6e7f80\n_UID=0\n_SYSTEMD_UNIT=ssh.service\n"
      printf "SYSLOG_IDENTIFIER=sshd\nMESSAGE=Accepted publickey for %s from %s port %d ssh2: ED25519 %s\n\n", user[u], ip, 30000 + i % 30000, key
      printf "{\"TYPE\":\"login\",\"UNIXTIME\":\"%.0f\",\"ARGS\":{\"USER\":\"%s\",\"UID\":\"%s\",\"IP\":\"%s\",\"TOKEN\":\"%s\",\"PROTOCOL\":\"SSH\"}}\n", int(t / 1000000), user[u], uid[u], ip, key > events
    }
  }' | "$remote" --output="$dir/journal/bench.journal" - 2>/dev/null

fresh_root() {
  rm -rf "$dir/root" "$dir/state"
  mkdir -p "$dir/root/usr/share/geoip"
  cp "$bench/geoip/GeoLiteCity.dat" "$bench/geoip/GeoLiteCityv6.dat" "$dir/root/usr/share/geoip/"
}
. "$(cd "$(dirname "$0")" && pwd)/timed.sh"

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
