#!/bin/sh
# watch_e2e_test.sh BUILD_DIR WORK_DIR [MIRROR]
# The login watcher end to end, with nothing mocked: a clean Debian 12 (mmdebstrap
# --variant=apt from MIRROR, default http://deb.debian.org/debian, with systemd, sshd,
# Samba and their clients) booted with systemd-nspawn on a private network; the build's
# packages installed there with apt into the running system, so that
# abnormal-login-watch.service is enabled and started as on a server; documentation-range
# addresses on its loopback, placed in countries by the test's own GeoIP files (written by
# the package's geoip-city-writer); real ssh logins with a key, a certificate and a
# password over IPv4 and IPv6, and real smbclient logins. It checks:
#   - the watcher runs as the data directory's owner (another user, set as an administrator
#     does: the settings, then dpkg-reconfigure abnormal-login), in the systemd-journal
#     group, with no capability;
#   - the first logins are learned (each in the history, no alert);
#   - with the learning window over (the users' first logins set back 15 days), a login
#     from a new address with a new key and an SMB login from a new country give exactly
#     one alert each in the journal (its MESSAGE_ID) and one run of the hook; the same
#     logins again give none; the time from sshd's entry to the alert is printed;
#   - forgeries by unprivileged users (logger -t sshd, systemd-cat, logger inside a user's
#     ssh session, a forged smbd audit line) give no event;
#   - the watcher killed with SIGKILL before, between and during logins and restarted by
#     systemd: every login analysed, no alert twice, every alert handed to the hook;
#   - Dovecot's IMAP and POP3, Postfix's submission with SASL and vsftpd with real clients
#     (curl, swaks): a login from a new country one alert naming its protocol, the same
#     again none, the user's country none; an FTP and an IMAP login from one IPv4 client
#     one address; forgeries (logger, systemd-cat, a ~/.forward pipe) none; --sources=ssh
#     leaves them alone;
#   - purge deletes the watcher's state.
# Waits are for observable state (an alert, a history row, the service's state), each with
# a deadline far above what it takes. A later login that raises an alert of its own is the
# sign that the watcher has analysed every earlier one (it reads the journal in order).
# Skips (77) without root, mmdebstrap, systemd-nspawn, sqlite3, the mirror or the
# watcher's package. The base system is made once and kept in
# BUILD_DIR/debian-system-cache; a run then takes about a minute.
set -eu
build=$1 work=$2 mirror=${3:-http://deb.debian.org/debian}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
suite=bookworm
test_name=watch_e2e_test
. "$source_dir/tests/install/debian-system.sh"

message_id=1f136298d5b4483ea34b2d2f4d79ca29
history=/var/lib/tallowmere/plugin/abnormal_login/login.sqlite
unit=abnormal-login-watch.service
kill_rounds=6

# --- logins -----------------------------------------------------------------------------

ssh_options="-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o ConnectTimeout=20"
# The server's address on the family of FROM.
server_for() {
  case $1 in *:*) echo ::1 ;; *) echo 127.0.0.1 ;; esac
}
# ssh_key USER FROM KEY [COMMAND]: a login with the key (or certificate) KEY from address FROM.
ssh_key() {
  # shellcheck disable=SC2086
  box ssh $ssh_options -o BatchMode=yes -o PasswordAuthentication=no -b "$2" -i "/root/e2e/keys/$3" \
    "$1@$(server_for "$2")" "${4:-true}" || fail "ssh login of $1 from $2 with the key $3 failed"
}
# ssh_password USER FROM: a login with the user's password from address FROM.
ssh_password() {
  # shellcheck disable=SC2086
  box sshpass -p "pw-$1" ssh $ssh_options -o PubkeyAuthentication=no -b "$2" "$1@$(server_for "$2")" true ||
    fail "ssh password login of $1 from $2 failed"
}
# smb USER ADDRESS: an SMB login to the share at ADDRESS, which is also where it comes from.
smb() {
  box smbclient "//$2/share" -U "$1%pw-$1" -c ls >"$work/smbclient.out" 2>&1 ||
    fail "smbclient login of $1 at $2 failed: $(cat "$work/smbclient.out")"
}

