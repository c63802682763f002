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
# settings file read by the package's read-settings, as the unit's command does. The
# settings file's forms (plain, quoted, export, comments, a bad line, an unknown setting)
# give the same user, or the same refusal, through each of its readers: postinst, the
# retention's script and the watcher's generator.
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
# A unit's command as systemd runs it (the command reads the settings itself).
as_unit() {
  in_root "$@"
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

# The forms of the settings file through each of its readers: postinst (the data
# directory's owner), the retention's script (the user it prunes as) and, from the
# watcher's package, the service's generator (User=). Each form gives all three the same
# user, or all three refuse it naming the file, the line and the setting, and change
# nothing. (case | the file's lines, \n between them | daemon, or LINE: SETTING: refused)
watch_deb=$(cd "$work/debs" && ls abnormal-login-watch_"$version"_*.deb 2>/dev/null || true)
if [ -n "$watch_deb" ]; then
  dpkg-deb --fsys-tarfile "$work/debs/$watch_deb" |
    tar -xO ./lib/systemd/system-generators/abnormal-login-watch-generator >"$root/tmp/generator"
fi
cp "$root/etc/default/abnormal-login" "$work/settings.shipped"
# refusal FILE: the first "FILE:LINE: SETTING:" that a refusal in FILE names.
refusal() {
  grep -o '/etc/default/abnormal-login:[0-9]*: [A-Z_]*:' "$1" | head -n 1
}
# readers_say: what each reader makes of the settings file now, one line each.
readers_say() {
  in_root chown -R root:root $data_dir
  status=0
  in_root /var/lib/dpkg/info/abnormal-login.postinst configure "$version" >"$work/form.postinst" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    echo "postinst: $(owner_and_mode $data_dir | cut -d: -f1)"
  else
    echo "postinst: refused $(refusal "$work/form.postinst")"
  fi
  status=0
  in_root /usr/lib/abnormal_login/prune-history >"$work/form.prune" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    echo "prune: $(sed -n 's/^pruning as \([^:]*\):.*/\1/p' "$work/form.prune")"
  else
    echo "prune: refused $(refusal "$work/form.prune")"
  fi
  if [ -n "$watch_deb" ]; then
    rm -rf "$root/tmp/generated"
    in_root sh /tmp/generator /tmp/generated >"$work/form.generator" 2>&1 || echo "generator: failed"
    if grep -q '^ExecStartPre=/bin/false' "$root/tmp/generated/abnormal-login-watch.service.d/50-settings.conf"; then
      echo "generator: refused $(refusal "$work/form.generator")"
    else
      echo "generator: $(sed -n 's/^User=//p' "$root/tmp/generated/abnormal-login-watch.service.d/50-settings.conf")"
    fi
  fi
}
forms=0
while IFS='|' read -r name lines expected; do
  printf '%b\n' "$lines" >"$root/etc/default/abnormal-login"
  readers_say >"$work/form.said"
  if [ "$expected" != daemon ]; then expected="refused /etc/default/abnormal-login:$expected"; fi
  for reader in postinst prune ${watch_deb:+generator}; do
    grep -qxF "$reader: $expected" "$work/form.said" ||
      fail "the settings form '$name': $(tr '\n' ';' <"$work/form.said") not $reader: $expected
($(cat "$work/form.postinst" "$work/form.prune" "$work/form.generator" 2>/dev/null))"
  done
  forms=$((forms + 1))
done <<'FORMS'
plain|ABNORMAL_LOGIN_USER=daemon|daemon
double quotes|ABNORMAL_LOGIN_USER="daemon"|daemon
single quotes|ABNORMAL_LOGIN_USER='daemon'|daemon
export|export ABNORMAL_LOGIN_USER=daemon|daemon
comments and blanks|# the host's user\n\n   \n  ABNORMAL_LOGIN_USER=daemon  # see abnormal_login(7)\nABNORMAL_LOGIN_RETENTION_DAYS=365|daemon
a bad line|ABNORMAL_LOGIN_USER=daemon\nABNORMAL_LOGIN_GROUP = daemon|2: ABNORMAL_LOGIN_GROUP:
an unknown setting|ABNORMAL_LOGIN_USR=daemon|1: ABNORMAL_LOGIN_USR:
shell in a value|ABNORMAL_LOGIN_USER=$(touch /tmp/settings-ran)daemon|1: ABNORMAL_LOGIN_USER:
FORMS
[ ! -e "$root/tmp/settings-ran" ] || fail "a reader of the settings ran a command in them"
cp "$work/settings.shipped" "$root/etc/default/abnormal-login"
in_root /var/lib/dpkg/info/abnormal-login.postinst configure "$version" >"$work/form.postinst" 2>&1 ||
  fail "postinst with the shipped settings: $(cat "$work/form.postinst")"
step "the settings file: $forms forms, each read alike (or refused alike, naming the file, line and setting) by postinst, the retention's script${watch_deb:+ and the watcher's generator}"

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
# Purge while a host still running keeps making entries in the data directory: it ends
# within 20 s whatever the writer does (a single rm -rf runs as long as such a writer
# does), and says what it left. First the package's postrm purge itself while root writes
# (a host running as root, the default owner): nothing stops such a writer, so purge
# gives up in time and names what is left. Then apt-get purge while the directory's
# owner, nobody, writes: the directory is taken from the owner first, so it goes whole.
# Each writer stops by itself after 120 s at the latest.
# start_writer USER GROUP: makes entries in the data directory as USER, as fast as Perl
# opens files (tens of thousands a second, faster than rm takes them), until told to stop.
start_writer() {
  rm -f "$root/tmp/stop-writing"
  in_root setpriv --reuid="$1" --regid="$2" --clear-groups perl -e '
    chdir $ARGV[0] or die "$ARGV[0]: $!\n";
    my ($end, $i) = (time + 120, 0);
    until (-e "/tmp/stop-writing" || time >= $end) { $i++; open(my $entry, ">", "entry.$i"); }' \
    "$data_dir" >"$work/writer.log" 2>&1 &
  writer=$!
  wait_for "100 entries by $1" 60 test -e "$root$data_dir/entry.100"
}
stop_writer() {
  touch "$root/tmp/stop-writing"
  wait "$writer" || true
}
cp "$root/var/lib/dpkg/info/abnormal-login.postrm" "$work/postrm"
cp "$work/postrm" "$root/tmp/postrm"
start_writer root root
began=$(date +%s)
status=0
in_root /tmp/postrm purge >"$work/purge-root.log" 2>&1 || status=$?
took=$(($(date +%s) - began))
writing=no
if kill -0 "$writer" 2>/dev/null; then writing=yes; fi
stop_writer
[ "$status" -eq 0 ] || fail "postrm purge while root made entries: status $status, $(cat "$work/purge-root.log")"
[ "$took" -le 20 ] && [ "$writing" = yes ] ||
  fail "postrm purge while root made entries took $took s (writer still running: $writing)"
if [ -e "$root$data_dir" ]; then
  grep -q "abnormal-login: purge left $data_dir (still written to while it was removed; [0-9]* entries now: entry" "$work/purge-root.log" ||
    fail "postrm purge left $data_dir without saying so: $(cat "$work/purge-root.log")"
fi
step "postrm purge while root kept making entries: ended in $took s with the writer still at it; $(grep -o 'purge left [^;]*; [0-9]* entries now' "$work/purge-root.log" || echo 'the data directory is gone')"
rm -rf "${root:?}$data_dir"
mkdir -p "$root$data_dir"
in_root chown nobody:nogroup $data_dir
start_writer nobody nogroup
began=$(date +%s)
status=0
apt_get purge abnormal-login >"$work/purge.log" 2>&1 || status=$?
took=$(($(date +%s) - began))
writing=no
if kill -0 "$writer" 2>/dev/null; then writing=yes; fi
stop_writer
[ "$status" -eq 0 ] || fail "apt-get purge while the owner made entries failed: $(cat "$work/purge.log")"
[ "$took" -le 20 ] && [ "$writing" = yes ] ||
  fail "apt-get purge while the owner made entries took $took s (writer still running: $writing)"
[ ! -e "$root$data_dir" ] ||
  fail "apt-get purge while the owner made entries left $data_dir ($(in_root ls $data_dir | wc -l) entries): $(cat "$work/purge.log")"
step "apt-get purge while the owner kept making entries: $took s (apt included), the data directory is gone"
for gone in "$data_dir" /etc/default/abnormal-login /usr/share/geoip/GeoLiteCity.dat "$record" /var/lib/abnormal-login; do
  [ ! -e "$root$gone" ] || fail "purge left $gone"
done
cmp -s "$work/own-v6.dat" "$root/usr/share/geoip/GeoLiteCityv6.dat" ||
  fail "purge deleted or changed the administrator's /usr/share/geoip/GeoLiteCityv6.dat"
step "purge: the data directory, the settings, the refreshed GeoLiteCity.dat and the record are gone; the administrator's GeoLiteCityv6.dat stays"
echo "apt_install_test: the packages install, run and go with apt on a clean Debian $suite"
