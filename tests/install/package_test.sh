#!/bin/sh
# package_test.sh BUILD_DIR WORK_DIR LIBDIR VERSION
# Makes the Debian packages of BUILD_DIR with CPack and checks their names, dependencies
# and contents.
set -eu
build=$1 work=$2 libdir=$3 version=$4

fail() {
  echo "package_test: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || fail "cpack failed: $(cat "$work/cpack.log")"

main_deb=$(ls "$work"/abnormal-login_"$version"_*.deb 2>/dev/null | head -n 1)
standins_deb=$(ls "$work"/abnormal-login-standins_"$version"_*.deb 2>/dev/null | head -n 1)
[ -n "$main_deb" ] || fail "no abnormal-login package in $work: $(ls "$work")"
[ -n "$standins_deb" ] || fail "no abnormal-login-standins package in $work: $(ls "$work")"

depends=$(dpkg-deb -f "$main_deb" Depends)
for package in libjsoncpp25 libgeoip1 libmaxminddb0; do
  echo "$depends" | grep -qw "$package" || fail "abnormal-login does not depend on $package: $depends"
done
dpkg-deb -f "$standins_deb" Depends | grep -qw libsqlite3-0 || fail "abnormal-login-standins does not depend on libsqlite3-0"

dpkg-deb -c "$main_deb" >"$work/main.contents"
for file in ./usr/bin/login-replay ./usr/bin/geoip-city-writer "./usr/$libdir/abnormal_login/abnormal_login.so"; do
  grep -q " $file\$" "$work/main.contents" || fail "abnormal-login lacks $file"
done
if grep -q 'libkepa' "$work/main.contents"; then fail "abnormal-login holds a stand-in library"; fi
dpkg-deb -c "$standins_deb" >"$work/standins.contents"
for file in libkepadb.so libkepasdk.so libkepanetsdk.so libkepacore.so; do
  grep -q " ./usr/$libdir/$file\$" "$work/standins.contents" || fail "abnormal-login-standins lacks $file"
done
echo "package_test: $(basename "$main_deb") and $(basename "$standins_deb") are complete"
