#!/bin/sh
# mail_e2e_test.sh BUILD_DIR WORK_DIR [MIRROR]
# Mail by one setting, end to end, with nothing mocked: a clean Debian 12 (mmdebstrap
# --variant=apt from MIRROR, default http://deb.debian.org/debian, with systemd, sshd and
# exim4-daemon-light as Debian installs it: local delivery only) booted with
# systemd-nspawn on a private network; the build's packages installed there with apt;
# the watcher run as another user than root (the data directory's owner, as watch_e2e_test
# sets it) with LOGIN_WATCH_MAIL_TO=root. It checks:
#   - a seeded history (alice's first login from 198.51.100.7, its learning window then
#     set back 15 days): a real ssh login from a new source (203.0.113.9, JP, a new key)
#     gives one mail in root's mailbox, with the subject "abnormal login: alice from
#     203.0.113.9 (JP) over SSH on HOST", the headers, what was new and alice's known
#     sources; a login from the known source gives none;
#   - the mail sender (abnormal-login-mail.service, started by abnormal-login-mail.path)
#     ran as the watcher's user, outside the watcher's sandbox, and the watcher's sandbox
#     is as strict as before (NoNewPrivileges, no capability);
#   - a restart of the watcher sends no mail twice;
#   - /usr/lib/abnormal_login/watch-service --test-alert says each channel delivered,
#     exits 0, and a "[test]" mail arrives;
#   - the weekly digest: abnormal-login-digest.timer is not among systemctl list-timers
#     with LOGIN_WATCH_DIGEST off (the default), is there with weekly (after daemon-reload
#     and a restart of the watcher, as the settings file says) and gone again with off;
#     with the ledger's logins moved into the last week, systemctl start
#     abnormal-login-digest.service (not waiting for the timer) mails one digest, as the
#     watcher's user: multipart/mixed, the week's alert with its reason in the text, the
#     page attached in base64 that decodes to the page with alice on it; a second start
#     mails none (the mark in the state directory).
# Root's mail is where Debian's exim4 puts it: /var/mail/root, or /var/mail/mail when
# /etc/aliases does not redirect root (exim never delivers as root); both are read.
# Waits are for observable state (a mail, a history row), each with a deadline far above
# what it takes. Skips (77) without root, mmdebstrap, systemd-nspawn, the mirror or the
# watcher's package. The base system is made once and kept in
# BUILD_DIR/debian-system-cache-mail.
set -eu
build=$1 work=$2 mirror=${3:-http://deb.debian.org/debian}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
suite=bookworm
test_name=mail_e2e_test
. "$source_dir/tests/install/debian-system.sh"

history=/var/lib/tallowmere/plugin/abnormal_login/login.sqlite
unit=abnormal-login-watch.service
mail_unit=abnormal-login-mail.service

ssh_options="-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o ConnectTimeout=20"
# ssh_key USER FROM KEY: a login with the key KEY from address FROM.
ssh_key() {
  # shellcheck disable=SC2086
  box ssh $ssh_options -o BatchMode=yes -o PasswordAuthentication=no -b "$2" -i "/root/e2e/keys/$3" \
    "$1@127.0.0.1" true >"$work/ssh.out" 2>&1 ||
    fail "ssh login of $1 from $2 with the key $3 failed: $(cat "$work/ssh.out"); sshd: $(box journalctl -q --no-pager -u ssh.service | tail -n 5)"
}
sshd_listens() {
  box ss -Htln 'sport = :22' | grep -q .
}

# Root's mail, every mailbox it may be in.
mailbox() {
  cat "$root/var/mail/root" "$root/var/mail/mail" 2>/dev/null || true
}
# How many mails have the subject SUBJECT.
mail_count() {
  mailbox | grep -cxF "Subject: $1" || true
}
has_mail() {
  [ "$(mail_count "$1")" -ge 1 ]
}
# The mail with the subject SUBJECT, its headers and body (up to the next mbox "From ").
mail_with() {
  mailbox | awk -v subject="Subject: $1" '
    /^From / { if (found) exit; text = "" }
    { text = text $0 "\n" }
    $0 == subject { found = 1 }
    END { if (found) printf "%s", text }'
}
alert_subject() {
  echo "abnormal login: $1 from $2 ($3) over SSH on $host"
}
rows_at_least() {
  [ "$(box runuser -u loghost -- sqlite3 -readonly "$history" 'SELECT count(*) FROM login')" -ge "$1" ]
}
# Each barrier is a login of alice from a new source: its mail comes after every earlier
# login was analysed (the watcher reads the journal in order, the sender mails in order).
barrier_number=0
barrier() {
  barrier_number=$((barrier_number + 1))
  address=192.0.2.$((9 + barrier_number))
  ssh_key alice "$address" "alice-b$barrier_number"
  wait_for "mail for alice's login from $address" 60 has_mail "$(alert_subject alice "$address" "$(barrier_country $barrier_number)")"
}
barrier_country() {
  echo "DE AT BE CH DK" | cut -d' ' -f"$1"
}

prepare_system() {
  mkdir -p "$root/root/e2e/keys"
  cat >"$root/root/e2e/prepare.sh" <<'PREPARE'
set -eu
useradd --system --user-group --home-dir /nonexistent --shell /usr/sbin/nologin loghost
useradd --create-home --shell /bin/sh alice
cd /root/e2e/keys
for key in alice-1 alice-2 alice-b1 alice-b2 alice-b3 alice-b4 alice-b5; do
  ssh-keygen -q -t ed25519 -N '' -C "$key" -f "$key"
done
install -d -o alice -g alice -m 0700 /home/alice/.ssh
cat ./*.pub >/home/alice/.ssh/authorized_keys
chown alice:alice /home/alice/.ssh/authorized_keys
PREPARE
  in_root sh /root/e2e/prepare.sh >"$work/prepare.log" 2>&1 ||
    fail "preparing the system failed: $(cat "$work/prepare.log")"
  {
    echo "198.51.100.0,198.51.100.255,FR"
    echo "203.0.113.0,203.0.113.255,JP"
    number=10
    for code in DE AT BE CH DK; do
      echo "192.0.2.$number,192.0.2.$number,$code"
      number=$((number + 1))
    done
  } >"$root/root/e2e/geoip-ipv4.csv"
  echo "2001:db8::,2001:db8:0:ffff:ffff:ffff:ffff:ffff,FR" >"$root/root/e2e/geoip-ipv6.csv"
}

install_packages() {
  box env DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends \
    -o Dpkg::Use-Pty=0 install "/srv/debs/$main_deb" "/srv/debs/$standins_deb" "/srv/debs/$watch_deb" \
    >"$work/install.log" 2>&1 || fail "apt-get install in the booted system failed: $(cat "$work/install.log")"
  [ "$(box systemctl is-enabled abnormal-login-mail.path)" = enabled ] &&
    [ "$(box systemctl is-active abnormal-login-mail.path)" = active ] ||
    fail "after the install abnormal-login-mail.path is $(box systemctl is-enabled abnormal-login-mail.path) and $(box systemctl is-active abnormal-login-mail.path)"
  box geoip-city-writer --ipv4 -o /usr/share/geoip/GeoLiteCity.dat /root/e2e/geoip-ipv4.csv >"$work/geoip.log" 2>&1 &&
    box geoip-city-writer --ipv6 -o /usr/share/geoip/GeoLiteCityv6.dat /root/e2e/geoip-ipv6.csv >>"$work/geoip.log" 2>&1 ||
    fail "geoip-city-writer failed: $(cat "$work/geoip.log")"
  # The administrator's settings: the host's user, and mail by one setting.
  sed -i 's/^ABNORMAL_LOGIN_USER=.*/ABNORMAL_LOGIN_USER=loghost/' "$root/etc/default/abnormal-login"
  sed -i 's/^LOGIN_WATCH_MAIL_TO=.*/LOGIN_WATCH_MAIL_TO=root/' "$root/etc/default/abnormal-login-watch"
  grep -qx 'LOGIN_WATCH_MAIL_TO=root' "$root/etc/default/abnormal-login-watch" ||
    fail "the watcher's settings have no LOGIN_WATCH_MAIL_TO line"
  box dpkg-reconfigure abnormal-login >"$work/reconfigure.log" 2>&1 ||
    fail "dpkg-reconfigure abnormal-login failed: $(cat "$work/reconfigure.log")"
  box systemctl restart $unit || fail "$unit does not restart: $(box journalctl -q -u $unit)"
  box sh -c 'for a in 198.51.100.7 203.0.113.9 192.0.2.10 192.0.2.11 192.0.2.12 192.0.2.13 192.0.2.14; do ip addr add $a/32 dev lo; done' ||
    fail "the addresses cannot be added"
  step "installed with apt; LOGIN_WATCH_MAIL_TO=root; exim4 $(box systemctl is-active exim4)"
}

# The history: alice's first login, then her learning window over.
seed_history() {
  ssh_key alice 198.51.100.7 alice-1
  wait_for "alice's first login in the history" 30 rows_at_least 1
  box systemctl stop $unit
  box runuser -u loghost -- sqlite3 "$history" "UPDATE first_login SET timestamp = timestamp - 15 * 86400" ||
    fail "cannot move the first logins back"
  box systemctl start $unit || fail "$unit does not start again: $(box journalctl -q -u $unit)"
  [ -z "$(mailbox | grep '^Subject: abnormal login')" ] || fail "mail while learning: $(mailbox)"
  step "seeded: alice's first login from 198.51.100.7, her learning window over; no mail"
}

new_source() {
  subject=$(alert_subject alice 203.0.113.9 JP)
  ssh_key alice 203.0.113.9 alice-2
  wait_for "the mail '$subject'" 60 has_mail "$subject"
  mail_with "$subject" >"$work/mail.txt"
  for part in "To: root" "Auto-Submitted: auto-generated" "MIME-Version: 1.0" \
              "Content-Type: text/plain; charset=UTF-8" "What was new: the key " \
              "  Address:   203.0.113.9" "  Country:   JP" \
              "Known sources of alice (newest first):" "login-history forget --ip=203.0.113.9 "; do
    grep -qF -- "$part" "$work/mail.txt" || fail "the mail lacks '$part': $(cat "$work/mail.txt")"
  done
  grep -q '^Date: ' "$work/mail.txt" || fail "the mail has no Date: $(cat "$work/mail.txt")"
  grep -Eq '^  198\.51\.100\.7 +FR  last seen ' "$work/mail.txt" ||
    fail "the mail does not list alice's known source: $(cat "$work/mail.txt")"
  step "mail: $subject"
  sed -n '/^What was new/,/^$/p;/^Known sources/,/^$/p' "$work/mail.txt" | while read -r line; do
    step "  $line"
  done
  # The sender ran as the watcher's user, outside its sandbox; the watcher's sandbox is
  # as before.
  sender_user=$(box systemctl show -P User $mail_unit)
  [ "$sender_user" = loghost ] || fail "$mail_unit runs as '$sender_user', not loghost"
  [ "$(box systemctl show -P NoNewPrivileges $unit)" = yes ] || fail "the watcher lost NoNewPrivileges"
  pid=$(box systemctl show -P MainPID $unit)
  caps=$(box cat "/proc/$pid/status" | sed -n 's/^CapEff:[[:space:]]*//p')
  [ "$caps" = 0000000000000000 ] || fail "the watcher has capabilities $caps"
  step "the mail sender runs as $sender_user; the watcher keeps NoNewPrivileges=yes, no capability"
}

known_source() {
  ssh_key alice 198.51.100.7 alice-1
  barrier
  mails=$(mailbox | grep -c '^Subject: abnormal login: alice from 198\.51\.100\.7 ' || true)
  [ "$mails" -eq 0 ] || fail "$mails mails for alice's known source"
  [ "$(mail_count "$(alert_subject alice 203.0.113.9 JP)")" -eq 1 ] ||
    fail "$(mail_count "$(alert_subject alice 203.0.113.9 JP)") mails for the new source: $(mailbox | grep '^Subject:')"
  step "a login from the known source: no mail"
}

restart_sends_none_twice() {
  box systemctl restart $unit || fail "$unit does not restart: $(box journalctl -q -u $unit)"
  barrier
  for number in 1 2; do
    address=192.0.2.$((9 + number))
    count=$(mail_count "$(alert_subject alice "$address" "$(barrier_country $number)")")
    [ "$count" -eq 1 ] || fail "$count mails for alice from $address after the restart"
  done
  [ "$(mail_count "$(alert_subject alice 203.0.113.9 JP)")" -eq 1 ] || fail "a mail came twice after the restart"
  wait_for "empty mail queue" 30 sh -c "[ -z \"\$(ls -A '$root/var/lib/abnormal-login-watch/mail')\" ]"
  step "a restart of the watcher: no mail twice ($(mailbox | grep -c '^Subject: abnormal login') mails in all); queue empty"
}

digest_unit=abnormal-login-digest.service
timer_unit=abnormal-login-digest.timer
timer_listed() {
  box systemctl list-timers --no-legend --plain | grep -q " $timer_unit "
}
timer_not_listed() {
  ! timer_listed
}
digest_count() {
  mailbox | grep -c "^Subject: login digest of $host, week of " || true
}
has_digest() {
  [ "$(digest_count)" -ge 1 ]
}
# set_digest VALUE: LOGIN_WATCH_DIGEST=VALUE, then what the settings file says to do.
set_digest() {
  sed -i "s/^LOGIN_WATCH_DIGEST=.*/LOGIN_WATCH_DIGEST=$1/" "$root/etc/default/abnormal-login-watch"
  grep -qx "LOGIN_WATCH_DIGEST=$1" "$root/etc/default/abnormal-login-watch" ||
    fail "the watcher's settings have no LOGIN_WATCH_DIGEST line"
  box systemctl daemon-reload || fail "daemon-reload failed"
  box systemctl restart $unit || fail "$unit does not restart: $(box journalctl -q -u $unit)"
}

weekly_digest() {
  ! timer_listed || fail "$timer_unit is listed with the digest off: $(box systemctl list-timers --all --no-legend)"
  [ "$(digest_count)" -eq 0 ] || fail "a digest mail with the digest off"
  set_digest weekly
  wait_for "$timer_unit among the timers" 30 timer_listed
  step "LOGIN_WATCH_DIGEST=weekly: $(box systemctl list-timers --no-legend --plain | grep " $timer_unit " | tr -s ' ')"
  # The ledger's logins moved into the last week (its Thursday, noon UTC), so that its
  # digest has them.
  box systemctl stop $unit
  box runuser -u loghost -- sqlite3 /var/lib/abnormal-login-watch/ledger.sqlite \
    "UPDATE logins SET time = CAST(strftime('%s', 'now', 'weekday 0', '-10 days', 'start of day', '+12 hours') AS INTEGER) + id" ||
    fail "cannot move the ledger's logins back"
  box systemctl start $unit || fail "$unit does not start again: $(box journalctl -q -u $unit)"
  box systemctl start $digest_unit || fail "$digest_unit failed: $(box journalctl -q --no-pager -u $digest_unit)"
  wait_for "the digest's mail" 60 has_digest
  subject=$(mailbox | grep "^Subject: login digest of $host, week of " | head -n 1 | sed 's/^Subject: //')
  mail_with "$subject" >"$work/digest.txt"
  for part in "To: root" "Auto-Submitted: auto-generated" "MIME-Version: 1.0" \
              "Content-Type: multipart/mixed; boundary=" "Content-Type: text/plain; charset=UTF-8" \
              "Content-Type: text/html; charset=UTF-8; name=\"logins-" \
              "Content-Disposition: attachment; filename=\"logins-" "Content-Transfer-Encoding: base64" \
              "    User:      alice (uid " "    Address:   203.0.113.9" "    Country:   JP" \
              "    Protocol:  SSH" "    Why:       new key SHA256:"; do
    grep -qF -- "$part" "$work/digest.txt" || fail "the digest lacks '$part': $(cat "$work/digest.txt")"
  done
  grep -q '^Message-ID: <digest-[0-9-]*\.abnormal-login@' "$work/digest.txt" ||
    fail "the digest has no Message-ID of its week: $(cat "$work/digest.txt")"
  # The attachment: the base64 lines after its part's headers, up to the boundary.
  awk '/^Content-Transfer-Encoding: base64$/ { on = 1; next }
       on && /^--/ { exit }
       on && NF { print }' "$work/digest.txt" | base64 -d >"$work/digest-page.html" ||
    fail "the digest's attachment is no base64: $(cat "$work/digest.txt")"
  head -c 15 "$work/digest-page.html" | grep -qx '<!DOCTYPE html>' && grep -q 'alice' "$work/digest-page.html" &&
    grep -q '203\.0\.113\.9' "$work/digest-page.html" ||
    fail "the digest's attachment is not the week's page: $(head -c 600 "$work/digest-page.html")"
  digest_user=$(box systemctl show -P User $digest_unit)
  [ "$digest_user" = loghost ] || fail "$digest_unit runs as '$digest_user', not loghost"
  step "digest: $subject ($(wc -c <"$work/digest-page.html") bytes of page attached), as $digest_user"
  sed -n '/^  Users:/,/^$/p' "$work/digest.txt" | while read -r line; do step "  $line"; done
  # A second start in the same week mails nothing.
  box systemctl start $digest_unit || fail "$digest_unit failed the second time: $(box journalctl -q --no-pager -u $digest_unit)"
  [ "$(digest_count)" -eq 1 ] || fail "$(digest_count) digests after a second start"
  [ -n "$(box cat /var/lib/abnormal-login-watch/digest.sent)" ] || fail "no mark of the digest"
  step "a second start: no second digest (mark $(box cat /var/lib/abnormal-login-watch/digest.sent))"
  set_digest off
  wait_for "$timer_unit gone from the timers" 30 timer_not_listed
  step "LOGIN_WATCH_DIGEST=off: $timer_unit no longer among the timers"
}

test_alert() {
  status=0
  box /usr/lib/abnormal_login/watch-service --test-alert >"$work/test-alert.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "--test-alert exited with $status: $(cat "$work/test-alert.out")"
  for channel in "journal: delivered" "mail to root: delivered"; do
    grep -q ": $channel\$" "$work/test-alert.out" || fail "--test-alert did not say '$channel': $(cat "$work/test-alert.out")"
  done
  subject="[test] abnormal login: test-alert from 192.0.2.1 over SSH on $host"
  wait_for "the test mail" 30 has_mail "$subject"
  [ "$(box journalctl -q --no-pager MESSAGE_ID=1f136298d5b4483ea34b2d2f4d79ca29 ALERT_TEST=1 -o cat | wc -l)" -eq 1 ] ||
    fail "the journal does not hold one test alert"
  while read -r line; do step "--test-alert: $line"; done <"$work/test-alert.out"
  step "test mail: $subject"
}

prepare_packages "$build" "$work"

root=$work/root
step "making the system ($suite with systemd, sshd and exim4-daemon-light) from $mirror"
make_debian_system "$root" "$suite" "$mirror" \
  systemd,systemd-sysv,dbus,openssh-server,openssh-client,iproute2,procps,sqlite3,exim4-daemon-light \
  "$work/mmdebstrap.log" "$build/debian-system-cache-mail"
trap 'status=$?; stop_system; [ "$status" -ne 0 ] || rm -rf "$root"' EXIT

fetch_packages --no-install-recommends
prepare_system

step "booting it with systemd-nspawn"
boot_system "$work/boot.log"
host=$(box hostname)
wait_for "sshd listening on port 22" 60 sshd_listens
step "booted: $(box systemctl is-system-running || true)$(box systemctl --failed --no-legend --plain | cut -d' ' -f1 | sed 's/^/, failed: /' | tr -d '\n'); ssh $(box systemctl is-active ssh), exim4 $(box systemctl is-active exim4); host $host"

install_packages
seed_history
new_source
known_source
restart_sends_none_twice
test_alert
weekly_digest
echo "mail_e2e_test: each alert mailed once through exim4 from outside the watcher's sandbox, none for a known source, none twice after a restart; --test-alert mailed; the weekly digest mailed once with its page, its timer only when on"
