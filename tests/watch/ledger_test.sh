#!/usr/bin/env bash
# The ledger of logins (ledger.sqlite in login-watch's state directory) against journal
# directories written by systemd-journal-remote, with the rooted plugin:
# - one run: a row for every login, equal (but for the source and the alert's id) to the
#   rows of login-replay --journal --backtest --ledger over the same journal (with one
#   part or three), whose reasons are --explain's "why", each alert's row with its id;
# - SIGKILL at random moments of runs over a longer stream, each run started again until
#   one ends by itself: every alert in the outbox or on standard output has exactly one
#   row, every login exactly one row, none twice; the same over a backlog without alerts,
#   whose rows are committed on the cadence, with the position stored never past the
#   ledger's;
# - --prune-ledger=DAYS removes exactly the rows older than DAYS days;
# - a symbolic link or a FIFO at ledger.sqlite is refused with a message, nothing written
#   through it, no wait.
#   ledger_test.sh LOGIN_WATCH LOGIN_REPLAY PLUGIN PLUGIN_ROOT JOURNAL_REMOTE SCRATCH [KILL_AT_SYNC]
# KILL_AT_SYNC: the preload library that kills a run right after its N-th sync, N drawn at
# random for each run, so that the kills land between the syncs of the history, the
# ledger, the outbox and the position (on tmpfs a kill at a random time would mostly
# land in the computing between them); without it, the kills come at random times.
set -euo pipefail
watch=$1 replay=$2 plugin=$3 root=$4 remote=$5 scratch=$6 kill_at_sync=${7:-}
[ -x "$remote" ] || { echo "skip: no systemd-journal-remote at $remote"; exit 77; }
command -v sqlite3 >/dev/null || { echo "skip: no sqlite3"; exit 77; }
rm -rf "$scratch"
mkdir -p "$scratch"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

day=86400000000
t0=1766000000000000
boot=3f1b6c4e2a9d4d7f8b1e0c2a5d6e7f80
history=$root/var/lib/tallowmere/plugin/abnormal_login/login.sqlite
geoip=(--geoip-v4="$root/usr/share/geoip/GeoLiteCity.dat"
  --geoip-v6="$root/usr/share/geoip/GeoLiteCityv6.dat")
entry() {  # TIME UID UNIT IDENTIFIER MESSAGE: one entry in export format
  printf '__REALTIME_TIMESTAMP=%s\n__MONOTONIC_TIMESTAMP=%s\n_BOOT_ID=%s\n_UID=%s\n' \
    "$1" "$(((${1} - t0) / 1000 + 1))" "$boot" "$2"
  printf '_SYSTEMD_UNIT=%s\nSYSLOG_IDENTIFIER=%s\n_HOSTNAME=ledger-test\nMESSAGE=%s\n\n' \
    "$3" "$4" "$5"
}
ssh_login() {  # TIME USER ADDRESS
  entry "$1" 0 ssh.service sshd "Accepted password for $2 from $3 port 40000 ssh2"
}
key_login() {  # TIME USER ADDRESS KEY
  entry "$1" 0 ssh.service sshd "Accepted publickey for $2 from $3 port 40000 ssh2: ED25519 $4"
}
smb_login() {  # TIME USER REMOTE
  entry "$1" 0 smbd.service smbd "  {\"type\": \"Authentication\", \"Authentication\": {\"status\": \"NT_STATUS_OK\", \"remoteAddress\": \"$3\", \"becameAccount\": \"$2\"}}"
}
write_journal() { mkdir -p "$1" && "$remote" --output="$1/$2.journal" - 2>/dev/null; }
fresh_history() { rm -rf "$root/var"; }
rows() { sqlite3 -readonly "$1" "$2"; }
# watch STATE JOURNAL [OPTION...]: login-watch --until-idle from the oldest entry.
watch() {
  local state=$1 journal=$2
  shift 2
  "$watch" --plugin="$plugin" --state-dir="$state" --journal-dir="$journal" --json \
    --history="$history" --until-idle --from=oldest "$@"
}

