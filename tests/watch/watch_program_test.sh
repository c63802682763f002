#!/usr/bin/env bash
# login-watch against journal directories written by systemd-journal-remote from export
# text (trusted fields included): resume after a stop, a vacuumed cursor, a failing hook
# retried, a hanging hook bounded, SIGKILL at points and restart, forgeries refused, an
# event the plugin's intake refuses, a failed analysis and a full state directory waited out;
# the mail and FTP sources (one IPv4 client over FTP and IMAP one address, --sources).
# And login-replay --journal, which reads the same logins through the same rule.
#   watch_program_test.sh LOGIN_WATCH LOGIN_REPLAY PLUGIN PLUGIN_ROOT JOURNAL_REMOTE SCRATCH
set -euo pipefail
. "$(dirname "$0")/journal_test_lib.sh"

day=86400000000
smb_login() {  # TIME USER REMOTE
  entry "$1" 0 smbd.service smbd "  {\"type\": \"Authentication\", \"Authentication\": {\"status\": \"NT_STATUS_OK\", \"remoteAddress\": \"$3\", \"becameAccount\": \"$2\"}}"
}
# comm_entry TIME UID UNIT IDENTIFIER COMM MESSAGE: an entry with its _COMM.
comm_entry() {
  entry "$1" "$2" "$3" "$4" "$6" | sed "/^_UID=/a _COMM=$5"
}
# fillers TIME COUNT: sshd lines that are no logins.
fillers() {
  awk -v t="$1" -v n="$2" -v b="$boot" -v t0="$t0" 'BEGIN { for (i = 0; i < n; i++) {
    printf "__REALTIME_TIMESTAMP=%.0f\n__MONOTONIC_TIMESTAMP=%.0f\n_BOOT_ID=%s\n_UID=0\n", t + i, int((t + i - t0) / 1000) + 1, b
    printf "_SYSTEMD_UNIT=ssh.service\nSYSLOG_IDENTIFIER=sshd\nMESSAGE=Server listening on :: port 22.\n\n" } }'
}
fresh_history() { rm -rf "$root/var"; }
# run STATE JOURNAL [OPTION...]: login-watch --until-idle; output in $out, messages in $err.
run() {
  local state=$1 journal=$2
  shift 2
  status=0
  "$watch" --plugin="$plugin" --state-dir="$state" --journal-dir="$journal" --json \
    --until-idle "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
  out=$(cat "$scratch/out") err=$(cat "$scratch/err")
}
alerts_for() { grep -c "\"user\":\"$1\"" <<<"$out" || true; }
# wait_for FILE PATTERN: until FILE has a line matching PATTERN, at most 60 s.
wait_for() {
  local deadline=$((SECONDS + 60))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || { fail "timed out waiting for '$2' in $1"; return 1; }
    sleep 0.05
  done
}

# Learned on day 0 (FR); on day 15, after the learning window, DE by SSH and SE by SMB.
first_logins() {
  ssh_login $t0 root 198.51.100.7
  ssh_login $((t0 + 1000)) daemon 198.51.100.8
}
later_logins() {
  ssh_login $((t0 + 15 * day)) root 192.0.2.5
  smb_login $((t0 + 15 * day + 1000)) daemon 'ipv6:2001:db8:8000::5:445'
}

echo "== resume after a stop; forgeries and unknown accounts"
fresh_history
j=$scratch/resume/journal s=$scratch/resume/state
{
  first_logins
  ssh_login $((t0 + 2000)) root 6.6.6.6 1000 ssh.service           # a user in sshd's cgroup
  ssh_login $((t0 + 3000)) root 6.6.6.6 1000 session-1.scope       # logger -t sshd
  ssh_login $((t0 + 4000)) nosuchuser-watch 192.0.2.9
} | write_journal "$j" one
run "$s" "$j" --from=oldest
[ $status -eq 0 ] || fail "first run: status $status: $err"
grep -q "forged login entry refused" <<<"$err" && grep -q "2 forgeries refused" <<<"$err" ||
  fail "forgeries not reported: $err"
grep -q "no account nosuchuser-watch" <<<"$err" || fail "unknown account not said: $err"
[ -z "$out" ] || fail "alerts while learning: $out"
[ -s "$s/cursor" ] || fail "no cursor stored"
later_logins | write_journal "$j" two
run "$s" "$j"
[ "$(alerts_for root)" = 1 ] && [ "$(alerts_for daemon)" = 1 ] || fail "resume: alerts $out"
grep -q '"country_code":"DE"' <<<"$out" && grep -q '"protocol":"SMB"' <<<"$out" ||
  fail "resume: wrong alerts $out"
