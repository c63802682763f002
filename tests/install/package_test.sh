#!/bin/sh
# package_test.sh BUILD_DIR WORK_DIR LIBDIR VERSION WATCH
# Makes the Debian packages of BUILD_DIR with CPack and checks their names, dependencies
# and contents; that the binaries are stripped, with their debug symbols in the -dbgsym
# packages when the build has any; that lintian finds nothing but overridden tags; and
# that the manual pages of the unpacked package render with man; and that systemd-analyze
# verify accepts every unit the package ships. WATCH is yes when the build has login-watch:
# then abnormal-login-watch is checked too, with its service's generator.
set -eu
build=$1 work=$2 libdir=$3 version=$4 watch=$5

fail() {
  echo "package_test: $*" >&2
  exit 1
}

command -v lintian >/dev/null ||
  fail "lintian is not installed (Debian package lintian; scripts/install-dependencies.sh installs it)"
command -v man >/dev/null ||
  fail "man is not installed (Debian package man-db; scripts/install-dependencies.sh installs it)"
command -v systemd-analyze >/dev/null ||
  fail "systemd-analyze is not installed (Debian package systemd; scripts/install-dependencies.sh installs it)"

rm -rf "$work"
mkdir -p "$work"
(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || fail "cpack failed: $(cat "$work/cpack.log")"

main_deb=$(ls "$work"/abnormal-login_"$version"_*.deb 2>/dev/null | head -n 1)
standins_deb=$(ls "$work"/abnormal-login-standins_"$version"_*.deb 2>/dev/null | head -n 1)
[ -n "$main_deb" ] || fail "no abnormal-login package in $work: $(ls "$work")"
[ -n "$standins_deb" ] || fail "no abnormal-login-standins package in $work: $(ls "$work")"
watch_deb=
if [ "$watch" = yes ]; then
  watch_deb=$(ls "$work"/abnormal-login-watch_"$version"_*.deb 2>/dev/null | head -n 1)
  [ -n "$watch_deb" ] || fail "no abnormal-login-watch package in $work: $(ls "$work")"
fi

# Library dependencies as dpkg-shlibdeps computes them (versioned); the appliance libraries
# through the stand-ins or the virtual package that the appliance's own package provides.
depends=$(dpkg-deb -f "$main_deb" Depends)
for package in libjsoncpp25 libgeoip1 libmaxminddb0 libsqlite3-0 libc6; do
  echo "$depends" | grep -q "\(^\|, \)$package (>= [0-9][^)]*)" ||
    fail "abnormal-login does not depend on a version of $package: $depends"
done
platform=abnormal-login-platform
echo "$depends" | grep -q "^abnormal-login-standins (= $version) | $platform\(,\|\$\)" ||
  fail "abnormal-login does not depend on abnormal-login-standins (= $version) | $platform: $depends"
if echo "$depends" | grep -q 'libkepa'; then fail "abnormal-login depends on a library name: $depends"; fi
[ "$(dpkg-deb -f "$main_deb" Suggests)" = geoipupdate ] ||
  fail "abnormal-login does not suggest geoipupdate: $(dpkg-deb -f "$main_deb" Suggests)"
# Debian's legacy Country data, and the trigger that writes the City databases from it.
[ "$(dpkg-deb -f "$main_deb" Recommends)" = geoip-database ] ||
  fail "abnormal-login does not recommend geoip-database: $(dpkg-deb -f "$main_deb" Recommends)"
dpkg-deb --ctrl-tarfile "$main_deb" | tar -xO ./triggers | grep -qx 'interest-noawait /usr/share/GeoIP' ||
  fail "abnormal-login has no trigger on /usr/share/GeoIP"
[ "$(dpkg-deb -f "$standins_deb" Provides)" = "$platform" ] ||
  fail "abnormal-login-standins does not provide $platform: $(dpkg-deb -f "$standins_deb" Provides)"
dpkg-deb -f "$standins_deb" Depends | grep -q 'libsqlite3-0 (>= ' ||
  fail "abnormal-login-standins does not depend on a version of libsqlite3-0"

# The settings are a conffile; the maintainer scripts make the data directory (postinst)
# and delete it on purge (postrm).
dpkg-deb --ctrl-tarfile "$main_deb" | tar -xO ./conffiles | grep -qx /etc/default/abnormal-login ||
  fail "/etc/default/abnormal-login is not a conffile"
dpkg-deb --ctrl-tarfile "$main_deb" | tar -xO ./postinst | grep -q 'mkdir -m 0700 "$data_dir"' ||
  fail "abnormal-login's postinst does not make the data directory"
dpkg-deb --ctrl-tarfile "$main_deb" | tar -xO ./postrm >"$work/postrm"
grep -q '^data_dir=/var/lib/tallowmere/plugin/abnormal_login$' "$work/postrm" && grep -q 'rm -rf "$data_dir"' "$work/postrm" ||
  fail "abnormal-login's postrm does not delete the data directory on purge"

dpkg-deb -c "$main_deb" >"$work/main.contents"
units="abnormal-login-geoip-refresh.service abnormal-login-geoip-refresh.timer abnormal-login-prune.service abnormal-login-prune.timer"
for file in ./usr/bin/login-replay ./usr/bin/login-history ./usr/bin/geoip-city-writer ./usr/bin/geoip-city-refresh \
            "./usr/$libdir/abnormal_login/abnormal_login.so" ./usr/lib/abnormal_login/prune-history \
            ./usr/lib/abnormal_login/hand-over-history ./usr/lib/abnormal_login/read-settings \
            ./usr/share/man/man1/login-replay.1.gz ./usr/share/man/man1/login-history.1.gz \
            ./usr/share/man/man1/geoip-city-writer.1.gz ./usr/share/man/man1/geoip-city-refresh.1.gz \
            ./usr/share/man/man7/abnormal_login.7.gz ./etc/default/abnormal-login ./usr/share/geoip/ \
            $(for unit in $units; do echo ./lib/systemd/system/$unit; done) \
            ./usr/share/doc/abnormal-login/copyright ./usr/share/doc/abnormal-login/changelog.gz; do
  grep -q " $file\$" "$work/main.contents" || fail "abnormal-login lacks $file"
done
if grep -q 'libkepa' "$work/main.contents"; then fail "abnormal-login holds a stand-in library"; fi
dpkg-deb -c "$standins_deb" >"$work/standins.contents"
for file in libkepadb.so libkepasdk.so libkepanetsdk.so libkepacore.so; do
  grep -q " ./usr/$libdir/$file\$" "$work/standins.contents" || fail "abnormal-login-standins lacks $file"
done
dpkg-deb --ctrl-tarfile "$standins_deb" | tar -xO ./triggers 2>/dev/null | grep -qx 'activate-noawait ldconfig' ||
  fail "abnormal-login-standins has no ldconfig trigger"
# The trigger alone: no maintainer script of the stand-ins calls ldconfig itself (CPack's
# generator writes such scripts; cmake/PackageRepair.cmake takes them out in every build type).
for script in postinst postrm; do
  if dpkg-deb --ctrl-tarfile "$standins_deb" | tar -xO ./$script 2>/dev/null | grep -q ldconfig; then
    fail "abnormal-login-standins's $script calls ldconfig; the trigger does that"
  fi
done

# The watcher's package: the program, its page, the service with its generator and wrapper,
# the settings as a conffile; on the plugin's package of the same version and libsystemd;
# the service enabled and started on install as dh_installsystemd does it, the state
# deleted on purge.
watch_units=
if [ -n "$watch_deb" ]; then
  watch_units="abnormal-login-watch.service abnormal-login-mail.service abnormal-login-mail.path abnormal-login-digest.service abnormal-login-digest.timer"
  depends=$(dpkg-deb -f "$watch_deb" Depends)
  echo "$depends" | grep -q "\(^\|, \)abnormal-login (= $version)\(,\|\$\)" ||
    fail "abnormal-login-watch does not depend on abnormal-login (= $version): $depends"
  # (unversioned when every function it calls is as old as the library's symbols file)
  echo "$depends" | grep -q "\(^\|, \)libsystemd0\( (>= [0-9][^)]*)\)\?\(,\|\$\)" ||
    fail "abnormal-login-watch does not depend on libsystemd0: $depends"
  dpkg-deb --ctrl-tarfile "$watch_deb" | tar -xO ./conffiles | grep -qx /etc/default/abnormal-login-watch ||
    fail "/etc/default/abnormal-login-watch is not a conffile"
  dpkg-deb --ctrl-tarfile "$watch_deb" | tar -xO ./postinst >"$work/watch.postinst"
  for line in 'deb-systemd-helper enable "$unit"' 'deb-systemd-invoke "$action" "$unit"'; do
    grep -qF "$line" "$work/watch.postinst" || fail "abnormal-login-watch's postinst lacks: $line"
  done
  dpkg-deb --ctrl-tarfile "$watch_deb" | tar -xO ./postrm | grep -q 'rm -rf /var/lib/abnormal-login-watch$' ||
    fail "abnormal-login-watch's postrm does not delete the state directory on purge"
  dpkg-deb -c "$watch_deb" >"$work/watch.contents"
  for file in ./usr/sbin/login-watch ./usr/share/man/man8/login-watch.8.gz ./etc/default/abnormal-login-watch \
              ./lib/systemd/system/abnormal-login-watch.service \
              ./lib/systemd/system/abnormal-login-mail.service ./lib/systemd/system/abnormal-login-mail.path \
              ./lib/systemd/system/abnormal-login-digest.service ./lib/systemd/system/abnormal-login-digest.timer \
              ./usr/lib/abnormal_login/digest-service \
              ./usr/lib/abnormal_login/login-watch-mail \
              ./lib/systemd/system-generators/abnormal-login-watch-generator ./usr/lib/abnormal_login/watch-service \
              ./usr/share/doc/abnormal-login-watch/copyright ./usr/share/doc/abnormal-login-watch/changelog.gz; do
    grep -q " $file\$" "$work/watch.contents" || fail "abnormal-login-watch lacks $file"
  done
fi

# The service's generator: the drop-in it writes from the two settings files, for each case
# (name, plugin settings, watcher settings, the drop-in's lines without its comments).
# Settings are read by the package's read-settings, never run: a value with shell in it is
# refused, and so is a file with a line of another form, whichever setting it is.
check_generator() {
  case_dir=$work/generator/$1
  mkdir -p "$case_dir/etc/default" "$case_dir/out"
  [ "$2" = - ] || printf '%s\n' "$2" >"$case_dir/etc/default/abnormal-login"
  [ "$3" = - ] || printf '%s\n' "$3" >"$case_dir/etc/default/abnormal-login-watch"
  SYSCONFDIR=$case_dir/etc READ_SETTINGS=$work/reader/usr/lib/abnormal_login/read-settings \
    sh "$generator" "$case_dir/out" "$case_dir/out" "$case_dir/out" 2>"$case_dir/err" ||
    fail "the generator failed on the case $1: $(cat "$case_dir/err")"
  got=$(grep -v '^#' "$case_dir/out/abnormal-login-watch.service.d/50-settings.conf")
  [ "$got" = "$4" ] || fail "the generator's drop-in for the case $1 is
$got
not
$4"
  # The mail sender's: the same user and group (or the same refusal), never the network's.
  expected_mail=$(printf '%s\n' "$4" | grep -v -e '^PrivateNetwork=' -e '^RestrictAddressFamilies=')
  for sender in mail digest; do
    got=$(grep -v '^#' "$case_dir/out/abnormal-login-$sender.service.d/50-settings.conf")
    [ "$got" = "$expected_mail" ] || fail "the generator's $sender drop-in for the case $1 is
$got
not
$expected_mail"
  done
  # The digest's timer: wanted by the watcher only with LOGIN_WATCH_DIGEST=weekly (the
  # fifth argument, "weekly" or empty), otherwise kept from starting.
  link=$case_dir/out/abnormal-login-watch.service.wants/abnormal-login-digest.timer
  condition=$(grep -c '^ConditionPathExists=!/$' "$case_dir/out/abnormal-login-digest.timer.d/50-settings.conf" || true)
  if [ "${5:-}" = weekly ]; then
    [ "$(readlink "$link")" = /lib/systemd/system/abnormal-login-digest.timer ] && [ "$condition" -eq 0 ] ||
      fail "the generator does not make the watcher want the digest's timer for the case $1"
  else
    [ ! -e "$link" ] && [ ! -L "$link" ] && [ "$condition" -eq 1 ] ||
      fail "the generator leaves the digest's timer on for the case $1"
  fi
}
if [ -n "$watch_deb" ]; then
  dpkg-deb -x "$watch_deb" "$work/abnormal-login-watch"
  dpkg-deb -x "$main_deb" "$work/reader"
  generator=$work/abnormal-login-watch/lib/systemd/system-generators/abnormal-login-watch-generator
  check_generator "the packages' settings" "$(dpkg-deb --fsys-tarfile "$main_deb" | tar -xO ./etc/default/abnormal-login)" \
    "$(cat "$work/abnormal-login-watch/etc/default/abnormal-login-watch")" "[Service]
User=root"
  check_generator "no settings files" - - "[Service]
User=root"
  check_generator "another owner and a hook on the network" 'ABNORMAL_LOGIN_USER=nobody
ABNORMAL_LOGIN_GROUP="nogroup"' 'LOGIN_WATCH_HOOK_NETWORK=yes' "[Service]
User=nobody
Group=nogroup
PrivateNetwork=no
RestrictAddressFamilies=AF_INET AF_INET6 AF_NETLINK"
  check_generator "a weekly digest" - 'LOGIN_WATCH_MAIL_TO=root
LOGIN_WATCH_DIGEST=weekly' "[Service]
User=root" weekly
  check_generator "export and quotes" 'export ABNORMAL_LOGIN_USER=nobody
  # the host'"'"'s group
ABNORMAL_LOGIN_GROUP='"'nogroup'" 'export LOGIN_WATCH_HOOK_NETWORK="yes"  # a web hook' "[Service]
User=nobody
Group=nogroup
PrivateNetwork=no
RestrictAddressFamilies=AF_INET AF_INET6 AF_NETLINK"
  # case name, plugin settings, watcher settings, what the refusal names
  while IFS='|' read -r name plugin watcher named; do
    check_generator "$name" "$plugin" "$watcher" "[Service]
ExecStartPre=/bin/false"
    grep -qF "$named" "$work/generator/$name/err" && grep -q 'are refused (above); the watcher will not start' "$work/generator/$name/err" ||
      fail "the generator does not say why it refused the case $name: $(cat "$work/generator/$name/err")"
  done <<'CASES'
a user name with shell in it|ABNORMAL_LOGIN_USER=$(touch /tmp/generator-ran)root|LOGIN_WATCH_HOOK_NETWORK=no|/abnormal-login:1: ABNORMAL_LOGIN_USER: the character '$'
blanks around = in the watcher's file|ABNORMAL_LOGIN_USER=nobody|LOGIN_WATCH_HOOK_NETWORK = yes|/abnormal-login-watch:1: LOGIN_WATCH_HOOK_NETWORK: not a setting
an unknown setting|ABNORMAL_LOGIN_USR=nobody|-|/abnormal-login:1: ABNORMAL_LOGIN_USR: no such setting
a digest without an address|-|LOGIN_WATCH_DIGEST=weekly|/abnormal-login-watch:1: LOGIN_WATCH_DIGEST: weekly needs LOGIN_WATCH_MAIL_TO
CASES
  rm -rf "$work/abnormal-login-watch" "$work/reader"
fi

# Every ELF file is stripped. When the build has debug information, each one's is in the
# -dbgsym package under its build id.
debug_build=no
readelf -S "$build/bin/login-replay" | grep -q '\.debug_info' && debug_build=yes
for deb in "$main_deb" "$standins_deb" $watch_deb; do
  package=$(dpkg-deb -f "$deb" Package)
  root=$work/$package
  dpkg-deb -x "$deb" "$root"
  ddeb=$(ls "$work/$package-dbgsym_${version}"_*.ddeb 2>/dev/null | head -n 1)
  if [ $debug_build = yes ]; then
    [ -n "$ddeb" ] || fail "no $package-dbgsym package although the build has debug information"
    dpkg-deb -c "$ddeb" >"$work/$package-dbgsym.contents"
  fi
  find "$root" -type f | while read -r file; do
    file "$file" | grep -q ELF || continue
    file "$file" | grep -q ', stripped' || fail "$package: ${file#"$root"} is not stripped"
    [ $debug_build = yes ] || continue
    id=$(readelf -n "$file" | sed -n 's/^ *Build ID: *//p')
    [ -n "$id" ] || fail "$package: ${file#"$root"} has no build id"
    id_rest=${id#??}
    grep -q " ./usr/lib/debug/.build-id/${id%"$id_rest"}/$id_rest.debug\$" "$work/$package-dbgsym.contents" ||
      fail "$package-dbgsym lacks the debug symbols of ${file#"$root"} (build id $id)"
  done
done

# lintian: errors and warnings fail the test unless the package overrides them, with the
# reason beside the override.
packages=$(ls "$work"/*.deb "$work"/*.ddeb 2>/dev/null || true)  # (no .ddeb in a Release build)
# shellcheck disable=SC2086
lintian --fail-on none $packages >"$work/lintian.out" 2>&1 || fail "lintian did not run: $(cat "$work/lintian.out")"
if grep -E '^[EW]: ' "$work/lintian.out" >"$work/lintian.findings"; then
  fail "lintian reports errors or warnings:
$(cat "$work/lintian.findings")"
fi

# The manual pages, as man finds them in the unpacked package: every command has one,
# and each renders with its NAME line and its options.
man_dir=$work/abnormal-login/usr/share/man
for command in "$work"/abnormal-login/usr/bin/*; do
  name=$(basename "$command")
  page=$man_dir/man1/$name.1.gz
  [ -f "$page" ] || fail "$name has no manual page"
  MANWIDTH=80 man -l "$page" >"$work/$name.txt" 2>"$work/$name.man-err" || fail "man -l $page failed: $(cat "$work/$name.man-err")"
  [ ! -s "$work/$name.man-err" ] || fail "man -l $page warns: $(cat "$work/$name.man-err")"
  MANWIDTH=80 man -M "$man_dir" "$name" >"$work/$name.by-name.txt" 2>&1 || fail "man $name does not find the page: $(cat "$work/$name.by-name.txt")"
  cmp -s "$work/$name.txt" "$work/$name.by-name.txt" || fail "man $name and man -l $page differ"
  grep -q "^NAME" "$work/$name.txt" || fail "$name(1) has no NAME section"
  sed -n '/^NAME/{n;p;}' "$work/$name.txt" | tr -s ' ' | grep -q "^ $name - [a-z]" || fail "$name(1) has no summary in NAME: $(head -n 8 "$work/$name.txt")"
  grep -Eq '^ *(-[[:alnum:]], )?--help' "$work/$name.txt" || fail "$name(1) does not list --help: $(cat "$work/$name.txt")"
done
if [ -n "$watch_deb" ]; then
  page=$work/abnormal-login-watch/usr/share/man/man8/login-watch.8.gz
  MANWIDTH=80 man -l "$page" >"$work/login-watch.txt" 2>"$work/login-watch.man-err" ||
    fail "man -l $page failed: $(cat "$work/login-watch.man-err")"
  [ ! -s "$work/login-watch.man-err" ] || fail "man -l $page warns: $(cat "$work/login-watch.man-err")"
  sed -n '/^NAME/{n;p;}' "$work/login-watch.txt" | tr -s ' ' | grep -q "^ login-watch - [a-z]" ||
    fail "login-watch(8) has no summary in NAME: $(head -n 8 "$work/login-watch.txt")"
  for option in --help --on-alert=PROGRAM --ssh-token --state-dir=DIR; do
    grep -Eq "^ *(-[[:alnum:]], )?$option" "$work/login-watch.txt" || fail "login-watch(8) does not list $option: $(cat "$work/login-watch.txt")"
  done
fi
page=$man_dir/man7/abnormal_login.7.gz
MANWIDTH=80 man -l "$page" >"$work/abnormal_login.7.txt" 2>"$work/abnormal_login.7.man-err" ||
  fail "man -l $page failed: $(cat "$work/abnormal_login.7.man-err")"
[ ! -s "$work/abnormal_login.7.man-err" ] || fail "man -l $page warns: $(cat "$work/abnormal_login.7.man-err")"
for section in NAME RULES FILES SETTINGS 'SYSTEMD UNITS' 'LOG LINES' 'PACKAGE REMOVAL'; do
  grep -q "^$section\$" "$work/abnormal_login.7.txt" || fail "abnormal_login(7) has no $section section"
done
grep -q '^ *-p, --plugin=PATH' "$work/login-replay.txt" || fail "login-replay(1) lacks --plugin: $(cat "$work/login-replay.txt")"
grep -q '^ *-o, --output=FILE' "$work/geoip-city-writer.txt" ||
  fail "geoip-city-writer(1) lacks --output: $(cat "$work/geoip-city-writer.txt")"

# systemd-analyze verify on every unit, in the unpacked package with the system's targets
# and slices beside it (units refer to them), so that each ExecStart= program is the
# package's own. Manual pages are checked above. Any complaint fails.
verify_root=$work/verify-root
cp -a "$work/abnormal-login" "$verify_root"
if [ -n "$watch_deb" ]; then
  cp -a "$work/abnormal-login-watch/." "$verify_root/"
fi
for file in /lib/systemd/system/*.target /lib/systemd/system/*.slice; do
  [ -e "$verify_root$file" ] || cp "$file" "$verify_root$file"
done
for unit in $units $watch_units; do
  status=0
  systemd-analyze verify --man=no --root="$verify_root" "/lib/systemd/system/$unit" >"$work/$unit.verify" 2>&1 || status=$?
  [ "$status" -eq 0 ] && [ ! -s "$work/$unit.verify" ] ||
    fail "systemd-analyze verify $unit (status $status): $(cat "$work/$unit.verify")"
done

echo "package_test: $(cd "$work" && echo $packages | xargs -n 1 basename | tr '\n' ' ')are lintian-clean and complete"