key_a=SHA256:UShG38I0w6vJd58zo5XAhjzgiFCCl2D7sndpgTakOJo
key_b=SHA256:o8CdDKRfI3u+XTqkP+uHzN9efB/OJzQ1DVmOx7U7KGs
# Every kind of decision: first logins, learning, a key known, an address known, a new
# key from a new address, a country known and a new one (SMB: no token), a local address.
known_stream() {
  ssh_login $t0 root 198.51.100.7
  key_login $((t0 + 1000000)) daemon 198.51.100.8 $key_a
  smb_login $((t0 + 2000000)) bin 'ipv4:198.51.100.9:445'
  ssh_login $((t0 + 3 * day)) root 192.0.2.5
  key_login $((t0 + 15 * day)) daemon 203.0.113.9 $key_a
  key_login $((t0 + 15 * day + 1000000)) daemon 198.51.100.8 $key_b
  key_login $((t0 + 15 * day + 2000000)) daemon 203.0.113.77 $key_b
  key_login $((t0 + 15 * day + 3000000)) daemon 192.0.2.200 'SHA256:newkeynewkeynewkeynewkeynewkeynewkeynewkey0'
  smb_login $((t0 + 15 * day + 4000000)) bin 'ipv4:198.51.100.10:445'
  smb_login $((t0 + 15 * day + 5000000)) bin 'ipv6:2001:db8:8000::5:445'
  ssh_login $((t0 + 16 * day)) root 127.0.0.1
}

echo "== one run: the ledger equals the backtest's and --explain's"
fresh_history
j=$scratch/known/journal s=$scratch/known/state
known_stream | write_journal "$j" one
watch "$s" "$j" >"$scratch/known-out" 2>"$scratch/known-err" || fail "watch: $(cat "$scratch/known-err")"
ledger=$s/ledger.sqlite
logins=$(known_stream | grep -c '^MESSAGE=')
[ "$(rows "$ledger" 'SELECT count(*) FROM logins')" = "$logins" ] ||
  fail "not one row per login: $(rows "$ledger" 'SELECT * FROM logins')"
[ "$(rows "$ledger" 'SELECT version FROM ledger_format')" = 1 ] || fail "no format version"
alerts=$(grep -c AbnormalLogin "$scratch/known-out" || true)
[ "$alerts" -ge 2 ] || fail "too few alerts for the test: $(cat "$scratch/known-out")"
[ "$(rows "$ledger" 'SELECT count(*) FROM logins WHERE alert_id IS NOT NULL')" = "$alerts" ] ||
  fail "alerts $alerts, alert rows: $(rows "$ledger" 'SELECT * FROM logins')"
[ "$(rows "$ledger" "SELECT count(*) FROM logins WHERE alert_id IS NOT NULL AND decision <> 'alert'")" = 0 ] ||
  fail "an alert's row with another decision"
[ "$(rows "$ledger" "SELECT count(*) FROM logins WHERE source <> 'ssh' AND source <> 'smb'")" = 0 ] ||
  fail "sources: $(rows "$ledger" 'SELECT source FROM logins')"
# The SSH keys in full, as shown.
[ "$(rows "$ledger" "SELECT count(*) FROM logins WHERE token = '$key_b'")" = 2 ] ||
  fail "key not shown in full: $(rows "$ledger" 'SELECT token FROM logins')"
fresh_history
"$replay" --journal="$j" --backtest="$scratch/known/backtest.sqlite" "${geoip[@]}" \
  --ledger="$scratch/known/replay.sqlite" --explain >"$scratch/known-explain" 2>"$scratch/known-replay-err" ||
  fail "replay: $(cat "$scratch/known-replay-err")"
columns='time, user, uid, address, country, token, protocol, decision, reason, alert_id IS NULL'
if ! diff <(rows "$ledger" "SELECT $columns FROM logins ORDER BY id") \
  <(rows "$scratch/known/replay.sqlite" "SELECT $columns FROM logins ORDER BY id") >"$scratch/known-diff"; then
  fail "the watcher's ledger and the backtest's differ: $(cat "$scratch/known-diff")"
