# journal_test_lib.sh: sourced (with `.`) by the tests that run login-watch and
# login-replay --journal over journal directories written by systemd-journal-remote from
# export text (watch_program_test.sh, hostile_journal_test.sh, the page's watched_ledger.sh).
# The caller's arguments are
#   LOGIN_WATCH LOGIN_REPLAY PLUGIN PLUGIN_ROOT JOURNAL_REMOTE SCRATCH
# It sets watch, replay, plugin, root, remote, scratch (made anew), failures (0), t0 (the
# first entry's time, microseconds) and boot; skips (77) without JOURNAL_REMOTE. It gives:
#   fail MESSAGE                               counts a failure and says it
#   entry TIME UID UNIT IDENTIFIER MESSAGE     one entry in export format (UNIT may be "")
#   ssh_login TIME USER ADDRESS [UID UNIT]     sshd's line of a password login
#   write_journal DIR NAME                     the export text on stdin as DIR/NAME.journal
watch=$1 replay=$2 plugin=$3 root=$4 remote=$5 scratch=$6
[ -x "$remote" ] || { echo "skip: no systemd-journal-remote at $remote"; exit 77; }
rm -rf "$scratch"
mkdir -p "$scratch"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

t0=1766000000000000
boot=3f1b6c4e2a9d4d7f8b1e0c2a5d6e7f80
entry() {
  printf '__REALTIME_TIMESTAMP=%s\n__MONOTONIC_TIMESTAMP=%s\n_BOOT_ID=%s\n_UID=%s\n' \
    "$1" "$(( ($1 - t0) / 1000 + 1 ))" "$boot" "$2"
  [ -n "$3" ] && printf '_SYSTEMD_UNIT=%s\n' "$3"
  printf 'SYSLOG_IDENTIFIER=%s\n_HOSTNAME=watch-test\nMESSAGE=%s\n\n' "$4" "$5"
}
ssh_login() {
  entry "$1" "${4:-0}" "${5:-ssh.service}" sshd \
    "Accepted password for $2 from $3 port 40000 ssh2"
}
write_journal() {
  mkdir -p "$1"
  "$remote" --output="$1/$2.journal" - 2>/dev/null
}
