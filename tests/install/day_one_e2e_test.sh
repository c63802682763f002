#!/bin/sh
# day_one_e2e_test.sh BUILD_DIR WORK_DIR [MIRROR]
# The watcher's first day on a server, as an administrator who follows the README meets
# it: a clean Debian 12 (mmdebstrap --variant=apt from MIRROR, default
# http://deb.debian.org/debian, with systemd, sshd, Samba and their clients) whose
# persistent journal already holds 20 days of alice's SSH logins (journal files written by
# systemd-journal-remote from entries with sshd's trusted fields, _UID=0 and ssh.service,
# and past times, placed in /var/log/journal/MACHINE-ID before the boot), booted with
# systemd-nspawn on a private network; the build's packages installed there with apt and
# their Recommends (geoip-database, Debian's country data) fetched beforehand, no network
# after. It checks:
#   - the install made the GeoIP City files from Debian's data; the watcher's first start
#     learned the journal's past (says how many logins and users, and the alerts that the
#     past would have raised) and sent no alert for it;
#   - real ssh logins: from sources of those 20 days (a key, a country) no alert; a new key
#     from a new address and a password from a new country (8.8.8.8, US in Debian's data)
#     one alert each, with its country;
#   - systemctl status shows the watcher's counts; login-watch --status is healthy (exit 0);
#   - the security figure that systemd-analyze prints for the service is README's;
#   - a reinstallation restarts the watcher once; a wrong setting's message names it;
#   - with smbd running on Debian's stock smb.conf, --status warns (exit 1) that no audit
#     reaches the journal; README's instruction applied to that smb.conf (the logging line
#     changed, the log level added) and an SMB login make the warning go.
# Client addresses are on the container's own loopback. Waits are for observable state,
# each with a deadline far above what it takes. Skips (77) without root, mmdebstrap,
# systemd-nspawn, systemd-journal-remote, the mirror or the watcher's package. The base
# system is the one watch_e2e_test makes, kept in BUILD_DIR/debian-system-cache.
set -eu
build=$1 work=$2 mirror=${3:-http://deb.debian.org/debian}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
suite=bookworm
test_name=day_one_e2e_test
. "$source_dir/tests/install/debian-system.sh"

message_id=1f136298d5b4483ea34b2d2f4d79ca29
unit=abnormal-login-watch.service
past_days=20
remote=
for candidate in /lib/systemd/systemd-journal-remote /usr/lib/systemd/systemd-journal-remote; do
  [ -x "$candidate" ] && remote=$candidate && break
done

ssh_options="-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o ConnectTimeout=20"
# ssh_key USER FROM KEY: a login with the key KEY from address FROM.
ssh_key() {
  # shellcheck disable=SC2086
  box ssh $ssh_options -o BatchMode=yes -o PasswordAuthentication=no -b "$2" -i "/root/e2e/keys/$3" \
    "$1@127.0.0.1" true || fail "ssh login of $1 from $2 with the key $3 failed"
}
# ssh_password USER FROM: a login with the user's password from address FROM.
ssh_password() {
  # shellcheck disable=SC2086
  box sshpass -p "pw-$1" ssh $ssh_options -o PubkeyAuthentication=no -b "$2" "$1@127.0.0.1" true ||
    fail "ssh password login of $1 from $2 failed"
}
alerts() {
  box journalctl -q --no-pager "MESSAGE_ID=$message_id" -o cat
}
alert_count() {
  alerts | grep -c "^abnormal login: $1 (uid [0-9]*) from $2," || true
}
has_alert() {
  [ "$(alert_count "$1" "$2")" -ge 1 ]
}
watcher_log() {
  box journalctl -q --no-pager -u $unit -o cat
}
said() {
  watcher_log | grep -q -- "$1"
}
# status_is STATUS: login-watch --status ends with STATUS; its report in $work/status.txt.
status_is() {
  code=0
  box login-watch --status >"$work/status.txt" 2>&1 || code=$?
  [ "$code" -eq "$1" ]
}
starts() {
  watcher_log | grep -c '^login-watch: watching ' || true
}
started_since() {
  [ "$(starts)" -gt "$1" ] && [ "$(box systemctl is-active $unit)" = active ]
}
status_counted() {
  box systemctl show -P StatusText $unit | grep -q '^following the journal: [1-9]'
}

# Before the boot: a machine ID (so that the journal's directory is known), users and keys,
# the past journal, the addresses the logins come from.
prepare_system() {
  mkdir -p "$root/root/e2e/keys"
  for service in nmbd samba-ad-dc; do
    ln -sf /dev/null "$root/etc/systemd/system/$service.service"
  done
  if ! grep -Eqx '[0-9a-f]{32}' "$root/etc/machine-id" 2>/dev/null; then
    od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$root/etc/machine-id"
    echo >>"$root/etc/machine-id"
  fi
  machine_id=$(cat "$root/etc/machine-id")
  cat >"$root/root/e2e/prepare.sh" <<'PREPARE'
set -eu
for user in alice bob; do
  useradd --create-home --shell /bin/sh "$user"
  echo "$user:pw-$user" | chpasswd
done
printf 'pw-bob\npw-bob\n' | smbpasswd -s -a bob >/dev/null
cd /root/e2e/keys
for key in alice-1 alice-2; do
  ssh-keygen -q -t ed25519 -N '' -C "$key" -f "$key"
done
install -d -o alice -g alice -m 0700 /home/alice/.ssh
cat alice-1.pub alice-2.pub >/home/alice/.ssh/authorized_keys
chown alice:alice /home/alice/.ssh/authorized_keys
ssh-keygen -lf alice-1.pub | cut -d' ' -f2 >alice-1.fingerprint
PREPARE
  in_root sh /root/e2e/prepare.sh >"$work/prepare.log" 2>&1 ||
    fail "preparing the system failed: $(cat "$work/prepare.log")"
  cat >"$root/root/e2e/addresses.sh" <<'ADDRESSES'
set -eu
for address in 198.51.100.7 203.0.113.9 81.2.69.142 81.2.69.160 8.8.8.8; do
  ip addr add "$address/32" dev lo
done
ADDRESSES
  write_past_journal
}

# The past: each of the last 20 days a key login of alice from 198.51.100.7 and a password
# login from 81.2.69.142 (GB), as sshd's entries are (its trusted fields, its texts), in a
# journal file of the system's persistent journal.
write_past_journal() {
  fingerprint=$(cat "$root/root/e2e/keys/alice-1.fingerprint")
  now=$(date +%s)
  boot_id=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  journal_dir=$root/var/log/journal/$machine_id
  mkdir -p "$journal_dir"
  day=$past_days
  {
    while [ "$day" -ge 1 ]; do
      at=$(((now - day * 86400) * 1000000))
      for message in "Accepted publickey for alice from 198.51.100.7 port 40$day ssh2: ED25519 $fingerprint" \
                     "Accepted password for alice from 81.2.69.142 port 41$day ssh2"; do
        at=$((at + 60000000))
        printf '__REALTIME_TIMESTAMP=%s\n__MONOTONIC_TIMESTAMP=%s\n_BOOT_ID=%s\n_MACHINE_ID=%s\n' \
          "$at" "$(((past_days - day + 1) * 1000000000 + at % 1000000000))" "$boot_id" "$machine_id"
        printf '_HOSTNAME=files\n_UID=0\n_GID=0\n_SYSTEMD_UNIT=ssh.service\n_COMM=sshd\n_EXE=/usr/sbin/sshd\n'
        printf '_TRANSPORT=syslog\nSYSLOG_IDENTIFIER=sshd\nSYSLOG_FACILITY=4\nPRIORITY=6\nMESSAGE=%s\n\n' "$message"
      done
      day=$((day - 1))
    done
  } >"$work/past.export"
  "$remote" --output="$journal_dir/past-logins.journal" - <"$work/past.export" >"$work/remote.log" 2>&1 ||
    fail "systemd-journal-remote failed: $(cat "$work/remote.log")"
  # As journald keeps its own files: readable by the systemd-journal group.
  journal_gid=$(sed -n 's/^systemd-journal:[^:]*:\([0-9]*\):.*/\1/p' "$root/etc/group")
  chown "0:${journal_gid:-0}" "$journal_dir/past-logins.journal"
  chmod 0640 "$journal_dir/past-logins.journal"
}

install_packages() {
  box env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Dpkg::Use-Pty=0 install \
    "/srv/debs/$main_deb" "/srv/debs/$standins_deb" "/srv/debs/$watch_deb" \
    >"$work/install.log" 2>&1 || fail "apt-get install in the booted system failed: $(cat "$work/install.log")"
  [ "$(box systemctl is-active $unit)" = active ] ||
    fail "after the install $unit is $(box systemctl is-active $unit): $(watcher_log)"
  box dpkg-query -W -f='${Status}' geoip-database | grep -q ' installed$' ||
    fail "geoip-database (the Recommends) was not installed: $(cat "$work/install.log")"
  [ -s "$root/usr/share/geoip/GeoLiteCity.dat" ] ||
    fail "the install made no GeoIP City file: $(grep -i geoip "$work/install.log")"
  step "installed with apt (geoip-database from the Recommends, no network): $unit active"
}

# The first start learns the 20 days and raises nothing for them.
check_learning() {
  wait_for "the watcher's line on what it learned" 60 said "learned from the journal's past"
  watcher_log | grep -E '^login-watch: (watching|learned from)' | while read -r line; do
    step "the watcher said: $line"
  done
  said "learned from the journal's past: $((2 * past_days)) logins of 1 user," ||
    fail "not the $((2 * past_days)) past logins of alice learned: $(watcher_log)"
  said "login-replay --journal --backtest --explain shows them" || fail "no pointer to the backtest"
  said "GeoIP: /usr/share/geoip/GeoLiteCity.dat (data built " || fail "the start line names no GeoIP data: $(watcher_log)"
  [ -z "$(alerts)" ] || fail "alerts for the past: $(alerts)"
}

# Real logins: the past's sources are known, new ones alert once each, with their country.
check_logins() {
  box sh /root/e2e/addresses.sh || fail "the addresses cannot be added"
  ssh_key alice 198.51.100.7 alice-1
  ssh_password alice 81.2.69.160
  ssh_key alice 203.0.113.9 alice-2
  ssh_password alice 8.8.8.8
  wait_for "alert for alice's new key from 203.0.113.9" 30 has_alert alice 203.0.113.9
  wait_for "alert for alice's password login from 8.8.8.8" 30 has_alert alice 8.8.8.8
  for known in 198.51.100.7 81.2.69.160; do
    [ "$(alert_count alice $known)" -eq 0 ] || fail "an alert for a source of the past ($known): $(alerts)"
  done
  for new in 203.0.113.9 8.8.8.8; do
    [ "$(alert_count alice $new)" -eq 1 ] || fail "$(alert_count alice $new) alerts for $new: $(alerts)"
  done
  alerts | grep -q "^abnormal login: alice (uid [0-9]*) from 8.8.8.8, US, over SSH" ||
    fail "the alert for 8.8.8.8 names no country US: $(alerts)"
  step "a known key (198.51.100.7) and a known country (GB, 81.2.69.160): no alert"
  alerts | while read -r line; do step "alert: $line"; done
}

check_status() {
  wait_for "the service's status line with the counts" 30 status_counted
  step "systemctl status: Status: \"$(box systemctl show -P StatusText $unit)\""
  box systemctl stop smbd
  wait_for "login-watch --status with exit 0 (smbd stopped)" 30 status_is 0
  while read -r line; do step "--status: $line"; done <"$work/status.txt"
  grep -q '^logins analysed: [1-9]' "$work/status.txt" && grep -q '^journal position: 20' "$work/status.txt" &&
    grep -q "learned from the journal's past: $((2 * past_days)) logins of 1 user" "$work/status.txt" ||
    fail "--status lacks the counts, the position or the learning: $(cat "$work/status.txt")"
}

# The figure README quotes is the installed service's.
check_security_figure() {
  figure=$(box systemd-analyze security --no-pager $unit | tail -n 1 |
    sed -n 's/.*Overall exposure level for [^:]*: *\([0-9.]* [A-Z]*\).*/\1/p')
  step "systemd-analyze security $unit: $figure"
  [ -n "$figure" ] || fail "systemd-analyze security printed no figure"
  grep -q "scores it $figure" "$source_dir/README.md" ||
    fail "README does not quote the installed service's figure ($figure): $(grep -o 'scores it [0-9.]* [A-Z]*' "$source_dir/README.md")"
}

check_reinstall_and_settings() {
  before=$(starts)
  box env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Dpkg::Use-Pty=0 install --reinstall \
    "/srv/debs/$main_deb" "/srv/debs/$standins_deb" "/srv/debs/$watch_deb" \
    >"$work/reinstall.log" 2>&1 || fail "apt-get install --reinstall failed: $(cat "$work/reinstall.log")"
  wait_for "the watcher's start after the reinstallation" 30 started_since "$before"
  restarts=$(($(starts) - before))
  [ "$restarts" -eq 1 ] || fail "the reinstallation started the watcher $restarts times"
  step "a reinstallation of the three packages: the watcher started once"
  settings=$root/etc/default/abnormal-login-watch
  cp "$settings" "$work/settings.saved"
  sed -i 's/^LOGIN_WATCH_SSH_TOKEN=.*/LOGIN_WATCH_SSH_TOKEN=keys/' "$settings"
  box systemctl restart $unit 2>/dev/null || true
  wait_for "the refused setting named" 30 said \
    "LOGIN_WATCH_SSH_TOKEN=keys in /etc/default/abnormal-login-watch is refused: --ssh-token takes key or none"
  step "a wrong setting: $(watcher_log | grep -m 1 'LOGIN_WATCH_SSH_TOKEN=keys')"
  cp "$work/settings.saved" "$settings"
  box systemctl reset-failed $unit
  box systemctl restart $unit || fail "$unit does not start again: $(watcher_log | tail -n 5)"
}

# Samba on Debian's stock smb.conf: --status warns; README's instruction makes it go.
check_samba() {
  box systemctl start smbd
  wait_for "login-watch --status with exit 1 (smbd's audit not in the journal)" 30 status_is 1
  grep -q '^warning: smbd runs, but no audit of an SMB login reached the journal' "$work/status.txt" ||
    fail "--status gave 1 without the Samba warning: $(cat "$work/status.txt")"
  step "$(grep '^warning: ' "$work/status.txt")"
  box grep -Eq '^[[:space:]]*logging = file' /etc/samba/smb.conf ||
    fail "Debian's smb.conf has no 'logging = file' line: the premise of README's instruction"
  # README: in [global], change the line "logging = file" to "logging = systemd" and add
  # "log level = 1 auth_json_audit:3" below it.
  box sed -i 's/^\([[:space:]]*\)logging = file$/\1logging = systemd\n\1log level = 1 auth_json_audit:3/' \
    /etc/samba/smb.conf
  box sh -c "testparm -sv 2>/dev/null | grep -E 'logging|log level'" >"$work/testparm.txt" || true
  # (testparm shows the level without its classes: auth_json_audit:3 is in the file)
  grep -q 'logging = systemd' "$work/testparm.txt" && grep -q 'log level = 1' "$work/testparm.txt" &&
    box grep -q '^[[:space:]]*log level = 1 auth_json_audit:3$' /etc/samba/smb.conf ||
    fail "testparm after README's instruction: $(cat "$work/testparm.txt")"
  step "testparm -sv | grep -E 'logging|log level': $(tr '\n' ';' <"$work/testparm.txt" | tr -s ' \t' ' ')"
  box systemctl restart smbd
  box smbclient //127.0.0.1/bob -U bob%pw-bob -c ls >"$work/smbclient.out" 2>&1 ||
    fail "smbclient login of bob failed: $(cat "$work/smbclient.out")"
  wait_for "login-watch --status with exit 0 (smbd's audit in the journal)" 30 status_is 0
  grep '^  smb: ' "$work/status.txt" | while read -r line; do step "--status: $line"; done
}

# --- the run ----------------------------------------------------------------------------

require_booted_system_tools
[ -n "$remote" ] || skip "needs systemd-journal-remote (Debian package systemd-journal-remote)"
prepare_packages "$build" "$work"

root=$work/root
step "making the system ($suite with systemd, sshd, Samba and their clients) from $mirror"
# (the list of watch_e2e_test, whose cached system this reuses)
make_debian_system "$root" "$suite" "$mirror" \
  systemd,systemd-sysv,dbus,openssh-server,openssh-client,samba,smbclient,iproute2,sshpass,procps,sqlite3 \
  "$work/mmdebstrap.log" "$build/debian-system-cache"
trap 'status=$?; stop_system; [ "$status" -ne 0 ] || rm -rf "$root"' EXIT

# The packages and their Recommends are fetched while the system is a chroot with the
# network; the booted system has none.
fetch_packages
prepare_system

step "booting it with systemd-nspawn (the journal holds $past_days days of alice's logins)"
boot_system "$work/boot.log"
box journalctl -q --no-pager -u ssh.service --since "-$((past_days + 1)) days" --until "-1 hour" -o cat \
  >"$work/past-seen.txt" || true
[ "$(grep -c '^Accepted ' "$work/past-seen.txt")" -eq $((2 * past_days)) ] ||
  fail "the booted system's journal does not show the $((2 * past_days)) past logins: $(head -n 5 "$work/past-seen.txt")"
step "booted: journalctl shows the $((2 * past_days)) past logins of ssh.service"

install_packages
check_learning
check_logins
check_status
check_security_figure
check_reinstall_and_settings
check_samba
echo "day_one_e2e_test: the first start learns the journal's past, alerts from day one on new sources only; --status says what to mend"