fi
[ "$(rows "$scratch/known/replay.sqlite" "SELECT count(*) FROM logins WHERE source <> 'replay'")" = 0 ] ||
  fail "replay rows of another source"
# In parts at once, the same rows in the input's order.
"$replay" --journal="$j" --backtest="$scratch/known/jobs.sqlite" "${geoip[@]}" --jobs=3 \
  --ledger="$scratch/known/jobs-ledger.sqlite" >/dev/null 2>"$scratch/known-jobs-err" ||
  fail "replay --jobs=3: $(cat "$scratch/known-jobs-err")"
diff <(rows "$scratch/known/replay.sqlite" "SELECT $columns FROM logins ORDER BY id") \
  <(rows "$scratch/known/jobs-ledger.sqlite" "SELECT $columns FROM logins ORDER BY id") >/dev/null ||
  fail "the ledger of --jobs=3 differs"
diff <(rows "$ledger" 'SELECT reason FROM logins ORDER BY id') \
  <(sed -n 's/.*"why":"\([^"]*\)".*/\1/p' "$scratch/known-explain") >"$scratch/known-why" ||
  fail "ledger reasons are not --explain's: $(cat "$scratch/known-why")"
kinds=$(rows "$ledger" 'SELECT count(DISTINCT decision) FROM logins')
[ "$kinds" -ge 7 ] || fail "only $kinds kinds of decision: $(rows "$ledger" 'SELECT decision FROM logins')"

echo "== --prune-ledger: exactly the rows older than the days"
now=$(date +%s)
cut_days=$(((now - (t0 / 1000000 + 10 * 86400)) / 86400))
old=$(rows "$ledger" "SELECT count(*) FROM logins WHERE time < $((t0 / 1000000 + 10 * 86400))")
kept=$(rows "$ledger" "SELECT group_concat(id) FROM logins WHERE time >= $((t0 / 1000000 + 10 * 86400))")
[ "$old" -gt 0 ] || fail "no old rows to prune"
"$watch" --state-dir="$s" --prune-ledger=$cut_days >"$scratch/prune-out" 2>&1 ||
  fail "prune: $(cat "$scratch/prune-out")"
grep -q "removed $old logins older than $cut_days days" "$scratch/prune-out" ||
  fail "prune said: $(cat "$scratch/prune-out")"
[ "$(rows "$ledger" 'SELECT group_concat(id) FROM logins')" = "$kept" ] ||
  fail "prune kept $(rows "$ledger" 'SELECT group_concat(id) FROM logins'), not $kept"
"$watch" --state-dir="$scratch/no-ledger" --prune-ledger=1 >"$scratch/prune-out" 2>&1 ||
  fail "prune of no ledger: $(cat "$scratch/prune-out")"
[ ! -e "$scratch/no-ledger/ledger.sqlite" ] || fail "prune made a ledger"

