#!/usr/bin/env bash
# Installs the Debian packages that one use of the project needs. As root it installs
# what is missing with apt-get; as another user it names the missing packages and fails,
# so that the build does not stop later with a less clear error.
#   scripts/install-dependencies.sh [--demo | --full] [PACKAGE...]
#     --demo  what building the plugin and its commands needs (scripts/demo.sh)
#     --full  that and what the tests, CI, the manual pages and the Debian packages need
#             (the default; scripts/run-tests.sh)
#     PACKAGE extra packages for a caller that asks for them (e.g. the performance scripts)
set -euo pipefail

demo_packages=(
  cmake g++ make pkg-config
  libjsoncpp-dev libgeoip-dev libmaxminddb-dev libsqlite3-dev libsystemd-dev
)
full_packages=(
  "${demo_packages[@]}"
  libgtest-dev libgmock-dev libbenchmark-dev
  geoip-bin geoip-database mmdb-bin libmaxmind-db-writer-perl sqlite3
  clang libclang-rt-14-dev clang-format
  dpkg-dev file
  help2man man-db lintian systemd mmdebstrap systemd-container systemd-journal-remote procps
  strace valgrind time mount
  chromium chromium-driver python3-selenium
)

packages=("${full_packages[@]}")
case ${1:-} in
  --demo) packages=("${demo_packages[@]}"); shift ;;
  --full) shift ;;
  -*) echo "usage: $0 [--demo | --full] [PACKAGE...]" >&2; exit 2 ;;
esac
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
