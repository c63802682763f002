# debian-system.sh: sourced (with `.`) by the tests that install the packages of a build
# into a clean Debian system made by mmdebstrap (apt_install_test.sh, watch_e2e_test.sh,
# mail_e2e_test.sh, day_one_e2e_test.sh).
# The caller sets test_name (the prefix of its messages) before sourcing. It gives:
#   fail MESSAGE, skip MESSAGE (exit 77), step MESSAGE   a test's three kinds of output
#   wait_for WHAT SECONDS COMMAND...                      until COMMAND succeeds; fails
#                                                         ("no WHAT") after SECONDS
#   require_root_and_mmdebstrap                           skips without them
#   require_package_build BUILD                           fails unless BUILD is a CMake build
#                                                         directory; skips when it roots the
#                                                         plugin's data (ABNORMAL_LOGIN_ROOT);
#                                                         sets version (the project's)
#   require_mirror MIRROR SUITE WORK                      skips when MIRROR cannot be reached
#   make_packages BUILD DIR                               the build's packages, made by cpack
#                                                         into DIR
#   require_booted_system_tools                           skips without root, mmdebstrap or
#                                                         systemd-nspawn
#   prepare_packages BUILD WORK                           for a test that boots the system:
#                                                         the checks above (with $mirror and
#                                                         $suite), WORK made anew, the build's
#                                                         packages in WORK/debs; sets
#                                                         watch_deb, main_deb, standins_deb
#                                                         (skips without the watcher's)
#   fetch_packages [APT_OPTION...]                        copies WORK/debs into $root/srv/debs
#                                                         and downloads the three packages'
#                                                         dependencies there with apt (in the
#                                                         chroot, which has the network)
#   make_debian_system ROOT SUITE MIRROR INCLUDE LOG [CACHE]
#                                                         mmdebstrap --variant=apt with the
#                                                         packages INCLUDE (comma-separated,
#                                                         may be empty) into ROOT; with CACHE,
#                                                         a directory kept between runs, the
#                                                         system is made once and copied
#   in_root COMMAND...                                    COMMAND in the system at $root, a
#                                                         chroot with its own /proc (which
#                                                         goes with the command's PID and
#                                                         mount namespaces) and a clean
#                                                         environment
#   boot_system LOG                                       boots $root with systemd-nspawn on a
#                                                         private network (sets nspawn_pid
#                                                         and init_pid) until it runs
#   box COMMAND...                                        COMMAND inside the booted system (all
#                                                         its namespaces, its root), clean
#                                                         environment
#   stop_system                                           powers it off (SIGKILL after 30 s)

fail() {
  echo "$test_name: $*" >&2
  exit 1
}
skip() {
  echo "$test_name: skipped: $*"
  exit 77
}
step() {
  echo "$test_name: $*"
}

# wait_for WHAT SECONDS COMMAND...: until COMMAND succeeds; fails after SECONDS.
wait_for() {
  what=$1 limit=$2
  shift 2
  deadline=$(($(date +%s) + limit))
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "no $what within $limit s"
    sleep 0.1
  done
}

require_root_and_mmdebstrap() {
  [ "$(id -u)" -eq 0 ] || skip "needs root (mmdebstrap and chroot)"
  command -v mmdebstrap >/dev/null || skip "needs mmdebstrap (Debian package mmdebstrap)"
}

require_package_build() {
  [ -f "$1/CMakeCache.txt" ] || fail "$1 is not a CMake build directory"
  [ -z "$(sed -n 's/^ABNORMAL_LOGIN_ROOT:[A-Z]*=//p' "$1/CMakeCache.txt")" ] ||
    skip "$1 keeps the plugin's data under ABNORMAL_LOGIN_ROOT; packages come from a build without it"
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$1/CMakeCache.txt")
}

require_mirror() {
  /usr/lib/apt/apt-helper -o Acquire::http::Timeout=20 download-file "$1/dists/$2/Release" \
    "$3/Release" >/dev/null 2>&1 || skip "the mirror $1 cannot be reached"
}