echo "== SIGKILL at random moments: ledger, outbox and alerts agree"
# Three users after their learning window: a new key from a new address for every login
# of one (an alert each), the others' known or not (SMB and SSH without a key: by
# country), so that the kills land between analyses, alerts and the position's stores.
kill_stream() {
  local i
  for user in root daemon bin; do ssh_login $t0 $user 198.51.100.1; done
  for i in $(seq 1 200); do
    ssh_login $((t0 + 15 * day + i * 1000000)) root "203.0.$((i % 75)).$((i / 75 + 1))"
    key_login $((t0 + 15 * day + i * 1000000 + 1000)) daemon "192.0.$((i % 75)).$((i / 75 + 7))" \
      "SHA256:k$(printf '%042d' $i)"
    smb_login $((t0 + 15 * day + i * 1000000 + 2000)) bin "ipv4:198.51.$((i % 40)).3:445"
  done
}
fresh_history
j=$scratch/kill/journal s=$scratch/kill/state
kill_stream | write_journal "$j" one
logins=$(kill_stream | grep -c '^MESSAGE=')
ledger=$s/ledger.sqlite
: >"$scratch/kill-out"
RANDOM=${LEDGER_TEST_SEED:-$$}
kills=0 done=0
outbox_ids() {
  [ -f "$s/outbox" ] || return 0
  tr -d '\0' <"$s/outbox" | sed -n 's/.*"id":"\([0-9a-f]*\)".*/\1/p' | sort -u
}
for round in $(seq 1 60); do
  at=$((RANDOM % 300 + 1))
  (if [ -n "$kill_at_sync" ]; then
    export LD_PRELOAD=$kill_at_sync ABNORMAL_LOGIN_KILL_AT_SYNC=$at
  fi
    exec "$watch" --plugin="$plugin" --state-dir="$s" --journal-dir="$j" --json \
    --history="$history" --until-idle --from=oldest) >>"$scratch/kill-out" 2>"$scratch/kill-err" &
  pid=$!
  [ -n "$kill_at_sync" ] || { sleep "0.$(printf %03d $((RANDOM % 1000)))"; kill -KILL $pid 2>/dev/null || true; }
  status=0
  wait $pid || status=$?
  [ $status -ne 137 ] || kills=$((kills + 1))
  [ $status -eq 0 ] || [ $status -eq 137 ] || fail "round $round: status $status: $(cat "$scratch/kill-err")"
  # After every kill: each alert of the outbox has exactly one row.
  for id in $(outbox_ids); do
    n=$(rows "$ledger" "SELECT count(*) FROM logins WHERE alert_id = '$id'")
    [ "$n" = 1 ] || { fail "round $round: alert $id of the outbox has $n rows"; break; }
  done
  if [ $status -eq 0 ]; then done=1; break; fi
done
[ $done = 1 ] || watch "$s" "$j" >>"$scratch/kill-out" 2>"$scratch/kill-err" ||
  fail "the last run: $(cat "$scratch/kill-err")"
echo "$kills kills"
[ "$kills" -gt 0 ] || fail "no run was killed"
[ "$(rows "$ledger" 'SELECT count(*) FROM logins')" = "$logins" ] ||
  fail "$logins logins, $(rows "$ledger" 'SELECT count(*) FROM logins') rows"
twice=$(rows "$ledger" 'SELECT count(*) FROM (SELECT 1 FROM logins GROUP BY time, uid, address, token, protocol HAVING count(*) > 1)')
[ "$twice" = 0 ] || fail "$twice logins have more than one row"
for id in $(outbox_ids); do
  [ "$(rows "$ledger" "SELECT count(*) FROM logins WHERE alert_id = '$id'")" = 1 ] ||
    fail "alert $id of the outbox has no row"
done
# Every alert that reached standard output (cut lines of a killed run aside) has its row.
missing=0
while IFS=$'\t' read -r user ip time; do
  n=$(rows "$ledger" "SELECT count(*) FROM logins WHERE alert_id IS NOT NULL AND user = '$user' AND address = '$ip' AND time = $time")
  [ "$n" = 1 ] || missing=$((missing + 1))
done < <(sed -n 's/.*"ip":"\([^"]*\)".*"timestamp":"\([0-9]*\)".*"user":"\([a-z]*\)".*/\3\t\1\t\2/p' "$scratch/kill-out")
[ "$missing" = 0 ] || fail "$missing alerts on standard output without their row"
alerts=$(grep -c '"label":"AbnormalLogin"' "$scratch/kill-out" || true)
[ "$alerts" -gt 10 ] || fail "too few alerts: $alerts"

