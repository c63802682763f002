#!/usr/bin/env bash
# Installs the Debian packages that building and testing the project needs. As root it
# installs what is missing with apt-get; as another user it names the missing packages
# and fails, so that the build does not stop later with a less clear error.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libjsoncpp-dev libgeoip-dev libmaxminddb-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  geoip-bin mmdb-bin libmaxmind-db-writer-perl sqlite3
  clang libclang-rt-14-dev clang-format
  dpkg-dev file
  help2man man-db lintian
  strace valgrind time
)
# Extra packages for a caller that asks for them (e.g. the performance scripts).
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
