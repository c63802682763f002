#!/usr/bin/env bash
# login-watch and login-replay --journal against journal directories that hold what a
# hostile user or an unlucky disk leaves there (written by systemd-journal-remote from
# export text, trusted fields included): a user's smbd line nested 1,001 arrays deep, the
# same from smbd's own unit, and a journal file cut short. Neither program may stop or
# lose the logins around them, and each says what it left out.
#   hostile_journal_test.sh LOGIN_WATCH LOGIN_REPLAY PLUGIN PLUGIN_ROOT JOURNAL_REMOTE SCRATCH
set -euo pipefail
. "$(dirname "$0")/journal_test_lib.sh"
deep="{\"Authentication\": $(printf '%*s' 1001 '' | tr ' ' '[')"

echo "== a user's line nested 1,001 deep, and the same from smbd's unit"
rm -rf "$root/var"
j=$scratch/deep/journal s=$scratch/deep/state
{
  ssh_login $t0 root 198.51.100.7
  entry $((t0 + 1000)) 1000 session-2.scope smbd "$deep"  # logger -t smbd, any user
  entry $((t0 + 2000)) 0 smbd.service smbd "  $deep"      # smbd itself, gone wrong
  ssh_login $((t0 + 3000)) daemon 198.51.100.8
} | write_journal "$j" one
for round in first again; do
  status=0
  "$watch" --plugin="$plugin" --state-dir="$s" --journal-dir="$j" --json --from=oldest \
    --until-idle >"$scratch/out" 2>"$scratch/err" || status=$?
  err=$(cat "$scratch/err")
  [ $status -eq 0 ] || fail "$round run: status $status: $err"
  if [ $round = first ]; then
    grep -q "4 entries read, 2 logins analysed" <<<"$err" || fail "logins lost: $err"
    grep -q "1 forgery refused" <<<"$err" || fail "forgery not counted: $err"
    grep -q "1 unreadable login entry skipped" <<<"$err" || fail "unreadable entry not said: $err"
  else
    grep -q "0 entries read" <<<"$err" || fail "the restart read the entries again: $err"
  fi
done
status=0
"$replay" --plugin="$plugin" --no-syslog --journal="$j" >"$scratch/out" 2>"$scratch/err" ||
  status=$?
err=$(cat "$scratch/err")
[ $status -eq 0 ] || fail "replay: status $status: $err"
grep -q "2 events read" <<<"$err" && grep -q "1 forged login entry refused" <<<"$err" &&
  grep -q "1 unreadable login entry skipped" <<<"$err" || fail "replay: $err"

echo "== a journal file cut short: named, and the other files read"
rm -rf "$root/var"
j=$scratch/cut/journal
ssh_login $t0 root 198.51.100.7 | write_journal "$j" whole
{
  ssh_login $((t0 + 1000)) daemon 198.51.100.8
  for i in $(seq 200); do entry $((t0 + 2000 + i)) 0 ssh.service sshd "Server listening on :: port 22."; done
} | write_journal "$j" cut
truncate --size=$(($(stat -c %s "$j/cut.journal") / 2)) "$j/cut.journal"
geoip=(--geoip-v4="$root/usr/share/geoip/GeoLiteCity.dat"
  --geoip-v6="$root/usr/share/geoip/GeoLiteCityv6.dat")
for backtest in "" "--backtest=$scratch/backtest.sqlite"; do
  status=0
  if [ -n "$backtest" ]; then options=("$backtest" "${geoip[@]}"); else options=(--plugin="$plugin"); fi
  "$replay" --no-syslog --journal="$j" "${options[@]}" >"$scratch/out" 2>"$scratch/err" ||
    status=$?
  err=$(cat "$scratch/err")
  [ $status -eq 0 ] || fail "cut ${backtest:+(backtest)}: status $status: $err"
  grep -q "the journal file $j/cut.journal is cut short" <<<"$err" ||
    fail "cut file not named ${backtest:+(backtest)}: $err"
  grep -q "1 event read\|backtest of 1 events" <<<"$err" || fail "the whole file not read ${backtest:+(backtest)}: $err"
done
status=0
"$watch" --plugin="$plugin" --state-dir="$scratch/cut/state" --journal-dir="$j" --from=oldest \
  --until-idle >"$scratch/out" 2>"$scratch/err" || status=$?
err=$(cat "$scratch/err")
[ $status -eq 0 ] && grep -q "1 entry read, 1 login analysed" <<<"$err" || fail "watch, cut: $err"

[ $failures -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "all passed"
