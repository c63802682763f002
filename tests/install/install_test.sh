#!/bin/sh
# install_test.sh BUILD_DIR WORK_DIR BINDIR LIBDIR
# Installs both components of BUILD_DIR into WORK_DIR/prefix and runs the installed
# login-replay, with no --plugin, on events that the installed plugin judges without a
# history file: it must find the installed plugin, and the plugin the installed
# stand-in libraries, through their own search paths alone; and the installed programs of
# the package's maintainer scripts.
set -eu
build=$1 work=$2 bindir=$3 libdir=$4
prefix=$work/prefix

fail() {
  echo "install_test: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" --component abnormal_login >"$work/install.log"
cmake --install "$build" --prefix "$prefix" --component standins >>"$work/install.log"

for file in "$bindir/login-replay" "$bindir/login-history" "$bindir/geoip-city-writer" \
            "$libdir/abnormal_login/abnormal_login.so" \
            "$libdir/libkepadb.so" "$libdir/libkepasdk.so" "$libdir/libkepanetsdk.so" "$libdir/libkepacore.so"; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done
# Nothing installed may find its libraries in the build tree.
for file in "$bindir/login-replay" "$bindir/login-history" "$libdir/abnormal_login/abnormal_login.so"; do
  if readelf -d "$prefix/$file" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$file still searches the build tree: $(readelf -d "$prefix/$file" | grep -E 'R(UN)?PATH')"
  fi
done

replay=$prefix/$bindir/login-replay
"$replay" --version | grep -q '^login-replay (abnormal_login) ' || fail "--version of the installed login-replay"

# A LAN login (analysed as local, no files touched) and a value that is not an event.
printf '%s\n' \
  '{"UNIXTIME":"1709539200","ARGS":{"USER":"alice","UID":"1001","IP":"192.168.10.21","PROTOCOL":"SMB"}}' \
  '5' >"$work/events.jsonl"
status=0
LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/loader" \
  "$replay" --no-syslog "$work/events.jsonl" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 0 ] || fail "installed login-replay exited with $status: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "unexpected alerts: $(cat "$work/out")"
cat >"$work/expected-err" <<EXPECTED
$work/events.jsonl:2: abnormal_login: err: abnormal_login:112 Invalid event [5]
login-replay: 2 events read, 2 passed, 1 true, 1 false, 0 raised, 0 alerts, 0 lines skipped
EXPECTED
cmp -s "$work/expected-err" "$work/err" || fail "standard error differs: $(diff "$work/expected-err" "$work/err")"

# The loader's trace names the files it initialised: the plugin and every stand-in must
# be the installed ones.
sed -n 's/^ *[0-9]*:[[:space:]]*calling init: //p' "$work"/loader.* | xargs -r realpath -m >"$work/loaded"
real_prefix=$(realpath -m "$prefix")
for library in abnormal_login/abnormal_login.so libkepadb.so libkepasdk.so libkepanetsdk.so libkepacore.so; do
  grep -qxF "$real_prefix/$libdir/$library" "$work/loaded" ||
    fail "$library was not loaded from $prefix/$libdir; loaded: $(cat "$work/loaded")"
done

# The installed writer writes a database the installed libGeoIP can open.
printf '192.0.2.0,192.0.2.255,DE\n' >"$work/ranges.csv"
"$prefix/$bindir/geoip-city-writer" --ipv4 -o "$work/GeoLiteCity.dat" "$work/ranges.csv" ||
  fail "the installed geoip-city-writer failed"
[ -s "$work/GeoLiteCity.dat" ] || fail "the installed geoip-city-writer wrote nothing"
# The installed login-history runs, and refuses a history file that is not there.
history=$prefix/$bindir/login-history
"$history" --version | grep -q '^login-history (abnormal_login) ' || fail "--version of the installed login-history"
status=0
"$history" --file "$work/login.sqlite" users >"$work/history-out" 2>"$work/history-err" || status=$?
[ "$status" -eq 1 ] && grep -q 'no such file' "$work/history-err" && [ ! -e "$work/login.sqlite" ] ||
  fail "the installed login-history on a missing file: status $status, $(cat "$work/history-err")"
# The installed hand-over-history (what postinst runs): a regular file of one name is
# handed over; a second hard link, a FIFO and a symbolic link are left alone and named; a
# name where nothing stands is passed over.
hand_over=$prefix/lib/abnormal_login/hand-over-history
given=$(id -u) given_group=$(id -g)
if [ "$(id -u)" -eq 0 ]; then given=65534 given_group=65534; fi
files=$work/hand-over
mkdir "$files"
: >"$files/own" && : >"$work/outside" && ln "$work/outside" "$files/linked" &&
  mkfifo "$files/fifo" && ln -s "$work/outside" "$files/symlink"
status=0
timeout 10 "$hand_over" "$given" "$given_group" "$files" own linked fifo symlink missing \
  2>"$work/hand-over-err" || status=$?
[ "$status" -eq 1 ] && [ "$(stat -c %u:%g "$files/own")" = "$given:$given_group" ] &&
  [ "$(stat -c %u "$work/outside")" = "$(id -u)" ] &&
  grep -qx "hand-over-history: $files/linked: a file with a second hard link, left alone" "$work/hand-over-err" &&
  grep -qx "hand-over-history: $files/fifo: no regular file, left alone" "$work/hand-over-err" &&
  grep -qx "hand-over-history: $files/symlink: a symbolic link, left alone" "$work/hand-over-err" &&
  [ "$(wc -l <"$work/hand-over-err")" -eq 3 ] ||
  fail "hand-over-history: status $status, own $(stat -c %u:%g "$files/own"), outside $(stat -c %u "$work/outside"): $(cat "$work/hand-over-err")"
# With --from, only a file of the old owner or of the new one is handed over: a file of
# another owner's (here one of ours, with the old owner and the new one two others) is
# left alone and named, as a file of root's that the old owner linked at a name and
# unlinked again while it was looked at would be.
: >"$files/old-owners" && : >"$files/another"
status=0
timeout 10 "$hand_over" "--from=$(id -u)" "$given" "$given_group" "$files" old-owners \
  2>"$work/hand-over-err" || status=$?
[ "$status" -eq 0 ] && [ "$(stat -c %u "$files/old-owners")" = "$given" ] ||
  fail "hand-over-history --from: the old owner's file: status $status, $(stat -c %u "$files/old-owners"): $(cat "$work/hand-over-err")"
status=0
timeout 10 "$hand_over" --from=4242 4243 4243 "$files" another 2>"$work/hand-over-err" || status=$?
[ "$status" -eq 1 ] && [ "$(stat -c %u "$files/another")" = "$(id -u)" ] &&
  grep -qx "hand-over-history: $files/another: a file of another owner than the directory's, left alone" "$work/hand-over-err" ||
  fail "hand-over-history --from: another owner's file: status $status, $(stat -c %u "$files/another"): $(cat "$work/hand-over-err")"
status=0
"$hand_over" --from=x 1 1 "$files" own 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "hand-over-history --from=x: status $status, not a usage error"
echo "install_test: installed tree in $prefix works"