# mail PROTOCOL USER FROM: a login over imap, pop3, ftp (curl) or smtp (swaks: a message
# sent after the login, to USER) from address FROM to the server at 198.51.100.7.
mail() {
  case $1 in
    smtp)
      box swaks --server 198.51.100.7 --port 587 --local-interface "$3" --auth PLAIN \
        --auth-user "$2" --auth-password "pw-$2" --from "$2@mail.e2e.test" \
        --to "${4:-$2}@mail.e2e.test" >"$work/client.out" 2>&1 ;;
    *)
      box curl -sS --max-time 20 --interface "$3" -u "$2:pw-$2" "$1://198.51.100.7/" \
        >"$work/client.out" 2>&1 ;;
  esac || fail "$1 login of $2 from $3 failed: $(cat "$work/client.out")"
}

# --- what the watcher did ---------------------------------------------------------------

# The alerts' messages in the journal, one a line.
alerts() {
  box journalctl -q --no-pager "MESSAGE_ID=$message_id" -o cat
}
# How many alerts, or hook runs, mention ADDRESS for USER.
alert_count() {
  alerts | grep -c "^abnormal login: $1 (uid [0-9]*) from $2," || true
}
hook_runs() {
  box journalctl -q --no-pager -t alert-hook -o cat
}
hook_count() {
  hook_runs | grep "\"user\" *: *\"$1\"" | grep -c "\"ip\" *: *\"$2\"" || true
}
has_alert() {
  [ "$(alert_count "$1" "$2")" -ge 1 ] && [ "$(hook_count "$1" "$2")" -ge 1 ]
}
# expect_once USER ADDRESS: exactly one alert and one hook run for that login.
expect_once() {
  alerts_seen=$(alert_count "$1" "$2") hooks_seen=$(hook_count "$1" "$2")
  [ "$alerts_seen" -eq 1 ] && [ "$hooks_seen" -eq 1 ] ||
    fail "$1 from $2: $alerts_seen alerts, $hooks_seen hook runs (1 each expected); alerts: $(alerts)"
}
# Each barrier is an SMB login of bob from a country he never used: its alert comes after
# every earlier login was analysed.
barrier_number=0
barrier() {
  barrier_number=$((barrier_number + 1))
  address=$(barrier_address $barrier_number)
  smb bob "$address"
  wait_for "alert for bob's login from $address (after the logins before it)" 30 has_alert bob "$address"
}
# The history's rows as "uid address token-or-empty" lines, read as the data directory's
# owner (a read opens nothing but the file).
history_rows() {
  box runuser -u loghost -- sqlite3 -readonly "$history" \
    "SELECT uid, ip, coalesce(token, '') FROM login ORDER BY id" | tr '|' ' '
}
has_row() {
  history_rows | grep -q "^$1 $2 "
}
rows_at_least() {
  [ "$(history_rows | wc -l)" -ge "$1" ]
}
fingerprint() {
  box ssh-keygen -lf "/root/e2e/keys/$1.pub" | cut -d' ' -f2
}

# --- the GeoIP data: a country per address ---------------------------------------------

# Learning addresses in FR (IPv4 and IPv6), new ones in JP; single addresses of 192.0.2.0/24
# from 192.0.2.10 on, each its own country: the first ten for the barriers, the others for
# the rounds of the kill loop.
countries="DE AT BE CH DK ES FI GR IE IT LU NL NO PL PT SE CZ HU RO BG HR SI SK EE LV LT IS MT CY GB"
barrier_address() {
  echo "192.0.2.$((9 + $1))"
}
round_address() {
  echo "192.0.2.$((19 + $1))"
}
write_geoip_csv() {
  {
    echo "198.51.100.0,198.51.100.255,FR"
    echo "203.0.113.0,203.0.113.255,JP"
    number=10
    for code in $countries; do
      echo "192.0.2.$number,192.0.2.$number,$code"
      number=$((number + 1))
    done
  } >"$root/root/e2e/geoip-ipv4.csv"
  {
    echo "2001:db8::,2001:db8:0:ffff:ffff:ffff:ffff:ffff,FR"
    echo "2001:db8:1::,2001:db8:1:ffff:ffff:ffff:ffff:ffff,JP"
  } >"$root/root/e2e/geoip-ipv6.csv"
}

# --- the steps ------------------------------------------------------------------------

