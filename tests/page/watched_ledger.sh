#!/usr/bin/env bash
# The ledger that login-watch writes itself, and its page, for the page's test: a journal
# directory (written by systemd-journal-remote from export text) of logins over three weeks
# by SSH (with and without a key), SMB and IMAP; login-watch with the rooted plugin over
# it, which writes ledger.sqlite in its state directory; login-watch --report of that
# ledger; and login-replay --journal --backtest --explain over the same journal from a
# fresh history. After the 14 days of learning, new and known keys, addresses and
# countries, so that alerts of several reasons come. Leaves in SCRATCH:
#   state/ledger.sqlite  the watcher's ledger     page.html     its page
#   out                  the watcher's alerts     explain       --explain's lines
# The SOURCE_OPTIONs (--sources, --ssh-token, ...) are given to both programs, so that the
# replay reads the journal as the watcher does.
# Exits 77 (skipped) without JOURNAL_REMOTE, 1 when a program fails.
#   watched_ledger.sh LOGIN_WATCH LOGIN_REPLAY PLUGIN PLUGIN_ROOT JOURNAL_REMOTE SCRATCH
#                     [SOURCE_OPTION...]
set -euo pipefail
. "$(dirname "$0")/../watch/journal_test_lib.sh"
shift 6
source_options=("$@")

day=86400000000
history=$root/var/lib/tallowmere/plugin/abnormal_login/login.sqlite
fresh_history() { rm -rf "${root:?}/var"; }
key_login() {  # TIME USER ADDRESS KEY
  entry "$1" 0 ssh.service sshd "Accepted publickey for $2 from $3 port 40000 ssh2: ED25519 $4"
}
smb_login() {  # TIME USER REMOTE
  entry "$1" 0 smbd.service smbd "  {\"type\": \"Authentication\", \"Authentication\": {\"status\": \"NT_STATUS_OK\", \"remoteAddress\": \"$3\", \"becameAccount\": \"$2\"}}"
}
imap_login() {  # TIME USER ADDRESS
  entry "$1" 0 dovecot.service dovecot \
    "imap-login: Login: user=<$2>, method=PLAIN, rip=$3, lip=198.51.100.1, mpid=263, session=<TaqbLyRkhofLAHEJ>" |
    sed '/^_UID=/a _COMM=log'
}

key_a=SHA256:UShG38I0w6vJd58zo5XAhjzgiFCCl2D7sndpgTakOJo
key_b=SHA256:o8CdDKRfI3u+XTqkP+uHzN9efB/OJzQ1DVmOx7U7KGs
key_c=SHA256:newkeynewkeynewkeynewkeynewkeynewkeynewkey0
key_d=SHA256:Zm9yZWlnbmtleWZvcmVpZ25rZXlmb3JlaWduMDEyMzQ
key_md5=MD5:0b:2d:7e:91:c4:5a:38:f6:d2:10:9e:7b:aa:43:5c:e1  # sshd's FingerprintHash md5
# Learned in the first days (FR, DE); from day 15 on, each user's known and new sources.
first_logins() {
  ssh_login $t0 root 198.51.100.7
  key_login $((t0 + 1000000)) daemon 198.51.100.8 $key_a
  smb_login $((t0 + 2000000)) bin 'ipv4:198.51.100.9:445'
  imap_login $((t0 + 3000000)) sys 192.0.2.10
  ssh_login $((t0 + 3 * day)) root 192.0.2.5
  key_login $((t0 + 5 * day)) daemon 192.0.2.6 $key_a
}
later_logins() {
  ssh_login $((t0 + 15 * day)) root 198.51.100.7                          # known address
  ssh_login $((t0 + 15 * day + 1000000)) root 203.0.113.9                 # new country
  ssh_login $((t0 + 15 * day + 2000000)) root 192.0.2.99                  # known country
  key_login $((t0 + 15 * day + 3000000)) daemon 203.0.113.20 $key_a       # known key
  key_login $((t0 + 16 * day)) daemon 198.51.100.8 $key_b                 # new key, known address
  key_login $((t0 + 16 * day + 1000000)) daemon 203.0.113.77 $key_c       # new key and address
  smb_login $((t0 + 17 * day)) bin 'ipv4:198.51.100.10:445'               # known country
  smb_login $((t0 + 17 * day + 1000000)) bin 'ipv6:2001:db8:8000::5:445'  # new country
  imap_login $((t0 + 18 * day)) sys 192.0.2.10                            # known address
  imap_login $((t0 + 18 * day + 1000000)) sys 8.8.8.8                     # new country
  imap_login $((t0 + 19 * day)) sys 127.0.0.1                             # local
  key_login $((t0 + 20 * day)) daemon 2001:db8::7 $key_b                  # known key
  ssh_login $((t0 + 20 * day + 1000000)) root 2001:db8::8                 # new country
  ssh_login $((t0 + 20 * day + 2000000)) root ::ffff:203.0.113.200        # a mapped address
  key_login $((t0 + 20 * day + 3000000)) daemon 1.1.1.1 $key_d            # no country
  ssh_login $((t0 + 21 * day)) bin 8.8.8.9                                # in the same second,
  ssh_login $((t0 + 21 * day + 100000)) bin 8.8.8.10                      # both new
  key_login $((t0 + 21 * day + 1000000)) daemon 198.51.100.200 $key_md5   # new key, MD5
}

# watch [OPTION...]: login-watch --until-idle over the journal, its alerts added to out.
watch() {
  "$watch" --plugin="$plugin" --state-dir="$scratch/state" --journal-dir="$scratch/journal" \
    --json --history="$history" --until-idle ${source_options[@]+"${source_options[@]}"} "$@" \
    >>"$scratch/out" 2>"$scratch/err" ||
    { echo "login-watch failed: $(cat "$scratch/err")" >&2; exit 1; }
}

# The watcher reads the first logins, stops, and goes on from its cursor with the later
# ones: its ledger is that of two runs.
fresh_history
first_logins | write_journal "$scratch/journal" one
watch --from=oldest
later_logins | write_journal "$scratch/journal" two
watch
TZ=Europe/Paris "$watch" --state-dir="$scratch/state" --report="$scratch/page.html" \
  2>"$scratch/err" || { echo "login-watch --report failed: $(cat "$scratch/err")" >&2; exit 1; }
fresh_history
"$replay" --journal="$scratch/journal" ${source_options[@]+"${source_options[@]}"} \
  --backtest="$scratch/backtest.sqlite" \
  --geoip-v4="$root/usr/share/geoip/GeoLiteCity.dat" \
  --geoip-v6="$root/usr/share/geoip/GeoLiteCityv6.dat" --explain >"$scratch/explain" \
  2>"$scratch/err" || { echo "login-replay --explain failed: $(cat "$scratch/err")" >&2; exit 1; }
fresh_history