grep -q '"backlog":true' <<<"$out" || fail "old logins not marked as backlog: $out"
run "$s" "$j"
[ -z "$out" ] || fail "alerts repeated after a resume: $out"
grep -q "^login-watch: 0 entries read" <<<"$err" || fail "entries read again: $err"

echo "== a vacuumed cursor: resumed at the oldest entry, with what was missed"
rm "$j"/*.journal
ssh_login $((t0 + 20 * day)) root 203.0.113.9 | write_journal "$j" three
run "$s" "$j"
grep -q "no longer in the journal; resuming at its oldest entry" <<<"$err" &&
  grep -q "were not analysed" <<<"$err" || fail "vacuum not said: $err"
[ "$(alerts_for root)" = 1 ] && grep -q '"country_code":"JP"' <<<"$out" ||
  fail "vacuum: the oldest entry not analysed: $out"

echo "== a garbage cursor: said to be none, not a vacuumed one"
printf 'not a cursor\n' >"$s/cursor"
run "$s" "$j"
[ $status -eq 0 ] || fail "garbage cursor: status $status: $err"
grep -q "/cursor is not a journal cursor; resuming at the journal's oldest entry" <<<"$err" ||
  fail "garbage cursor not said: $err"
! grep -q "no longer in the journal" <<<"$err" || fail "garbage cursor said to be vacuumed: $err"

echo "== --from=now: a first start skips the past and keeps its start"
fresh_history
j=$scratch/now/journal s=$scratch/now/state
{ first_logins; later_logins; } | write_journal "$j" one
run "$s" "$j" --from=now
[ -z "$out" ] && grep -q "^login-watch: 0 entries read" <<<"$err" || fail "from now: $out $err"
[ -s "$s/cursor" ] || fail "from now: the start was not kept"
ssh_login $((t0 + 16 * day)) root 203.0.113.9 | write_journal "$j" two
run "$s" "$j"
grep -q "^login-watch: 1 entry read, 1 login analysed" <<<"$err" || fail "from now: $err"

echo "== learn (the default): a first start learns the past, then alerts on what is new"
fresh_history
j=$scratch/learn/journal s=$scratch/learn/state
{ first_logins; later_logins; } | write_journal "$j" one
run "$s" "$j"
[ $status -eq 0 ] && [ -z "$out" ] || fail "learn: status $status, alerts sent for the past: $out $err"
grep -q "learned from the journal's past: 4 logins of 2 users, .*; the past would have raised 2 alerts, sent nowhere (login-replay --journal --backtest --explain shows them); following live logins" <<<"$err" ||
  fail "learn: what was learned not said: $err"
grep -q "first start: learning from the journal's past" <<<"$err" || fail "learn: the start line: $err"
[ -s "$s/cursor" ] || fail "learn: no cursor stored after the learning"
grep -q '"learned_logins":4' "$s/status" && grep -q '"stopped":true' "$s/status" ||
  fail "learn: the status file: $(cat "$s/status")"
{
  ssh_login $((t0 + 16 * day)) root 192.0.2.5         # a source of the past: known
  ssh_login $((t0 + 16 * day + 1000)) root 203.0.113.9  # a new country
} | write_journal "$j" two
run "$s" "$j"
[ "$(alerts_for root)" = 1 ] && grep -q '"ip":"203.0.113.9"' <<<"$out" ||
  fail "learn: after the learning, alerts $out $err"
! grep -q "learned from" <<<"$err" || fail "learn: learned again with a saved position: $err"
# --status on that state directory: the stopped watcher, the position, the learning, the
# last login of each source, and a warning (exit 1) for the watcher that does not run.
status=0; "$watch" --status --state-dir="$s" --journal-dir="$j" >"$scratch/status" 2>&1 || status=$?
[ $status -eq 1 ] && grep -q "^warning: the watcher does not run (its last run stopped)" "$scratch/status" &&
  grep -q "^learned from the journal's past: 4 logins of 2 users; 2 alerts not sent" "$scratch/status" &&
  grep -q "^journal position: 2026-01-02 19:33:20 UTC (the saved cursor)" "$scratch/status" &&
  grep -q "^  ssh: .*; last login 2026-01-02 19:33:20 UTC" "$scratch/status" &&
  grep -q "^logins analysed: 2 since the start, .*alerts raised: 1 since the start" "$scratch/status" ||
  fail "learn: --status $status: $(cat "$scratch/status")"
status=0; "$watch" --status --state-dir="$scratch/none" --journal-dir="$j" >"$scratch/status" 2>&1 || status=$?
[ $status -eq 1 ] && grep -q "^warning: the watcher does not run (it never ran here)" "$scratch/status" ||
  fail "--status without a state directory: $status $(cat "$scratch/status")"
[ ! -e "$scratch/none" ] || fail "--status made the state directory"

echo "== a failing hook, retried from the outbox"
fresh_history
j=$scratch/hook/journal s=$scratch/hook/state
{ first_logins; later_logins; } | write_journal "$j" one
printf '#!/bin/sh\ncat >/dev/null\nexit 3\n' >"$scratch/failing-hook"
printf '#!/bin/sh\ncat >>"%s"\n' "$scratch/hook-got" >"$scratch/good-hook"
chmod +x "$scratch/failing-hook" "$scratch/good-hook"
run "$s" "$j" --from=oldest --on-alert="$scratch/failing-hook"
[ "$(alerts_for root)" = 1 ] || fail "failing hook: alert not printed: $out"
grep -q "exited with status 3; the alert stays in the outbox" <<<"$err" ||
  fail "hook failure not said: $err"
grep -q "2 alerts left in the outbox" <<<"$err" || fail "outbox: $err"
run "$s" "$j" --on-alert="$scratch/good-hook"
[ -z "$out" ] || fail "alerts printed twice: $out"
[ "$(grep -c AbnormalLogin "$scratch/hook-got")" = 2 ] || fail "hook got: $(cat "$scratch/hook-got")"
grep -q "0 alerts left in the outbox" <<<"$err" || fail "outbox after retry: $err"
[ ! -s "$s/outbox" ] || fail "outbox not emptied: $(cat "$s/outbox")"

echo "== a hanging hook: bounded, and analysis goes on meanwhile"
fresh_history
j=$scratch/hang/journal s=$scratch/hang/state
{ first_logins; later_logins; } | write_journal "$j" one
printf '#!/bin/sh\necho $$ >>"%s"\nexec sleep 600\n' "$scratch/hang-pids" >"$scratch/hanging-hook"
chmod +x "$scratch/hanging-hook"
"$watch" --plugin="$plugin" --state-dir="$s" --journal-dir="$j" --json --from=oldest \
  --on-alert="$scratch/hanging-hook" --hook-timeout=1 >"$scratch/hang-out" 2>"$scratch/hang-err" &
pid=$!
wait_for "$scratch/hang-out" '"user":"daemon"' || true   # both alerts out while the hook hangs
wait_for "$scratch/hang-err" "did not finish within 1 s and was killed" || true
kill -TERM $pid
status=0
wait $pid || status=$?
[ $status -eq 0 ] || fail "SIGTERM: status $status"
[ "$(grep -c AbnormalLogin "$scratch/hang-out")" = 2 ] || fail "hang: $(cat "$scratch/hang-out")"
grep -q "2 alerts left in the outbox" "$scratch/hang-err" || fail "hang: $(cat "$scratch/hang-err")"
while read -r hook_pid; do
  if kill -0 "$hook_pid" 2>/dev/null; then fail "hook $hook_pid still runs"; kill -9 "$hook_pid"; fi
done <"$scratch/hang-pids"

echo "== a hanging hook that starts processes of their own sessions: none outlives its run"
# Each run starts a sleep in a session of its own and another below a shell in a third
# session, records the pids, and hangs. After each kill at the timeout, after the stop,
# and after a stop during a run, none of them may be left (a bounded wait for each).
fresh_history
escape_state=$scratch/escape/state
mkdir -p "$scratch/escape"
: >"$scratch/escape-pids"
cat >"$scratch/escaping-hook" <<HOOK
#!/bin/sh
setsid sh -c 'echo \$\$ >>"$scratch/escape-pids"; exec sleep 1001' &
setsid sh -c 'sleep 1001 & echo \$! >>"$scratch/escape-pids"; wait' &
echo \$\$ >>"$scratch/escape-pids"
sleep 1001
HOOK
chmod +x "$scratch/escaping-hook"
# left_behind: the recorded pids that still are a "sleep 1001" or the hook; waits up to
# 10 s for them to go.
left_behind() {
  local deadline=$((SECONDS + 10)) left
  while :; do
    left=
    while read -r p; do
      if grep -qa 'sleep\|escaping-hook' "/proc/$p/cmdline" 2>/dev/null &&
        [ "$(cut -d' ' -f3 "/proc/$p/stat" 2>/dev/null)" != Z ]; then left="$left $p"; fi
    done <"$scratch/escape-pids"
    [ -n "$left" ] && [ $SECONDS -lt $deadline ] || break
    sleep 0.1
  done
  echo "$left"
}
"$watch" --plugin="$plugin" --state-dir="$escape_state" --journal-dir="$j" --json --from=oldest \
  --on-alert="$scratch/escaping-hook" --hook-timeout=1 >"$scratch/escape-out" 2>"$scratch/escape-err" &
pid=$!
escapes=0
for run in 1 2 3; do
  deadline=$((SECONDS + 60))
  until [ "$(grep -c 'did not finish within 1 s and was killed' "$scratch/escape-err")" -ge $run ] ||
    [ $SECONDS -ge $deadline ]; do
    sleep 0.05
  done
  [ "$(grep -c 'did not finish within 1 s and was killed' "$scratch/escape-err")" -ge $run ] ||
    { fail "escaping hook: run $run was not killed: $(cat "$scratch/escape-err")"; break; }
  left=$(left_behind)
  [ -z "$left" ] || { escapes=$((escapes + 1)); kill -KILL $left 2>/dev/null || true; }
done
kill -TERM $pid
wait $pid || true
left=$(left_behind)
[ -z "$left" ] || { escapes=$((escapes + 1)); kill -KILL $left 2>/dev/null || true; }
[ "$(wc -l <"$scratch/escape-pids")" -ge 9 ] || fail "escaping hook: the runs recorded $(cat "$scratch/escape-pids")"
# And a run stopped by SIGTERM while it hangs (its timeout far away): the alerts left in
# the outbox start it again at once.
: >"$scratch/escape-pids"
"$watch" --plugin="$plugin" --state-dir="$escape_state" --journal-dir="$j" --json \
  --on-alert="$scratch/escaping-hook" --hook-timeout=600 >>"$scratch/escape-out" 2>>"$scratch/escape-err" &
pid=$!
deadline=$((SECONDS + 60))
until [ "$(wc -l <"$scratch/escape-pids")" -ge 3 ] || [ $SECONDS -ge $deadline ]; do sleep 0.05; done
kill -TERM $pid
wait $pid || true
grep -q "was stopped: login-watch is ending" "$scratch/escape-err" ||
  fail "escaping hook: the run was not stopped at SIGTERM: $(cat "$scratch/escape-err")"
left=$(left_behind)
[ -z "$left" ] || { escapes=$((escapes + 1)); kill -KILL $left 2>/dev/null || true; }
[ $escapes -eq 0 ] || fail "escaping hook: processes left behind at $escapes of 5 checks: $(cat "$scratch/escape-err")"

echo "== SIGKILL while the hook hangs: the outbox keeps its alerts for the next run"
: >"$scratch/hang-pids"
"$watch" --plugin="$plugin" --state-dir="$s" --journal-dir="$j" --json \
  --on-alert="$scratch/hanging-hook" --hook-timeout=600 >"$scratch/hang-out" 2>"$scratch/hang-err" &
pid=$!
wait_for "$scratch/hang-pids" '[0-9]' || true
kill -KILL $pid; wait $pid 2>/dev/null || true
kill -KILL -- "-$(head -n 1 "$scratch/hang-pids")" 2>/dev/null || true  # its process group
: >"$scratch/hook-got"
run "$s" "$j" --on-alert="$scratch/good-hook"
[ -z "$out" ] && [ ! -s "$scratch/hang-out" ] || fail "hook kill: alerts printed twice: $out"
[ "$(grep -c AbnormalLogin "$scratch/hook-got")" = 2 ] || fail "hook kill: $(cat "$scratch/hook-got")"
grep -q "0 alerts left in the outbox" <<<"$err" || fail "hook kill: $err"

echo "== SIGKILL while catching up and while idle; restarts lose and repeat nothing"
fresh_history
j=$scratch/kill/journal s=$scratch/kill/state
{ first_logins; later_logins; fillers $((t0 + 16 * day)) 30000; } | write_journal "$j" one
start_watch() {
  "$watch" --plugin="$plugin" --state-dir="$s" --journal-dir="$j" --json --from=oldest \
    >>"$scratch/kill-out" 2>>"$scratch/kill-err" &
  pid=$!
}
start_watch
wait_for "$scratch/kill-out" '"user":"daemon"' || true
kill -KILL $pid; wait $pid 2>/dev/null || true     # amid the 30000 fillers, or idle after them
start_watch                                        # resumes; then new logins arrive live
{
  ssh_login $((t0 + 17 * day)) root 203.0.113.9
  ssh_login $((t0 + 17 * day + 1000)) daemon 8.8.8.8
} | write_journal "$j" two
wait_for "$scratch/kill-out" '"ip":"8.8.8.8"' || true
kill -KILL $pid; wait $pid 2>/dev/null || true
run "$s" "$j"                                      # a last catch-up finds nothing new
cat "$scratch/kill-out" >>"$scratch/all-out"
[ -z "$out" ] || fail "kill: alerts repeated: $out"
[ "$(grep -c AbnormalLogin "$scratch/kill-out")" = 4 ] || fail "kill: $(cat "$scratch/kill-out")"
[ "$(sort "$scratch/kill-out" | uniq -d)" = "" ] || fail "kill: repeated alerts"

echo "== login-replay --journal: the same logins, the same rule"
fresh_history
j=$scratch/replay/journal
{
  first_logins
  ssh_login $((t0 + 2000)) root 6.6.6.6 1000 ssh.service
  later_logins
} | write_journal "$j" one
status=0
"$replay" --plugin="$plugin" --no-syslog --journal="$j" >"$scratch/out" 2>"$scratch/err" || status=$?
[ $status -eq 0 ] || fail "replay: status $status: $(cat "$scratch/err")"
[ "$(grep -c AbnormalLogin "$scratch/out")" = 2 ] || fail "replay: $(cat "$scratch/out")"
grep -q "1 forged login entry refused" "$scratch/err" && grep -q "4 events read" "$scratch/err" ||
  fail "replay: $(cat "$scratch/err")"
status=0
"$replay" --no-syslog --journal="$j" --backtest="$scratch/backtest.sqlite" \
  --geoip-v4="$root/usr/share/geoip/GeoLiteCity.dat" \
  --geoip-v6="$root/usr/share/geoip/GeoLiteCityv6.dat" >"$scratch/out" 2>"$scratch/err" || status=$?
[ $status -eq 0 ] && [ "$(grep -c AbnormalLogin "$scratch/out")" = 2 ] ||
  fail "backtest of the journal: $status $(cat "$scratch/out" "$scratch/err")"

echo "== the alerts' reasons: login-watch says what --explain says; --explain names the entry"
fresh_history
run "$scratch/reason-state" "$j" --from=oldest \
  --history="$root/var/lib/tallowmere/plugin/abnormal_login/login.sqlite"
watch_reasons=$(grep -o '"reason":"[^"]*"' <<<"$out" || true)
grep -q '"late":"late by ' <<<"$out" || fail "reasons: no lateness of the backlog: $out"
status=0
"$replay" --no-syslog --journal="$j" --backtest="$scratch/explain.sqlite" --explain \
  --geoip-v4="$root/usr/share/geoip/GeoLiteCity.dat" \
  --geoip-v6="$root/usr/share/geoip/GeoLiteCityv6.dat" >"$scratch/out" 2>"$scratch/err" || status=$?
explain_reasons=$(grep '"decision":"alert"' "$scratch/out" | grep -o '"why":"[^"]*"' |
  sed 's/^"why"/"reason"/' || true)
[ $status -eq 0 ] && [ "$(grep -c '"reason":"new country ' <<<"$watch_reasons")" = 2 ] &&
  [ "$watch_reasons" = "$explain_reasons" ] ||
  fail "reasons: login-watch's [$watch_reasons], --explain's [$explain_reasons] $(cat "$scratch/err")"
grep -q '"entry":{"address":"192.0.2.5","protocol":"SSH","time":"2026-01-01 19:33:20 UTC","user":"root"}' \
  "$scratch/out" || fail "--explain does not name the journal entry: $(cat "$scratch/out")"
[ "$(grep -c '"entry":{' "$scratch/out")" = 4 ] || fail "--explain entries: $(cat "$scratch/out")"

if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
  echo "== root on another user's state directory: as that user, never through its links"
  o=$scratch/owned
  mkdir -p "$o/state"
  chmod 755 "$o"
  chown nobody "$o/state"                      # left nobody:root
  printf "root's own\n" >"$o/root-file"
  chmod 600 "$o/root-file"
  ln -s "$o/root-file" "$o/state/outbox"
  run "$o/state" "$j"
  [ $status -eq 1 ] && grep -q "/outbox is a symbolic link, not a regular file" <<<"$err" ||
    fail "a link at another user's outbox: status $status: $err"
  [ "$(cat "$o/root-file")" = "root's own" ] || fail "root's file written through the link"
fi

# wait_or_end FILE PATTERN PID: until FILE has a line matching PATTERN or PID has ended,
# at most 60 s.
wait_or_end() {
  local deadline=$((SECONDS + 60))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    kill -0 "$3" 2>/dev/null || { fail "$3 ended before '$2' in $1"; return 1; }
    [ $SECONDS -lt $deadline ] || { fail "timed out waiting for '$2' in $1"; return 1; }
    sleep 0.05
  done
}
# finish PID: waits for PID (at most 60 s, then kills it and fails); its status in $status.
finish() {
  local deadline=$((SECONDS + 60))
  while kill -0 "$1" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
  kill -0 "$1" 2>/dev/null && { fail "$1 did not end"; kill -KILL "$1"; }
  status=0
  wait "$1" || status=$?
}

echo "== an event the plugin's intake refuses: skipped, named; a failed analysis waits"
fresh_history
j=$scratch/retry/journal s=$scratch/retry/state
{
  first_logins
  smb_login $((t0 + 2000)) 'root\u0000x' 'ipv4:192.0.2.77:445'  # a NUL byte in the name
} | write_journal "$j" one
run "$s" "$j" --from=oldest
[ $status -eq 0 ] || fail "intake: status $status: $err"
grep -qF "the SMB login of root\\x00x (uid 0) from 192.0.2.77 at 2025-12-17 19:33:20 UTC is skipped: the plugin's intake refuses its event (a NUL byte in USER, UID, IP or TOKEN)" <<<"$err" ||
  fail "intake refusal not said: $err"
grep -q "3 entries read, 2 logins analysed, .* 1 login refused by intake, 0 false, 0 raised" <<<"$err" ||
  fail "intake: summary $err"
# The plugin refuses a data directory that others may write: Analyze gives false until
# it is sound again; the logins wait, in order, and alert once it is.
data=$root/var/lib/tallowmere/plugin/abnormal_login
[ -d "$data" ] || fail "no data directory $data"
chmod 0777 "$data"
later_logins | write_journal "$j" two
"$watch" --plugin="$plugin" --state-dir="$s" --journal-dir="$j" --json --until-idle \
  >"$scratch/retry-out" 2>"$scratch/retry-err" &
pid=$!
wait_or_end "$scratch/retry-err" "the SSH login of root (uid 0) from 192.0.2.5 at .* waits: Analyze gave false; tried again in 1 s" $pid || true
# Meanwhile --status warns that analyses fail (the status file is written as the wait starts).
deadline=$((SECONDS + 60))
for _ in $(seq 1200); do
  status=0
  "$watch" --status --state-dir="$s" --journal-dir="$j" >"$scratch/status" 2>&1 || status=$?
  grep -q "^warning: analyses fail: a login waits since .* UTC ([0-9]* tr[a-z]*): Analyze gave false; the watcher tries it again" "$scratch/status" && break
  [ $SECONDS -lt $deadline ] || break
  sleep 0.05
done
[ $status -eq 1 ] && grep -q "^warning: analyses fail" "$scratch/status" ||
  fail "retry: --status during the wait: $status $(cat "$scratch/status")"
chmod 0700 "$data"
finish $pid
out=$(cat "$scratch/retry-out") err=$(cat "$scratch/retry-err")
[ $status -eq 0 ] || fail "retry: status $status: $err"
[ "$(alerts_for root)" = 1 ] && [ "$(alerts_for daemon)" = 1 ] || fail "retry: alerts $out $err"
grep -q "the SSH login of root (uid 0) from 192.0.2.5 at .* went through after [1-9][0-9]* failed tr" <<<"$err" ||
  fail "retry: success not said: $err"
grep -Eq "2 entries read, 2 logins analysed, 2 alerts, .* [1-9][0-9]* false, 0 raised" <<<"$err" ||
  fail "retry: summary $err"
run "$s" "$j"
[ -z "$out" ] && grep -q "^login-watch: 0 entries read" <<<"$err" || fail "retry: repeated $out $err"

echo "== a full state directory: the alert waits in memory and is kept once there is room"
# A tmpfs of its own in a mount namespace: root's, or a user namespace's.
namespace=(unshare -m)
[ "$(id -u)" = 0 ] || namespace=(unshare -rm)
if ! "${namespace[@]}" mount -t tmpfs -o size=64k tmpfs "$scratch" 2>/dev/null; then
  echo "skip: no mount namespace for a tmpfs"
else
  fresh_history
  j=$scratch/full/journal s=$scratch/full/state
  first_logins | write_journal "$j" one
  run "$s" "$j" --from=oldest
  later_logins | write_journal "$j" two
  mkdir -p "$s.seed"
  cp "$s"/* "$s.seed"/
  "${namespace[@]}" bash -s "$watch" "$plugin" "$s" "$j" "$scratch" <<'INNER' || fail "full: the namespace's run failed"
    set -u
    watch=$1 plugin=$2 state=$3 journal=$4 scratch=$5
    mount -t tmpfs -o size=64k tmpfs "$state"
    cp "$state.seed"/* "$state"/
    dd if=/dev/zero of="$state/fill" bs=4096 2>/dev/null
    "$watch" --plugin="$plugin" --state-dir="$state" --journal-dir="$journal" --json \
      --until-idle >"$scratch/full-out" 2>"$scratch/full-err" &
    pid=$!
    for _ in $(seq 1200); do
      grep -q "the outbox cannot take its alert" "$scratch/full-err" && break
      kill -0 $pid 2>/dev/null || break
      sleep 0.05
    done
    rm -f "$state/fill"
    for _ in $(seq 1200); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
    kill -KILL $pid 2>/dev/null
    status=0; wait $pid || status=$?; echo $status >"$scratch/full-status"
    "$watch" --plugin="$plugin" --state-dir="$state" --journal-dir="$journal" --json \
      --until-idle >"$scratch/full-out2" 2>"$scratch/full-err2"
    echo $? >"$scratch/full-status2"
    cp "$state/outbox" "$scratch/full-outbox"
INNER
  out=$(cat "$scratch/full-out") err=$(cat "$scratch/full-err")
  [ "$(cat "$scratch/full-status")" = 0 ] || fail "full: status $(cat "$scratch/full-status"): $err"
  grep -q "the SSH login of root (uid 0) from 192.0.2.5 at .* waits: the outbox cannot take its alert (kept in memory until it can): cannot .* No space left on device" <<<"$err" ||
    fail "full: the wait not said: $err"
  [ "$(alerts_for root)" = 1 ] && [ "$(alerts_for daemon)" = 1 ] || fail "full: alerts $out $err"
  grep -q "went through after" <<<"$err" && grep -q "0 alerts left in the outbox" <<<"$err" ||
    fail "full: $err"
  [ "$(cat "$scratch/full-status2")" = 0 ] && [ ! -s "$scratch/full-out2" ] &&
    [ ! -s "$scratch/full-outbox" ] || fail "full: the rerun: $(cat "$scratch/full-out2" "$scratch/full-err2")"
fi

echo "== the mail and FTP sources: one IPv4 client over FTP and IMAP is one address"
fresh_history
j=$scratch/mail/journal s=$scratch/mail/state
{
  comm_entry $t0 0 dovecot.service dovecot log \
    "imap-login: Login: user=<root>, method=PLAIN, rip=198.51.100.7, lip=198.51.100.1, mpid=1, session=<a>"
  comm_entry $((t0 + 15 * day)) 0 vsftpd.service vsftpd vsftpd \
    '[root] OK LOGIN: Client "::ffff:192.0.2.5"'
  comm_entry $((t0 + 15 * day + 1000)) 0 dovecot.service dovecot log \
    "imap-login: Login: user=<root>, method=PLAIN, rip=192.0.2.5, lip=198.51.100.1, mpid=2, TLS, session=<b>"
  comm_entry $((t0 + 15 * day + 2000)) 0 dovecot.service dovecot log \
    "pop3-login: Login: user=<root>, method=PLAIN, rip=203.0.113.9, lip=198.51.100.1, mpid=3, session=<c>"
  # A ~/.forward pipe in Postfix's unit, logger -t vsftpd and -t dovecot as a user.
  comm_entry $((t0 + 15 * day + 3000)) 1000 postfix@-.service postfix/submission/smtpd logger \
    "FFFFFF0001: client=unknown[6.6.6.9], sasl_method=PLAIN, sasl_username=root"
  comm_entry $((t0 + 15 * day + 4000)) 1000 session-1.scope vsftpd logger \
    '[root] OK LOGIN: Client "6.6.6.6"'
  comm_entry $((t0 + 15 * day + 5000)) 1000 session-1.scope dovecot logger \
    "imap-login: Login: user=<root>, method=PLAIN, rip=6.6.6.6, lip=198.51.100.1, mpid=4"
} | write_journal "$j" one
run "$s" "$j" --from=oldest
[ $status -eq 0 ] || fail "mail: status $status: $err"
[ "$(alerts_for root)" = 2 ] || fail "mail: alerts $out"
grep -q '"ip":"192.0.2.5".*"protocol":"FTP"' <<<"$out" || fail "mail: no FTP alert from 192.0.2.5: $out"
grep -q '"ip":"203.0.113.9".*"protocol":"POP3"' <<<"$out" || fail "mail: no POP3 alert: $out"
! grep -q '"protocol":"IMAP"' <<<"$out" || fail "mail: the IMAP login from the FTP client's address alerted: $out"
grep -q "4 logins analysed, 2 alerts, 3 forgeries refused" <<<"$err" || fail "mail: $err"
fresh_history
rm -rf "$s"
run "$s" "$j" --from=oldest --sources=ssh
[ $status -eq 0 ] && [ -z "$out" ] && grep -q "0 entries read, 0 logins analysed" <<<"$err" ||
  fail "--sources=ssh read the other sources: $status $out $err"

echo "== exit statuses"
status=0; "$watch" --plugin="$scratch/none.so" --state-dir="$s" --journal-dir="$j" \
  --until-idle 2>"$scratch/err" || status=$?
[ $status -eq 3 ] && grep -q "cannot load plugin" "$scratch/err" || fail "plugin: $status"
status=0; "$watch" --plugin="$plugin" --state-dir="$s" --journal-dir="$scratch/none" \
  --until-idle 2>"$scratch/err" || status=$?
[ $status -eq 4 ] && grep -q "cannot open the journal" "$scratch/err" || fail "journal: $status"
status=0; "$watch" --from=yesterday 2>/dev/null || status=$?
[ $status -eq 2 ] || fail "usage: $status"
status=0; "$watch" --on-alert=relative/hook 2>/dev/null || status=$?
[ $status -eq 2 ] || fail "relative hook: $status"
for unit in ssh=sshd nfs=nfs.service ssh; do
  status=0; "$watch" --unit=$unit 2>"$scratch/err" || status=$?
  [ $status -eq 2 ] && grep -q -- "--unit takes SOURCE=UNIT" "$scratch/err" ||
    fail "--unit=$unit: $status $(cat "$scratch/err")"
done
# An option that the service's wrapper made from a setting: the message names the setting.
status=0; LOGIN_WATCH_SETTING_ARGS="LOGIN_WATCH_SOURCES LOGIN_WATCH_SSH_TOKEN" \
  LOGIN_WATCH_SETTINGS_FILE=/etc/default/abnormal-login-watch \
  "$watch" --sources=ssh --ssh-token=keys 2>"$scratch/err" || status=$?
[ $status -eq 2 ] && grep -q "LOGIN_WATCH_SSH_TOKEN=keys in /etc/default/abnormal-login-watch is refused: --ssh-token takes key or none" "$scratch/err" ||
  fail "a refused setting: $status $(cat "$scratch/err")"
# help2man makes login-watch(8) from the help: every line fits in 79 columns.
wide=$("$watch" --help | awk 'length > 79')
[ -z "$wide" ] || fail "help lines over 79 columns: $wide"

[ $failures -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "all passed"