# Before the boot, in the chroot: users, keys and a certificate, sshd's CA, Samba's audit
# to the journal, the hook, the GeoIP ranges and the script run inside after the boot.
prepare_system() {
  mkdir -p "$root/root/e2e/keys"
  for service in nmbd samba-ad-dc; do
    ln -sf /dev/null "$root/etc/systemd/system/$service.service"
  done
  cat >"$root/root/e2e/prepare.sh" <<'PREPARE'
set -eu
useradd --system --user-group --home-dir /nonexistent --shell /usr/sbin/nologin loghost
for user in alice bob charlie; do
  useradd --create-home --shell /bin/sh "$user"
  echo "$user:pw-$user" | chpasswd
done
for user in alice bob; do
  printf 'pw-%s\npw-%s\n' "$user" "$user" | smbpasswd -s -a "$user" >/dev/null
done
cd /root/e2e/keys
ssh-keygen -q -t ed25519 -N '' -C ca -f ca
for key in alice-1 alice-2 alice-cert $KILL_KEYS; do
  ssh-keygen -q -t ed25519 -N '' -C "$key" -f "$key"
done
ssh-keygen -q -s ca -I alice-laptop -n alice -z 4242 alice-cert.pub
install -d -o alice -g alice -m 0700 /home/alice/.ssh
cat alice-1.pub alice-2.pub $(for key in $KILL_KEYS; do echo "$key.pub"; done) >/home/alice/.ssh/authorized_keys
chown alice:alice /home/alice/.ssh/authorized_keys
cp ca.pub /etc/ssh/e2e-user-ca.pub
echo "TrustedUserCAKeys /etc/ssh/e2e-user-ca.pub" >/etc/ssh/sshd_config.d/e2e.conf
mkdir -p /srv/share
cat >/etc/samba/smb.conf <<'SMB'
[global]
  workgroup = WORKGROUP
  server role = standalone server
  logging = systemd
  log level = 1 auth_json_audit:3
[share]
  path = /srv/share
  read only = yes
SMB
# Dovecot: plain logins without TLS (a test's), and the SASL socket for Postfix.
cat >/etc/dovecot/conf.d/99-e2e.conf <<'DOVECOT'
ssl = no
disable_plaintext_auth = no
mail_location = maildir:~/Maildir
auth_mechanisms = plain login
service auth {
  unix_listener /var/spool/postfix/private/auth {
    mode = 0660
    user = postfix
    group = postfix
  }
}
DOVECOT
# Postfix: the submission service with SASL through Dovecot (Debian's main.cf when the
# install left none).
[ -f /etc/postfix/main.cf ] || cp /usr/share/postfix/main.cf.debian /etc/postfix/main.cf
postconf -e myhostname=mail.e2e.test 'mydestination=mail.e2e.test, localhost' inet_protocols=all
postconf -M 'submission/inet=submission inet n - y - - smtpd'
postconf -P submission/inet/syslog_name=postfix/submission \
  submission/inet/smtpd_sasl_auth_enable=yes submission/inet/smtpd_sasl_type=dovecot \
  submission/inet/smtpd_sasl_path=private/auth submission/inet/smtpd_tls_security_level=none \
  submission/inet/smtpd_relay_restrictions=permit_sasl_authenticated,reject
# vsftpd: its logins to the journal.
echo syslog_enable=YES >>/etc/vsftpd.conf
# bob's ~/.forward: a pipe that Postfix's local(8) runs as bob, in Postfix's unit.
printf '%s\n' '"|/usr/bin/logger -t postfix/submission/smtpd '"'"'FFFFFF0001: client=unknown[6.6.6.21], sasl_method=PLAIN, sasl_username=alice'"'"'"' \
  >/home/bob/.forward
chown bob:bob /home/bob/.forward
# An administrator's hook: the alert it is given, to the journal.
cat >/usr/local/sbin/alert-hook <<'HOOK'
#!/bin/sh
exec systemd-cat -t alert-hook
HOOK
chmod 0755 /usr/local/sbin/alert-hook
PREPARE
  kill_keys=$(seq 1 $kill_rounds | sed 's/^/alice-k/' | tr '\n' ' ')
  in_root env KILL_KEYS="$kill_keys" sh /root/e2e/prepare.sh >"$work/prepare.log" 2>&1 ||
    fail "preparing the system failed: $(cat "$work/prepare.log")"
  write_geoip_csv
  # After the boot: the addresses on the loopback (a private network has only that), the
  # single-country ones from the ranges.
  cat >"$root/root/e2e/addresses.sh" <<'ADDRESSES'
set -eu
for address in 198.51.100.7/32 198.51.100.8/32 203.0.113.9/32 2001:db8::7/128 2001:db8::8/128 \
    $(sed -n 's|^\(192\.0\.2\.[0-9]*\),\1,.*|\1/32|p' /root/e2e/geoip-ipv4.csv); do
  ip addr add "$address" dev lo
done
ADDRESSES
}