echo "== SIGKILL between the ledger's commits on the cadence and the position's stores"
# A backlog of logins from local addresses (no alert, no write to the history, so that the
# syncs are the ledger's and the position's), whose rows are committed every 1,000
# entries: a kill at any sync leaves the stored position at or before the ledger's (every
# login up to it has its row), and the runs together give every login exactly one row.
cadence_stream() {
  local i users=(root daemon bin)
  for i in $(seq 1 6000); do
    ssh_login $((t0 + i * 1000000)) "${users[i % 3]}" "127.0.0.$((i % 200 + 1))"
  done
}
fresh_history
j=$scratch/cadence/journal s=$scratch/cadence/state
cadence_stream | write_journal "$j" one
logins=$(cadence_stream | grep -c '^MESSAGE=')
ledger=$s/ledger.sqlite
stamp() { sed -n 's/.*;t=\([0-9a-f]*\);.*/\1/p'; }  # a cursor's time, in hex
kills=0 done=0
for round in $(seq 1 30); do
  at=$((RANDOM % 20 + 1))
  (if [ -n "$kill_at_sync" ]; then
    export LD_PRELOAD=$kill_at_sync ABNORMAL_LOGIN_KILL_AT_SYNC=$at
  fi
    exec "$watch" --plugin="$plugin" --state-dir="$s" --journal-dir="$j" --json \
    --history="$history" --until-idle --from=oldest) >/dev/null 2>"$scratch/cadence-err" &
  pid=$!
  # (without the preload: a kill within a tenth of a second, as a run is short)
  [ -n "$kill_at_sync" ] || { sleep "0.0$(printf %02d $((RANDOM % 100)))"; kill -KILL $pid 2>/dev/null || true; }
  status=0
  wait $pid || status=$?
  [ $status -ne 137 ] || kills=$((kills + 1))
  [ $status -eq 0 ] || [ $status -eq 137 ] || fail "round $round: status $status: $(cat "$scratch/cadence-err")"
  if [ -s "$s/cursor" ]; then
    stored=$(stamp <"$s/cursor")
    # (not read-only: a kill inside a commit leaves a hot journal, which a reader rolls
    # back as the next start would)
    committed=$(sqlite3 "$ledger" 'SELECT cursor FROM writer_position' | stamp)
    [ -n "$committed" ] && [ $((16#$stored)) -le $((16#$committed)) ] ||
      fail "round $round: the position stored ($stored) passes the ledger's (${committed:-none})"
  fi
  if [ $status -eq 0 ]; then done=1; break; fi
done
[ $done = 1 ] || watch "$s" "$j" >/dev/null 2>"$scratch/cadence-err" ||
  fail "the last run: $(cat "$scratch/cadence-err")"
echo "$kills kills"
[ "$kills" -gt 0 ] || fail "no run was killed"
[ "$(rows "$ledger" 'SELECT count(*) FROM logins')" = "$logins" ] ||
  fail "$logins logins, $(rows "$ledger" 'SELECT count(*) FROM logins') rows"
twice=$(rows "$ledger" 'SELECT count(*) FROM (SELECT 1 FROM logins GROUP BY time, uid, address HAVING count(*) > 1)')
[ "$twice" = 0 ] || fail "$twice logins have more than one row"

echo "== a symbolic link or a FIFO at ledger.sqlite: refused"
for kind in link fifo; do
  s=$scratch/refuse-$kind/state
  mkdir -p "$s"
  if [ $kind = link ]; then
    : >"$scratch/refuse-$kind/target"
    ln -s "$scratch/refuse-$kind/target" "$s/ledger.sqlite"
    said="ledger.sqlite is a symbolic link, not a regular file"
  else
    mkfifo "$s/ledger.sqlite"
    said="ledger.sqlite is a FIFO, not a regular file"
  fi
  status=0
  timeout 60 "$watch" --plugin="$plugin" --state-dir="$s" --journal-dir="$scratch/known/journal" \
    --history="$history" --until-idle >/dev/null 2>"$scratch/refuse-err" || status=$?
  [ $status -eq 1 ] && grep -q "$said" "$scratch/refuse-err" ||
    fail "$kind: status $status: $(cat "$scratch/refuse-err")"
  status=0
  timeout 60 "$replay" --journal="$scratch/known/journal" --backtest="$scratch/refuse-$kind/bt.sqlite" \
    "${geoip[@]}" --ledger="$s/ledger.sqlite" >/dev/null 2>"$scratch/refuse-err" || status=$?
  [ $status -ne 0 ] && [ $status -ne 124 ] && grep -q "$said" "$scratch/refuse-err" ||
    fail "replay $kind: status $status: $(cat "$scratch/refuse-err")"
  [ $kind != link ] || [ ! -s "$scratch/refuse-$kind/target" ] || fail "written through the link"
done

fresh_history
[ $failures -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "all passed"