make_packages() {
  mkdir -p "$2"
  (cd "$1" && cpack -G DEB -B "$2" >"$2/cpack.log" 2>&1) || fail "cpack failed: $(cat "$2/cpack.log")"
}

require_booted_system_tools() {
  require_root_and_mmdebstrap
  command -v systemd-nspawn >/dev/null || skip "needs systemd-nspawn (Debian package systemd-container)"
}

prepare_packages() {
  require_booted_system_tools
  require_package_build "$1"
  rm -rf "$2"
  mkdir -p "$2"
  require_mirror "$mirror" "$suite" "$2"
  make_packages "$1" "$2/debs"
  watch_deb=$(cd "$2/debs" && ls abnormal-login-watch_"$version"_*.deb 2>/dev/null) ||
    skip "the build makes no abnormal-login-watch package (no login-watch)"
  main_deb=$(cd "$2/debs" && ls abnormal-login_"$version"_*.deb)
  standins_deb=$(cd "$2/debs" && ls abnormal-login-standins_"$version"_*.deb)
}

fetch_packages() {
  mkdir -p "$root/srv/debs"
  cp "$work/debs"/*.deb "$root/srv/debs/"
  in_root env DEBIAN_FRONTEND=noninteractive apt-get -q -y update >"$work/apt-update.log" 2>&1 ||
    fail "apt-get update failed: $(cat "$work/apt-update.log")"
  in_root env DEBIAN_FRONTEND=noninteractive apt-get -q -y --download-only "$@" install \
    "/srv/debs/$main_deb" "/srv/debs/$standins_deb" "/srv/debs/$watch_deb" >"$work/download.log" 2>&1 ||
    fail "apt-get --download-only failed: $(cat "$work/download.log")"
}

make_debian_system() {
  system_root=$1 suite=$2 mirror=$3 include=$4 log=$5 cache=${6:-}
  # The cache is named after what it holds, so a change of suite, mirror or packages makes
  # a new one.
  key=$(printf '%s %s %s' "$suite" "$mirror" "$include" | md5sum | cut -c1-12)
  if [ -n "$cache" ] && [ -f "$cache/$key.done" ]; then
    cp -a "$cache/$key" "$system_root"
    return
  fi
  timeout 300 mmdebstrap --variant=apt --quiet ${include:+--include=$include} "$suite" "$system_root" \
    "$mirror" >"$log" 2>&1 || fail "mmdebstrap failed: $(tail -n 20 "$log")"
  if [ -n "$cache" ]; then
    rm -rf "$cache" && mkdir -p "$cache"
    cp -a "$system_root" "$cache/$key" && touch "$cache/$key.done"
  fi
}

in_root() {
  timeout 300 unshare --pid --fork --mount-proc="$root/proc" chroot "$root" \
    /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"
}

nspawn_pid= init_pid=
boot_system() {
  systemd-nspawn --quiet --directory="$root" --boot --private-network --register=no --keep-unit \
    >"$1" 2>&1 </dev/null &
  nspawn_pid=$!
  wait_for "container init" 30 sh -c "ps -o pid= --ppid $nspawn_pid | grep -q ."
  init_pid=$(ps -o pid= --ppid "$nspawn_pid" | head -n 1 | tr -d ' ')
  wait_for "booted system" 60 sh -c "nsenter --target $init_pid --all --root --wd \
    systemctl is-system-running 2>/dev/null | grep -Eq '^(running|degraded)$'"
}
box() {
  timeout 120 nsenter --target "$init_pid" --all --root --wd \
    /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 HOME=/root "$@"
}
stop_system() {
  [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null || return 0
  box systemctl poweroff >/dev/null 2>&1 || true
  count=0
  while kill -0 "$nspawn_pid" 2>/dev/null && [ $count -lt 300 ]; do
    sleep 0.1
    count=$((count + 1))
  done
  if kill -0 "$nspawn_pid" 2>/dev/null; then kill -KILL "$nspawn_pid" 2>/dev/null || true; fi
  wait "$nspawn_pid" 2>/dev/null || true
}