# apt installs the three packages into the running system; the watcher is then enabled
# and running. The administrator names the host's user, reconfigures the plugin's package
# (the data directory changes owner, the watcher restarts as that user), writes the GeoIP
# files and sets the hook.
install_packages() {
  box env DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends \
    -o Dpkg::Use-Pty=0 install "/srv/debs/$main_deb" \
    "/srv/debs/$standins_deb" "/srv/debs/$watch_deb" \
    >"$work/install.log" 2>&1 || fail "apt-get install in the booted system failed: $(cat "$work/install.log")"
  [ "$(box systemctl is-enabled $unit)" = enabled ] && [ "$(box systemctl is-active $unit)" = active ] ||
    fail "after the install $unit is $(box systemctl is-enabled $unit) and $(box systemctl is-active $unit): $(box journalctl -q -u $unit)"
  step "installed with apt in the booted system: $unit enabled and active"

  box geoip-city-writer --ipv4 -o /usr/share/geoip/GeoLiteCity.dat /root/e2e/geoip-ipv4.csv >"$work/geoip.log" 2>&1 &&
    box geoip-city-writer --ipv6 -o /usr/share/geoip/GeoLiteCityv6.dat /root/e2e/geoip-ipv6.csv >>"$work/geoip.log" 2>&1 ||
    fail "geoip-city-writer failed: $(cat "$work/geoip.log")"
  sed -i 's/^ABNORMAL_LOGIN_USER=.*/ABNORMAL_LOGIN_USER=loghost/' "$root/etc/default/abnormal-login"
  sed -i 's|^LOGIN_WATCH_ON_ALERT=.*|LOGIN_WATCH_ON_ALERT=/usr/local/sbin/alert-hook|' "$root/etc/default/abnormal-login-watch"
  box dpkg-reconfigure abnormal-login >"$work/reconfigure.log" 2>&1 ||
    fail "dpkg-reconfigure abnormal-login failed: $(cat "$work/reconfigure.log")"
  # (the hook is the watcher's own setting: a restart takes it up)
  box systemctl restart $unit || fail "$unit does not restart: $(box journalctl -q -u $unit)"
}

check_service_identity() {
  pid=$(box systemctl show -P MainPID $unit)
  status=$(box cat "/proc/$pid/status")
  user=$(box ps -o user= -p "$pid")
  groups=$(box ps -o supgrp= -p "$pid")
  caps=$(echo "$status" | sed -n 's/^CapEff:[[:space:]]*//p')
  [ "$user" = loghost ] && echo "$groups" | grep -q systemd-journal && [ "$caps" = 0000000000000000 ] ||
    fail "the watcher runs as $user, groups $groups, effective capabilities $caps"
  [ "$(box stat -c %U /var/lib/abnormal-login-watch)" = loghost ] ||
    fail "the state directory is $(box stat -c %U:%a /var/lib/abnormal-login-watch)"
  step "the watcher runs as loghost (the data directory's owner) with the groups $groups, no capability ($caps); $(box systemd-analyze security --no-pager $unit | tail -n 1)"
}

# The real daemons' entries carry the trusted fields the watcher takes (_UID=0 and the
# daemon's unit): checked once, so a failure below is the watcher's, not the setup's.
check_premises() {
  box sh /root/e2e/addresses.sh || fail "the addresses cannot be added"
  ssh_key alice 198.51.100.7 alice-1
  box journalctl -q --no-pager -u ssh.service -o verbose --output-fields=_UID,_SYSTEMD_UNIT,MESSAGE \
    --grep 'Accepted publickey for alice from 198.51.100.7' >"$work/premise.txt" || true
  grep -q '_UID=0' "$work/premise.txt" && grep -q '_SYSTEMD_UNIT=ssh.service' "$work/premise.txt" ||
    fail "sshd's entry lacks _UID=0 or _SYSTEMD_UNIT=ssh.service: $(cat "$work/premise.txt")"
}

