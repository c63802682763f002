#!/bin/sh
# Replays the demo's login events through the plugin of a build and prints its alerts.
#
#   examples/run-demo.sh BUILD_DIR [--fresh]
#
# BUILD_DIR must be a built tree configured with -DABNORMAL_LOGIN_ROOT=<dir>, so that the
# plugin keeps its data under <dir> instead of /var/lib and /usr/share. The script writes
# the demo's GeoIP databases there with the project's geoip-city-writer, then runs
# login-replay on examples/login-events.jsonl. The login history stays in <dir> between
# runs, so a second run reports nothing for the sources the first one taught it;
# --fresh removes that history first.
set -eu

usage() {
  echo "usage: $0 BUILD_DIR [--fresh]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
build_dir=$1
fresh=no
if [ $# -ge 2 ]; then
  [ "$2" = --fresh ] || usage
  fresh=yes
fi
[ $# -le 2 ] || usage

examples_dir=$(cd "$(dirname "$0")" && pwd)
cache=$build_dir/CMakeCache.txt
if [ ! -f "$cache" ]; then
  echo "$0: $build_dir is not a CMake build directory (no CMakeCache.txt)" >&2
  exit 2
fi
root=$(sed -n 's/^ABNORMAL_LOGIN_ROOT:[A-Z]*=//p' "$cache")
if [ -z "$root" ]; then
  echo "$0: $build_dir was configured without a root; the plugin would use /var/lib and" >&2
  echo "/usr/share. Configure it with -DABNORMAL_LOGIN_ROOT=\$PWD/$build_dir/root first." >&2
  exit 2
fi

not_built() {
  echo "$0: $1 is missing; build the tree first (cmake --build $build_dir)" >&2
  exit 2
}
writer=
for candidate in "$build_dir/bin/geoip-city-writer" "$build_dir/tools/geoip-city-writer/geoip-city-writer"; do
  if [ -x "$candidate" ]; then
    writer=$candidate
    break
  fi
done
[ -n "$writer" ] || not_built geoip-city-writer
replay=$build_dir/bin/login-replay
for file in "$replay" "$build_dir/bin/abnormal_login.so"; do
  [ -f "$file" ] || not_built "$file"
done

geoip_dir=$root/usr/share/geoip
data_dir=$root/var/lib/tallowmere/plugin/abnormal_login
mkdir -p "$geoip_dir"
"$writer" --ipv4 -o "$geoip_dir/GeoLiteCity.dat" "$examples_dir/geoip-ipv4.csv"
"$writer" --ipv6 -o "$geoip_dir/GeoLiteCityv6.dat" "$examples_dir/geoip-ipv6.csv"
if [ "$fresh" = yes ]; then
  rm -rf "$data_dir"
fi
if [ -f "$data_dir/login.sqlite" ]; then
  echo "== login history found in $data_dir: sources seen before are known now" >&2
fi

echo "== alerts of $examples_dir/login-events.jsonl:" >&2
status=0
"$replay" "$examples_dir/login-events.jsonl" || status=$?
# The demo holds malformed lines on purpose, so status 1 (lines skipped) is expected.
if [ "$status" -eq 1 ]; then
  status=0
fi
exit "$status"
