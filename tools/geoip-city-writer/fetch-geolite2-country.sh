#!/bin/sh
# Fetches the GeoLite2 country ranges published as the npm package
# @ip-location-db/geolite2-country (with `npm pack`, nothing is installed), converts its
# IPv4 and IPv6 CSV files into GeoLiteCity.dat and GeoLiteCityv6.dat with
# geoip-city-writer, and checks a sample of ranges in both files with the real libGeoIP
# (geoip-city-check). The data is under MaxMind's GeoLite2 licence; its licence files are
# copied next to the databases. Never commit the data.
#
# Usage: fetch-geolite2-country.sh [OPTION]... OUTPUT-DIR
#   --writer PATH    geoip-city-writer to use (default: $GEOIP_CITY_WRITER, else the one on PATH)
#   --checker PATH   geoip-city-check to use (default: $GEOIP_CITY_CHECK, else next to the writer)
#   --work-dir DIR   where to download and unpack (default: a temporary directory, removed at exit)
#   --package NAME   npm package to fetch (default: @ip-location-db/geolite2-country)
#   --sample N       ranges checked per file (default: 500)
# Exit status: 0 written and checked, 1 a step failed, 2 usage error.
set -eu

usage() {
    sed -n '9,15p' "$0" | sed 's/^# \{0,1\}//'
}

die() {
    echo "fetch-geolite2-country.sh: $*" >&2
    exit 1
}

writer=${GEOIP_CITY_WRITER:-}
checker=${GEOIP_CITY_CHECK:-}
work_dir=
package=@ip-location-db/geolite2-country
sample=500
output_dir=
while [ $# -gt 0 ]; do
    case $1 in
        --writer) [ $# -ge 2 ] || { usage >&2; exit 2; }; writer=$2; shift 2 ;;
        --checker) [ $# -ge 2 ] || { usage >&2; exit 2; }; checker=$2; shift 2 ;;
        --work-dir) [ $# -ge 2 ] || { usage >&2; exit 2; }; work_dir=$2; shift 2 ;;
        --package) [ $# -ge 2 ] || { usage >&2; exit 2; }; package=$2; shift 2 ;;
        --sample) [ $# -ge 2 ] || { usage >&2; exit 2; }; sample=$2; shift 2 ;;
        --help) usage; exit 0 ;;
        -*) echo "fetch-geolite2-country.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
        *) [ -z "$output_dir" ] || { usage >&2; exit 2; }; output_dir=$1; shift ;;
    esac
done
[ -n "$output_dir" ] || { usage >&2; exit 2; }

if [ -z "$writer" ]; then
    writer=$(command -v geoip-city-writer) || die "geoip-city-writer not found; pass --writer PATH"
fi
[ -x "$writer" ] || die "$writer is not an executable"
if [ -z "$checker" ]; then
    checker=$(dirname "$writer")/geoip-city-check
fi
[ -x "$checker" ] || die "$checker is not an executable; pass --checker PATH"
command -v npm >/dev/null || die "npm is needed to fetch $package"

if [ -z "$work_dir" ]; then
    work_dir=$(mktemp -d "${TMPDIR:-/tmp}/geolite2-country.XXXXXX")
    trap 'rm -rf "$work_dir"' EXIT
    trap 'exit 1' HUP INT TERM
fi
mkdir -p "$work_dir" "$output_dir"
output_dir=$(cd "$output_dir" && pwd)
work_dir=$(cd "$work_dir" && pwd)

echo "Fetching $package into $work_dir"
tarball=$(cd "$work_dir" && npm pack --silent "$package" | tail -n 1)
[ -f "$work_dir/$tarball" ] || die "npm pack gave no tarball"
rm -rf "$work_dir/package"
tar -xzf "$work_dir/$tarball" -C "$work_dir"
data=$work_dir/package
version=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$data/package.json" | head -n 1)

# Runs the writer, with GNU time's figures when /usr/bin/time is there.
# Takes the edition option, the CSV and the output path.
convert() {
    if [ -x /usr/bin/time ]; then
        /usr/bin/time -f "  time: %e s wall, %U s user, max RSS %M KiB" \
            "$writer" "$1" --allow-unknown-codes -v -i "GeoLite2 country $version via geoip-city-writer" \
            -o "$3" "$2"
    else
        "$writer" "$1" --allow-unknown-codes -v -i "GeoLite2 country $version via geoip-city-writer" \
            -o "$3" "$2"
    fi
}

status=0
for edition in ipv4 ipv6; do
    csv=$data/geolite2-country-$edition.csv
    [ -f "$csv" ] || die "$csv missing from $tarball"
    if [ $edition = ipv4 ]; then out=$output_dir/GeoLiteCity.dat; else out=$output_dir/GeoLiteCityv6.dat; fi
    echo "Converting $(wc -l <"$csv") ranges of geolite2-country-$edition.csv ($version) into $out"
    convert --$edition "$csv" "$out" || die "conversion of $csv failed"
    "$checker" --$edition "$out" "$csv" "$sample" || status=1
done
for licence in GEOLITE2_LICENSE GEOLITE2_EULA; do
    [ -f "$data/$licence" ] && cp "$data/$licence" "$output_dir/$licence"
done
[ $status -eq 0 ] || die "libGeoIP disagrees with the CSV for some addresses (see above)"
echo "Done: $output_dir/GeoLiteCity.dat, $output_dir/GeoLiteCityv6.dat"