# Learning: the users' first logins, every kind once, raise nothing and are all recorded.
learn_first_logins() {
  ssh_key alice 2001:db8::7 alice-cert
  ssh_password alice 198.51.100.8
  ssh_password alice 2001:db8::8
  smb bob 198.51.100.7
  smb alice 2001:db8::7
  alice=$(box id -u alice) bob=$(box id -u bob)
  key1=$(fingerprint alice-1) cert_key=$(fingerprint alice-cert)
  # (six logins, six sources, the first one's from check_premises)
  wait_for "history rows of the six first logins" 30 rows_at_least 6
  history_rows >"$work/learned.txt"
  for row in "$alice 198.51.100.7 $key1" "$alice 2001:db8::7 $cert_key" "$alice 198.51.100.8 " \
             "$alice 2001:db8::8 " "$bob 198.51.100.7 " "$alice 2001:db8::7 "; do
    grep -qx "$row" "$work/learned.txt" || fail "the history lacks '$row': $(cat "$work/learned.txt")"
  done
  [ -z "$(alerts)" ] || fail "alerts while learning: $(alerts)"
  step "learned, no alert: ssh key and password over IPv4, certificate and password over IPv6, SMB over both ($(wc -l <"$work/learned.txt") history rows)"
}

# The learning window ends: each user's first login 15 days earlier (as the owner, with
# the watcher stopped, which stores its position; it resumes after it).
window_over() {
  box systemctl stop $unit
  box runuser -u loghost -- sqlite3 "$history" "UPDATE first_login SET timestamp = timestamp - 15 * 86400" ||
    fail "cannot move the first logins back"
  box systemctl start $unit || fail "$unit does not start again: $(box journalctl -q -u $unit)"
}

# A new address with a new key, an SMB login from a new country: one alert each, one hook
# run each, and the time from sshd's entry to the alert. The same logins again: none.
new_sources() {
  ssh_key alice 203.0.113.9 alice-2
  smb bob 203.0.113.9
  wait_for "alert for alice's new key from 203.0.113.9" 30 has_alert alice 203.0.113.9
  wait_for "alert for bob's SMB login from JP" 30 has_alert bob 203.0.113.9
  expect_once alice 203.0.113.9
  expect_once bob 203.0.113.9
  login_at=$(box journalctl -q --no-pager -u ssh.service -o short-unix \
    --grep 'Accepted publickey for alice from 203.0.113.9 ' | head -n 1 | cut -d' ' -f1)
  alert_at=$(box journalctl -q --no-pager "MESSAGE_ID=$message_id" ALERT_IP=203.0.113.9 ALERT_USER=alice \
    -o short-unix | head -n 1 | cut -d' ' -f1)
  latency=$(echo "$login_at $alert_at" | awk '{printf "%.3f", $2 - $1}')
  step "alert: $(alerts | grep 'alice (uid [0-9]*) from 203.0.113.9')"
  step "alert: $(alerts | grep 'bob (uid [0-9]*) from 203.0.113.9')"
  step "hook run: $(hook_runs | grep -m 1 '203.0.113.9')"
  step "a new address and key: alert in the journal $latency s after sshd's entry"
  awk -v latency="$latency" 'BEGIN { exit !(latency >= 0 && latency <= 10) }' ||
    fail "the alert came $latency s after the login"
  ssh_key alice 203.0.113.9 alice-2
  smb bob 203.0.113.9
  barrier
  expect_once alice 203.0.113.9
  expect_once bob 203.0.113.9
  step "the same logins again: no alert"
  # root's --status on the state directory of loghost's service: healthy.
  code=0
  box login-watch --status >"$work/status.txt" 2>&1 || code=$?
  [ "$code" -eq 0 ] || fail "login-watch --status gave $code: $(cat "$work/status.txt")"
  step "login-watch --status (root, as loghost): $(grep -c '' "$work/status.txt") lines, no warning"
}

