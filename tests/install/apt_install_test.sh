#!/bin/sh
# apt_install_test.sh BUILD_DIR WORK_DIR [MIRROR]
# Installs the Debian packages of BUILD_DIR with apt into a clean Debian 12 system made
# by mmdebstrap (--variant=apt, from MIRROR, default http://deb.debian.org/debian), as an
# administrator would, and checks there: the plugin's package alone is refused without
# the appliance libraries; installed with the stand-ins, the data directory has the
# configured owner and mode 0700; with geoip-database (the package's Recommends) and
# nothing downloaded the install writes City databases in which libGeoIP finds countries; the GeoIP
# refresh (what its unit runs) turns a MaxMind DB file in /var/lib/GeoIP into City
# databases that libGeoIP reads; the installed plugin
# replays the demo and gives exactly its alerts; the retention (what its unit runs) prunes
# as the configured owner; postinst never hands a file of root's to the host's user while
# that user swaps links in; remove keeps the history, purge deletes it, and finishes while
# the owner keeps making entries, and deletes the City databases the refresh wrote but not
# one an administrator put there.
# Services cannot run in a chroot, so each unit's ExecStart= runs directly, with the
# settings file read as its EnvironmentFile= reads it.
# Where systemd-nspawn is at hand (Debian package systemd-container), the system gets
# systemd too and is booted once: both services then run as their timers would start
# them, under their hardening, and systemd-analyze security scores them.
# Needs root and mmdebstrap, a build without ABNORMAL_LOGIN_ROOT and with manual pages,
# and the mirror; exits with 77 (skipped) when one is missing. Takes about a minute.
set -eu
build=$1 work=$2 mirror=${3:-http://deb.debian.org/debian}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
suite=bookworm
test_name=apt_install_test
. "$source_dir/tests/install/debian-system.sh"

require_root_and_mmdebstrap
if ! perl -MMaxMind::DB::Writer::Tree -e 1 2>/dev/null; then
  skip "needs the MaxMind DB writer (Debian package libmaxmind-db-writer-perl)"
fi
require_package_build "$build"
rm -rf "$work"
mkdir -p "$work"
require_mirror "$mirror" "$suite" "$work"
make_packages "$build" "$work/debs"
main_deb=$(cd "$work/debs" && ls abnormal-login_"$version"_*.deb)
standins_deb=$(cd "$work/debs" && ls abnormal-login-standins_"$version"_*.deb)

root=$work/root
include=
if command -v systemd-nspawn >/dev/null; then
  include=systemd,systemd-sysv,dbus
fi
step "making a clean Debian system ($suite, --variant=apt${include:+, with systemd}) from $mirror"
make_debian_system "$root" "$suite" "$mirror" "$include" "$work/mmdebstrap.log"
# Whatever happens, the chroot does not outlive a passed test; a failed one keeps it.
trap 'status=$?; [ "$status" -ne 0 ] || rm -rf "$root"' EXIT
# Commands run in the chroot by in_root, with their own /proc (login-replay finds its
# plugin through /proc/self/exe).
# A unit's command as systemd runs it: the settings file is its environment.
as_unit() {
  in_root /bin/sh -c 'set -a; [ ! -r /etc/default/abnormal-login ] || . /etc/default/abnormal-login; set +a; exec "$@"' unit "$@"
}
apt_get() {
  in_root env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Dpkg::Use-Pty=0 "$@"
}
cp "$work/debs/$main_deb" "$work/debs/$standins_deb" "$root/tmp/"
apt_get update >"$work/apt-update.log" 2>&1 || fail "apt-get update failed: $(cat "$work/apt-update.log")"

# The plugin's package alone cannot be installed: nothing gives it the appliance libraries.
status=0
apt_get install --no-install-recommends "/tmp/$main_deb" >"$work/alone.log" 2>&1 || status=$?
[ "$status" -ne 0 ] && grep -q 'abnormal-login-standins (= [^)]*) but it is not installable or' "$work/alone.log" &&
  grep -q 'abnormal-login-platform but it is not installable' "$work/alone.log" ||
  fail "abnormal-login alone: status $status, $(cat "$work/alone.log")"
step "abnormal-login alone is refused: $(grep -m 1 'Depends: abnormal-login-standins' "$work/alone.log" | sed 's/^ *//')"

# With its Recommends, as apt installs by default: Debian's legacy Country data
# (geoip-database) comes along; geoip-bin's geoiplookup reads the result.
apt_get install "/tmp/$main_deb" "/tmp/$standins_deb" geoip-bin >"$work/install.log" 2>&1 ||
  fail "apt-get install failed: $(cat "$work/install.log")"
step "installed with apt: $(in_root dpkg-query -W -f '${Package} ${Version}, ' abnormal-login abnormal-login-standins geoip-database)$(grep -c '^Setting up' "$work/install.log") packages set up"

# Nothing downloaded, no account: the install wrote the City databases from Debian's data.
legacy_input='/usr/share/GeoIP/GeoIP.dat and /usr/share/GeoIP/GeoIPv6.dat: GeoIP-Legacy-Country built '
grep -q "^geoip-city-refresh: wrote /usr/share/geoip/GeoLiteCity.dat .* from $legacy_input" "$work/install.log" ||
  fail "the install did not write the City databases from geoip-database: $(grep -i geoip "$work/install.log")"
in_root geoiplookup -f /usr/share/geoip/GeoLiteCity.dat 81.2.69.142 >"$work/lookup4.out" 2>&1
in_root geoiplookup6 -f /usr/share/geoip/GeoLiteCityv6.dat 2a00:1450:4001::1 >"$work/lookup6.out" 2>&1
grep -q 'City Edition, Rev 1: GB, ' "$work/lookup4.out" && grep -q 'City Edition V6, Rev 1: DE, ' "$work/lookup6.out" ||
  fail "the City databases from geoip-database: $(cat "$work/lookup4.out" "$work/lookup6.out")"
record=/var/lib/abnormal-login/geoip-city-refresh.written
[ "$(grep -c ' /usr/share/geoip/GeoLiteCity\(v6\)\?\.dat$' "$root$record")" = 2 ] ||
  fail "the refresh's record: $(cat "$root$record")"
step "City databases from geoip-database at install: $(cat "$work/lookup4.out"); $(cat "$work/lookup6.out")"
# geoip-database installed after the plugin's package: its trigger writes them then.
apt_get purge geoip-database >"$work/purge-geoip-database.log" 2>&1 ||
  fail "apt-get purge geoip-database failed: $(cat "$work/purge-geoip-database.log")"
rm "$root/usr/share/geoip/GeoLiteCity.dat" "$root/usr/share/geoip/GeoLiteCityv6.dat"
apt_get install geoip-database >"$work/install-geoip-database.log" 2>&1 ||
  fail "apt-get install geoip-database failed: $(cat "$work/install-geoip-database.log")"
grep -q '^Processing triggers for abnormal-login ' "$work/install-geoip-database.log" &&
  grep -q "^geoip-city-refresh: wrote /usr/share/geoip/GeoLiteCity.dat .* from $legacy_input" "$work/install-geoip-database.log" &&
  in_root geoiplookup -f /usr/share/geoip/GeoLiteCity.dat 81.2.69.142 | grep -q 'City Edition, Rev 1: GB, ' ||
  fail "geoip-database installed later: $(cat "$work/install-geoip-database.log")"
step "geoip-database installed after abnormal-login: its trigger wrote the City databases"

data_dir=/var/lib/tallowmere/plugin/abnormal_login
owner_and_mode() {
  in_root stat -c '%U:%G %a' "$1"
}
[ "$(owner_and_mode $data_dir)" = "root:root 700" ] ||
  fail "data directory after install: $(owner_and_mode $data_dir), not root:root 700"
in_root dpkg-query -W -f '${Conffiles}\n' abnormal-login | grep -q '^ /etc/default/abnormal-login ' ||
  fail "/etc/default/abnormal-login is not a conffile of the installed package"
for unit in abnormal-login-geoip-refresh.timer abnormal-login-prune.timer; do
  [ -L "$root/etc/systemd/system/timers.target.wants/$unit" ] || fail "$unit is not enabled"
done
step "data directory $data_dir: $(owner_and_mode $data_dir); both timers enabled"

# $refresh and $prune below stand unquoted: the ExecStart= lines are split into words as
# systemd splits them (they hold no quoting).
refresh=$(sed -n 's/^ExecStart=//p' "$root/lib/systemd/system/abnormal-login-geoip-refresh.service")
# The daily refresh with Debian's data alone succeeds, and keeps its own databases current.
as_unit $refresh >"$work/refresh-legacy.out" 2>&1 ||
  fail "$refresh with geoip-database alone: $(cat "$work/refresh-legacy.out")"
grep -q "^geoip-city-refresh: wrote .* from $legacy_input" "$work/refresh-legacy.out" ||
  fail "$refresh with geoip-database alone: $(cat "$work/refresh-legacy.out")"

# The refresh: the demo's GeoIP data as a GeoLite2 City file where geoipupdate keeps it.
mkdir -p "$root/var/lib/GeoIP"
perl "$source_dir/tests/install/make-demo-mmdb.pl" "$root/var/lib/GeoIP/GeoLite2-City.mmdb" \
  "$source_dir/examples/geoip-ipv4.csv" "$source_dir/examples/geoip-ipv6.csv"
as_unit $refresh >"$work/refresh.out" 2>"$work/refresh.err" || fail "$refresh failed: $(cat "$work/refresh.err")"
grep -q '^geoip-city-refresh: wrote /usr/share/geoip/GeoLiteCity.dat .* from /var/lib/GeoIP/GeoLite2-City.mmdb: GeoLite2-City built ' \
  "$work/refresh.out" || fail "refresh: $(cat "$work/refresh.out" "$work/refresh.err")"
in_root geoip-city-refresh status >"$work/status.out" 2>&1 || fail "status after the refresh: $(cat "$work/status.out")"
step "refresh: $(cat "$work/refresh.out")"
step "status: $(tr '\n' ' ' <"$work/status.out")"
# A damaged input changes nothing.
cp "$root/usr/share/geoip/GeoLiteCity.dat" "$work/GeoLiteCity.before"
head -c 1000 "$root/var/lib/GeoIP/GeoLite2-City.mmdb" >"$root/var/lib/GeoIP/GeoLite2-City.mmdb.part"
mv "$root/var/lib/GeoIP/GeoLite2-City.mmdb.part" "$root/var/lib/GeoIP/GeoLite2-City.mmdb"
status=0
as_unit $refresh >"$work/refresh-damaged.out" 2>&1 || status=$?
[ "$status" -eq 1 ] && cmp -s "$work/GeoLiteCity.before" "$root/usr/share/geoip/GeoLiteCity.dat" ||
  fail "refresh from a truncated input: status $status, $(cat "$work/refresh-damaged.out")"
step "refresh from a truncated input: status 1, databases kept: $(grep -m 1 'not a MaxMind DB' "$work/refresh-damaged.out")"

# The installed plugin replays the demo: its alerts, and countries from the refreshed files.
cp "$source_dir/examples/login-events.jsonl" "$root/tmp/"
status=0
in_root login-replay --no-syslog /tmp/login-events.jsonl >"$work/alerts.jsonl" 2>"$work/replay.err" || status=$?
[ "$status" -eq 1 ] || fail "login-replay exited with $status (1 expected: the demo has malformed lines): $(cat "$work/replay.err")"
cmp -s "$source_dir/examples/expected-alerts.jsonl" "$work/alerts.jsonl" ||
  fail "the demo's alerts differ: $(diff "$source_dir/examples/expected-alerts.jsonl" "$work/alerts.jsonl")"
if grep -q 'Fail to open geoip library' "$work/replay.err"; then
  fail "the plugin cannot open the refreshed databases: $(grep -m 1 'Fail to open geoip' "$work/replay.err")"
fi
[ "$(owner_and_mode $data_dir/login.sqlite)" = "root:root 600" ] ||
  fail "history file: $(owner_and_mode $data_dir/login.sqlite)"
step "replay: $(wc -l <"$work/alerts.jsonl") alerts, exactly examples/expected-alerts.jsonl; $(tail -n 1 "$work/replay.err")"

# Another owner: the settings name the host's user, the package hands it the directory
# and the history, and the retention prunes as that user.
sed -i 's/^ABNORMAL_LOGIN_USER=.*/ABNORMAL_LOGIN_USER=nobody/' "$root/etc/default/abnormal-login"
in_root /var/lib/dpkg/info/abnormal-login.postinst configure "$version" >"$work/reconfigure.log" 2>&1 ||
  fail "postinst configure with ABNORMAL_LOGIN_USER=nobody: $(cat "$work/reconfigure.log")"
[ "$(owner_and_mode $data_dir)" = "nobody:nogroup 700" ] && [ "$(owner_and_mode $data_dir/login.sqlite)" = "nobody:nogroup 600" ] ||
  fail "after reconfiguring for nobody: $(owner_and_mode $data_dir), $(owner_and_mode $data_dir/login.sqlite)"
# The old owner as the adversary of the change of owner: while postinst hands the files to
# the host's user again and again, that user puts a journal of its own at the name and then
# renames a hard link to a file of root's outside the directory over it. The file must stay
# root's in every run.
victim=/var/lib/tallowmere/victim
in_root sh -c "echo root > $victim && chmod 0666 $victim"
rm -f "$root/tmp/stop-swapping"
in_root setpriv --reuid=nobody --regid=nogroup --clear-groups /bin/sh -c "cd $data_dir &&
  while [ ! -e /tmp/stop-swapping ]; do
    rm -f login.sqlite-journal; : >login.sqlite-journal
    ln $victim journal.new && mv -f journal.new login.sqlite-journal
  done" >"$work/swapper.log" 2>&1 &
swapper=$!
handed=0
for _ in $(seq 1 60); do
  in_root /var/lib/dpkg/info/abnormal-login.postinst configure "$version" >>"$work/reconfigure-race.log" 2>&1 ||
    { touch "$root/tmp/stop-swapping"; wait "$swapper" || true; fail "postinst configure during the swaps: $(tail -n 5 "$work/reconfigure-race.log")"; }
  [ "$(owner_and_mode $victim)" = "root:root 666" ] || { handed=$((handed + 1)); in_root chown root:root $victim; }
done
touch "$root/tmp/stop-swapping"
wait "$swapper" || true
in_root rm -f $victim "$data_dir/login.sqlite-journal" "$data_dir/journal.new"
[ "$handed" -eq 0 ] || fail "postinst handed a file of root's to nobody in $handed of 60 runs"
step "postinst while the old owner swaps a hard link in at the journal: 60 runs, nothing of root's handed over"

prune=$(sed -n 's/^ExecStart=//p' "$root/lib/systemd/system/abnormal-login-prune.service")
as_unit $prune >"$work/prune.out" 2>&1 || fail "$prune failed: $(cat "$work/prune.out")"
grep -q '^deleted [0-9]* sources of ' "$work/prune.out" || fail "$prune: $(cat "$work/prune.out")"
if in_root find $data_dir ! -user nobody | grep -q .; then
  fail "files of another user in $data_dir after pruning: $(in_root ls -la $data_dir)"
fi
sed -i 's/^ABNORMAL_LOGIN_RETENTION_DAYS=.*/ABNORMAL_LOGIN_RETENTION_DAYS=/' "$root/etc/default/abnormal-login"
as_unit $prune >"$work/prune-off.out" 2>&1 && grep -q '^retention is off' "$work/prune-off.out" ||
  fail "$prune with retention off: $(cat "$work/prune-off.out")"
step "owner nobody: $data_dir $(owner_and_mode $data_dir); retention as nobody: $(head -n 1 "$work/prune.out"); off: $(cat "$work/prune-off.out")"

# The units as systemd runs them: a boot of the system with one more unit that starts
# both services (the retention as nobody now), records what systemd says, and powers off.
if [ -n "$include" ]; then
  sed -i 's/^ABNORMAL_LOGIN_RETENTION_DAYS=.*/ABNORMAL_LOGIN_RETENTION_DAYS=365/' "$root/etc/default/abnormal-login"
  perl "$source_dir/tests/install/make-demo-mmdb.pl" "$root/var/lib/GeoIP/GeoLite2-City.mmdb" \
    "$source_dir/examples/geoip-ipv4.csv" "$source_dir/examples/geoip-ipv6.csv"
  cat >"$root/etc/systemd/system/unit-check.service" <<'UNIT'
[Unit]
Description=Starts the abnormal-login services once and records the outcome
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/bin/sh -c 'exec >/root/unit-check.out 2>&1; \
  for unit in abnormal-login-geoip-refresh abnormal-login-prune; do \
    systemctl start $$unit.service; \
    echo "$$unit: $$(systemctl show -P Result $$unit.service) $$(systemctl show -P ExecMainStatus $$unit.service)"; \
    echo "$$unit.timer: $$(systemctl is-enabled $$unit.timer) $$(systemctl is-active $$unit.timer)"; \
    journalctl -q -o cat -u $$unit.service | grep -v loopback; \
  done; \
  systemd-analyze security --no-pager abnormal-login-geoip-refresh.service abnormal-login-prune.service | tail -n 2'
ExecStopPost=/bin/systemctl poweroff
UNIT
  # (systemd expands $ itself in ExecStart=; $$ passes one to the shell.)
  ln -s /etc/systemd/system/unit-check.service "$root/etc/systemd/system/multi-user.target.wants/unit-check.service"
  timeout 240 systemd-nspawn --quiet --directory="$root" --boot --register=no --keep-unit \
    >"$work/boot.log" 2>&1 </dev/null || true
  rm -f "$root/etc/systemd/system/multi-user.target.wants/unit-check.service" "$root/etc/systemd/system/unit-check.service"
  if [ -f "$root/root/unit-check.out" ]; then
    for unit in abnormal-login-geoip-refresh abnormal-login-prune; do
      grep -qx "$unit: success 0" "$root/root/unit-check.out" &&
        grep -qx "$unit.timer: enabled active" "$root/root/unit-check.out" ||
        fail "$unit under systemd: $(cat "$root/root/unit-check.out")"
    done
    grep -q '^geoip-city-refresh: wrote /usr/share/geoip/GeoLiteCity.dat' "$root/root/unit-check.out" &&
      grep -q '^deleted [0-9]* sources of ' "$root/root/unit-check.out" ||
      fail "the services under systemd: $(cat "$root/root/unit-check.out")"
    if in_root find $data_dir ! -user nobody | grep -q .; then
      fail "files of another user in $data_dir after the service pruned: $(in_root ls -la $data_dir)"
    fi
    step "under systemd (booted with systemd-nspawn): both services succeeded, both timers enabled and active; exposure: $(tail -n 2 "$root/root/unit-check.out" | awk '{printf "%s %s %s; ", $1, $2, $3}')"
  else
    step "the boot with systemd-nspawn did not come up here, so the units were not run under systemd: $(tail -n 3 "$work/boot.log" | tr '\n' ' ')"
  fi
fi

# An administrator's own IPv6 database, made while the writer is installed, put in place
# of the refresh's once the package is removed: purge must leave it.
in_root sh -c 'printf "::ffff:81.2.69.0,::ffff:81.2.69.255,FR\n" | geoip-city-writer -6 -o /root/own-v6.dat' >"$work/own.log" 2>&1 ||
  fail "the administrator's database: $(cat "$work/own.log")"
apt_get remove abnormal-login >"$work/remove.log" 2>&1 || fail "apt-get remove failed: $(cat "$work/remove.log")"
cp "$root/root/own-v6.dat" "$work/own-v6.dat"
mv "$root/root/own-v6.dat" "$root/usr/share/geoip/GeoLiteCityv6.dat"
[ -f "$root$data_dir/login.sqlite" ] || fail "remove deleted the history"
[ -f "$root/etc/default/abnormal-login" ] || fail "remove deleted the settings"
step "remove: the history and the settings stay ($(in_root ls $data_dir | tr '\n' ' '))"
# Purge while the directory's owner (a host still running) keeps making entries in it: it
# finishes, and says what it left when it could not take the directory away.
rm -f "$root/tmp/stop-writing"
in_root setpriv --reuid=nobody --regid=nogroup --clear-groups /bin/sh -c "cd $data_dir && i=0 &&
  while [ ! -e /tmp/stop-writing ]; do i=\$((i + 1)); : >entry.\$i 2>/dev/null || true; done" \
  >"$work/writer.log" 2>&1 &
writer=$!
wait_for "100 entries by the owner" 60 test -e "$root$data_dir/entry.100"
status=0
apt_get purge abnormal-login >"$work/purge.log" 2>&1 || status=$?
touch "$root/tmp/stop-writing"
wait "$writer" || true
[ "$status" -eq 0 ] || fail "apt-get purge while entries were made failed: $(cat "$work/purge.log")"
if [ -e "$root$data_dir" ]; then
  grep -q "abnormal-login: purge left $data_dir (still written to while it was removed" "$work/purge.log" ||
    fail "purge left $data_dir without saying so: $(cat "$work/purge.log")"
  step "purge while entries were made: $(grep -m 1 'purge left' "$work/purge.log" | cut -c 1-160)"
  rm -rf "${root:?}$data_dir"
else
  step "purge while entries were made: finished, the data directory is gone"
fi
for gone in "$data_dir" /etc/default/abnormal-login /usr/share/geoip/GeoLiteCity.dat "$record" /var/lib/abnormal-login; do
  [ ! -e "$root$gone" ] || fail "purge left $gone"
done
cmp -s "$work/own-v6.dat" "$root/usr/share/geoip/GeoLiteCityv6.dat" ||
  fail "purge deleted or changed the administrator's /usr/share/geoip/GeoLiteCityv6.dat"
step "purge: the data directory, the settings, the refreshed GeoLiteCity.dat and the record are gone; the administrator's GeoLiteCityv6.dat stays"
echo "apt_install_test: the packages install, run and go with apt on a clean Debian $suite"