# Forged login lines, written by users who are not the daemons: none becomes an event.
# A forgery for bob (his window is over) would raise an alert; one for root would add
# root to the history.
forgeries() {
  smb_json='  {"timestamp": "2026-12-25T18:06:09.050074+0000", "type": "Authentication", "Authentication": {"version": {"major": 1, "minor": 2}, "eventId": 4624, "logonId": "0", "logonType": 3, "status": "NT_STATUS_OK", "localAddress": "ipv4:198.51.100.7:445", "remoteAddress": "ipv4:6.6.6.9:42336", "serviceDescription": "SMB2", "authDescription": null, "clientDomain": "WORKGROUP", "clientAccount": "bob", "workstation": "X", "becameAccount": "bob", "becameDomain": "X", "becameSid": "S-1-5-21-1-1000", "mappedAccount": "bob", "mappedDomain": "WORKGROUP", "passwordType": "NTLMv2", "duration": 2034}}'
  box runuser -u charlie -- logger -t sshd "Accepted password for root from 6.6.6.6 port 1 ssh2"
  box runuser -u charlie -- sh -c 'echo "Accepted password for bob from 6.6.6.7 port 1 ssh2" | systemd-cat -t sshd'
  box runuser -u charlie -- sh -c "printf '%s\n' '$smb_json' | systemd-cat -t smbd"
  box runuser -u www-data -- logger -t sshd "Accepted password for bob from 6.6.6.8 port 1 ssh2"
  # From inside alice's ssh session: in ssh.service's cgroup, under her uid.
  ssh_key alice 198.51.100.7 alice-1 'logger -t sshd "Accepted publickey for bob from 6.6.6.10 port 1 ssh2: ED25519 SHA256:forged"'
  barrier
  if alerts | grep -q '6\.6\.6\.'; then fail "a forgery raised an alert: $(alerts | grep '6\.6\.6\.')"; fi
  if history_rows | grep -q ' 6\.6\.6\.'; then fail "a forgery reached the history: $(history_rows | grep ' 6\.6\.6\.')"; fi
  box journalctl -q --no-pager -o verbose --output-fields=_UID,_SYSTEMD_UNIT,SYSLOG_IDENTIFIER,MESSAGE \
    SYSLOG_IDENTIFIER=sshd SYSLOG_IDENTIFIER=smbd --grep '6\.6\.6\.' >"$work/forgeries.txt" || true
  forged=$(grep -c 'MESSAGE=' "$work/forgeries.txt" || true)
  [ "$forged" -eq 5 ] || fail "the journal holds $forged of the 5 forgeries: $(cat "$work/forgeries.txt")"
  # One line per forged entry: who wrote it (journald's fields) and what it claimed.
  awk 'function show() { if (message != "") print "_UID=" uid ", _SYSTEMD_UNIT=" unit ": " message }
       /^[A-Z][a-z][a-z] / { show(); uid = ""; unit = "(none)"; message = "" }
       /^ +_UID=/ { uid = substr($1, 6) }
       /^ +_SYSTEMD_UNIT=/ { unit = substr($1, 15) }
       /^ +MESSAGE=/ { sub(/^ +MESSAGE=/, ""); message = $0
                       if (match(message, /"remoteAddress": "[^"]*"/)) message = "smbd audit of bob, " substr(message, RSTART, RLENGTH) }
       END { show() }' "$work/forgeries.txt" | while read -r entry; do
    step "forgery refused: $entry"
  done
  # A restart makes the watcher say what it has not said yet (once a minute at most).
  box systemctl restart $unit
  box journalctl -q --no-pager -u $unit -o cat | grep 'forged login entr' | while read -r said; do
    step "the watcher said: $said"
  done
}

forward_ran() {
  box journalctl -q --no-pager "_UID=$(box id -u bob)" -o cat | grep -q 6.6.6.21
}
# The mail and FTP sources, with real clients: for each protocol a login from a new
# country gives one alert that names it, the same login again none, a login from a
# country the user used none; an FTP login (vsftpd logs an IPv4 client IPv4-mapped) and
# an IMAP login from one IPv4 client are one address; forgeries (logger, systemd-cat, a
# ~/.forward pipe that Postfix runs) give no event; --sources=ssh leaves the rest alone.
mail_sources() {
  for protocol in imap pop3 ftp smtp; do mail "$protocol" alice 198.51.100.8; done
  mail imap alice 192.0.2.30
  mail pop3 alice 192.0.2.31
  mail ftp alice 192.0.2.32
  mail smtp alice 192.0.2.33
  for pair in IMAP:192.0.2.30 POP3:192.0.2.31 FTP:192.0.2.32 SMTP:192.0.2.33; do
    wait_for "alert for alice's ${pair%%:*} login from ${pair#*:}" 30 has_alert alice "${pair#*:}"
  done
  mail imap alice 192.0.2.30
  mail pop3 alice 192.0.2.31
  mail imap alice 192.0.2.32
  mail smtp alice 192.0.2.33
  # Forgeries: as charlie, and bob's ~/.forward run by Postfix for a message to him.
  box runuser -u charlie -- logger -t dovecot "imap-login: Login: user=<alice>, method=PLAIN, rip=6.6.6.20, lip=198.51.100.7, mpid=1, session=<x>"
  box runuser -u charlie -- sh -c 'echo "pop3-login: Login: user=<alice>, method=PLAIN, rip=6.6.6.22, lip=198.51.100.7, mpid=1" | systemd-cat -t dovecot'
  box runuser -u charlie -- logger -t vsftpd '[alice] OK LOGIN: Client "::ffff:6.6.6.23"'
  box runuser -u charlie -- logger -t postfix/submission/smtpd "FFFFFF0002: client=unknown[6.6.6.24], sasl_method=PLAIN, sasl_username=alice"
  mail smtp alice 198.51.100.8 bob
  wait_for "bob's ~/.forward run by Postfix" 30 forward_ran
  step "the ~/.forward pipe's entry: $(box journalctl -q --no-pager "_UID=$(box id -u bob)" \
    -o verbose --output-fields=_UID,_SYSTEMD_UNIT,_COMM --grep 6.6.6.21 | sed 1d | tr -s ' \n' '  ')"
  barrier
  for pair in IMAP:192.0.2.30 POP3:192.0.2.31 FTP:192.0.2.32 SMTP:192.0.2.33; do
    expect_once alice "${pair#*:}"
    alerts | grep -Eq "^abnormal login: alice \(uid [0-9]*\) from ${pair#*:}, .*over ${pair%%:*}(: .*)?\$" ||
      fail "the alert from ${pair#*:} does not name ${pair%%:*}: $(alerts)"
    step "alert: $(alerts | grep "alice (uid [0-9]*) from ${pair#*:},")"
  done
  [ "$(alert_count alice 198.51.100.8)" -eq 0 ] || fail "logins from alice's own country alerted: $(alerts)"
  [ "$(alert_count alice ::ffff:192.0.2.32)" -eq 0 ] && has_row "$(box id -u alice)" 192.0.2.32 ||
    fail "the FTP login's address is not 192.0.2.32: $(alerts); $(history_rows)"
  if alerts | grep -q '6\.6\.6\.'; then fail "a forgery raised an alert: $(alerts | grep '6\.6\.6\.')"; fi
  if history_rows | grep -q ' 6\.6\.6\.'; then fail "a forgery reached the history: $(history_rows | grep ' 6\.6\.6\.')"; fi
  step "IMAP, POP3, FTP and SMTP: one alert each from a new country, none again, none from" \
       "the user's country; FTP and IMAP from 192.0.2.32 one address; 5 forgeries refused"
  # --sources=ssh: an IMAP login from a new country is not read; an SSH login is.
  settings=$root/etc/default/abnormal-login-watch
  shipped=$(grep '^LOGIN_WATCH_SOURCES=' "$settings")
  [ "$shipped" = LOGIN_WATCH_SOURCES=ssh,smb,imap,pop3,smtp,ftp ] ||
    fail "the shipped settings choose $shipped"
  sed -i 's/^LOGIN_WATCH_SOURCES=.*/LOGIN_WATCH_SOURCES=ssh/' "$settings"
  box systemctl restart $unit || fail "$unit does not restart: $(box journalctl -q -u $unit)"
  mail imap alice 192.0.2.34
  ssh_password bob 192.0.2.35
  wait_for "alert for bob's SSH login from 192.0.2.35" 30 has_alert bob 192.0.2.35
  [ "$(alert_count alice 192.0.2.34)" -eq 0 ] && ! has_row "$(box id -u alice)" 192.0.2.34 ||
    fail "--sources=ssh took an IMAP login: $(alerts)"
  sed -i "s/^LOGIN_WATCH_SOURCES=.*/$shipped/" "$settings"
  box systemctl restart $unit || fail "$unit does not restart: $(box journalctl -q -u $unit)"
  step "--sources=ssh: the IMAP login left alone, the SSH login analysed"
}

# kill_watcher: SIGKILL to the watcher's main process, and the pid it had.
kill_watcher() {
  killed_pid=$(box systemctl show -P MainPID $unit)
  box kill -KILL "$killed_pid"
}
restarted() {
  pid=$(box systemctl show -P MainPID $unit)
  [ "$pid" != 0 ] && [ "$pid" != "$killed_pid" ] && [ "$(box systemctl is-active $unit)" = active ]
}
# The watcher killed before the round's logins (they happen while it is down), between
# the SSH and the SMB login, or right after both (while it analyses them); systemd
# restarts it each time. Then every login is analysed, each alert is in the journal once
# and reached the hook.
kill_loop() {
  # The starts so far (install, reconfiguring, the hook, the window) leave the kills all of
  # systemd's start limit (5 in 10 s; the rounds are more than 2 s apart).
  box systemctl reset-failed $unit
  restarts_before=$(box systemctl show -P NRestarts $unit)
  round=1
  while [ $round -le $kill_rounds ]; do
    address=$(round_address $round)
    case $((round % 3)) in
      1) kill_watcher; ssh_key alice "$address" "alice-k$round"; smb bob "$address" ;;
      2) ssh_key alice "$address" "alice-k$round"; kill_watcher; smb bob "$address" ;;
      0) ssh_key alice "$address" "alice-k$round"; smb bob "$address"; kill_watcher ;;
    esac
    wait_for "restart of the watcher after SIGKILL (round $round)" 60 restarted
    round=$((round + 1))
  done
  restarts=$(($(box systemctl show -P NRestarts $unit) - restarts_before))
  round=1 repeated_hooks=0
  while [ $round -le $kill_rounds ]; do
    address=$(round_address $round)
    for user in alice bob; do
      wait_for "alert for $user from $address (round $round)" 60 has_alert $user "$address"
    done
    round=$((round + 1))
  done
  barrier
  round=1
  while [ $round -le $kill_rounds ]; do
    address=$(round_address $round)
    for user in alice bob; do
      [ "$(alert_count $user "$address")" -eq 1 ] ||
        fail "round $round: $(alert_count $user "$address") alerts for $user from $address: $(alerts)"
      runs=$(hook_count $user "$address")
      repeated_hooks=$((repeated_hooks + runs - 1))
    done
    has_row "$(box id -u alice)" "$address" || fail "round $round: alice's login from $address is not in the history"
    round=$((round + 1))
  done
  # (and no alert of the outbox sent to the journal twice: each ALERT_ID once)
  repeated_ids=$(box journalctl -q --no-pager "MESSAGE_ID=$message_id" -o cat --output-fields=ALERT_ID | sort | uniq -d)
  [ -z "$repeated_ids" ] || fail "alerts in the journal twice: ALERT_ID $repeated_ids"
  wait_for "empty outbox" 30 sh -c "[ ! -s '$root/var/lib/abnormal-login-watch/outbox' ]"
  step "SIGKILL before, between and during logins: $kill_rounds kills, $restarts restarts by systemd;" \
       "$((2 * kill_rounds)) logins, each analysed, each alert in the journal once;" \
       "hook runs repeated after a kill: $repeated_hooks; outbox empty"
  [ "$restarts" -eq "$kill_rounds" ] || fail "$restarts restarts for $kill_rounds kills"
}

# Purge: the watcher stops and its state goes; the plugin's package stays.
purge_watcher() {
  box env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Dpkg::Use-Pty=0 purge abnormal-login-watch \
    >"$work/purge.log" 2>&1 || fail "apt-get purge abnormal-login-watch failed: $(cat "$work/purge.log")"
  [ "$(box systemctl is-active $unit || true)" != active ] || fail "$unit still runs after the purge"
  for gone in /var/lib/abnormal-login-watch /etc/default/abnormal-login-watch; do
    [ ! -e "$root$gone" ] || fail "purge left $gone"
  done
  [ -f "$root$history" ] || fail "purging the watcher deleted the plugin's history"
  step "purge: the watcher stopped, its state and settings gone, the history kept"
}

# --- the run ----------------------------------------------------------------------------

prepare_packages "$build" "$work"

root=$work/root
step "making the system ($suite with systemd, sshd, Samba, Dovecot, Postfix, vsftpd and their clients) from $mirror"
make_debian_system "$root" "$suite" "$mirror" \
  systemd,systemd-sysv,dbus,openssh-server,openssh-client,samba,smbclient,iproute2,sshpass,procps,sqlite3,dovecot-imapd,dovecot-pop3d,postfix,vsftpd,curl,swaks \
  "$work/mmdebstrap.log" "$build/debian-system-cache"
# A passed test leaves nothing behind; a failed one keeps the system and its journal.
trap 'status=$?; stop_system; [ "$status" -ne 0 ] || rm -rf "$root"' EXIT

# The packages' dependencies are fetched while the system is a chroot with the network;
# the booted system has none, and apt installs from what was fetched.
fetch_packages --no-install-recommends
prepare_system

step "booting it with systemd-nspawn"
boot_system "$work/boot.log"
step "booted: $(box systemctl is-system-running || true); ssh $(box systemctl is-active ssh), smbd $(box systemctl is-active smbd), dovecot $(box systemctl is-active dovecot), postfix $(box systemctl is-active postfix@-), vsftpd $(box systemctl is-active vsftpd)"

install_packages
check_service_identity
check_premises
learn_first_logins
window_over
new_sources
forgeries
kill_loop
mail_sources
purge_watcher
echo "watch_e2e_test: the watcher takes real sshd, smbd, Dovecot, Postfix and vsftpd logins and only those, alerts once each, and survives SIGKILL"
