#!/usr/bin/env bash
# System calls, fsyncs and instructions per event, for the plugin and the floor, from
# whole-process counters: the driver runs the same setup with 0 and with N events, and
# the difference divided by N is the cost of one event.
#
#   count-per-event.sh <build dir> <syscalls|instructions> <plugin|floor> <disk|tmpfs> \
#                      <path> <rows> [events] [settings]
#   count-per-event.sh <build dir> compare <disk|tmpfs> <rows> [events]
#
# syscalls:     strace -f -c; prints the total and the fsync/fdatasync count per event
#               and the calls per event by name.
# instructions: valgrind --tool=callgrind; prints instructions (Ir) per event.
# compare:      the system calls per event of the known-source, new-source and first-login
#               paths, plugin beside floor, and the calls by name where the two differ.
set -euo pipefail
if [[ ${2:-} == compare ]]; then
  build=$1 medium=${3:?medium} rows=${4:?rows} events=${5:-200}
  printf '%-18s %10s %10s %8s   %s\n' path plugin floor plugin-floor 'calls that differ (plugin - floor)'
  for path in known_source new_source_alert first_login; do
    plugin=$("$0" "$build" syscalls plugin "$medium" "$path" "$rows" "$events")
    floor=$("$0" "$build" syscalls floor "$medium" "$path" "$rows" "$events")
    python3 - "$path" "$plugin" "$floor" <<'PY'
import sys
def parse(text):
    lines = text.splitlines()
    total = float(lines[0].split()[1])
    calls = {}
    for item in lines[1].split(','):
        name, value = item.split()
        calls[name] = float(value)
    return total, calls
path, (p, pc), (f, fc) = sys.argv[1], parse(sys.argv[2]), parse(sys.argv[3])
diff = {k: pc.get(k, 0) - fc.get(k, 0) for k in set(pc) | set(fc)}
diff = ", ".join(f"{k} {v:+.0f}" for k, v in sorted(diff.items(), key=lambda kv: -abs(kv[1]))
                 if abs(v) >= 0.5)
print(f"{path:<18} {p:10.2f} {f:10.2f} {p - f:+8.2f}   {diff}")
PY
  done
  exit 0
fi
build=$1 what=$2 impl=$3 medium=$4 path=$5 rows=$6 events=${7:-200} settings=${8:-}
driver="$build/bench/analyze_event_driver"
[[ -x $driver ]] || { echo "no $driver: build the benchmarks first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case $what in
  syscalls)
    for n in 0 "$events"; do
      strace -f -c -o "$work/strace.$n" "$driver" "$impl" "$medium" "$path" "$rows" "$n" \
        ${settings:+"$settings"} >/dev/null
    done
    python3 - "$work/strace.0" "$work/strace.$events" "$events" <<'PY'
import sys
def load(p):
    calls = {}
    for line in open(p):
        f = line.split()
        if len(f) >= 5 and f[0][0].isdigit() and f[-1] != 'total':
            calls[f[-1]] = int(f[3])
    return calls
a, b, n = load(sys.argv[1]), load(sys.argv[2]), int(sys.argv[3])
per = {k: (b.get(k, 0) - a.get(k, 0)) / n for k in set(a) | set(b)}
per = {k: v for k, v in per.items() if abs(v) >= 0.005}
total = sum(per.values())
syncs = per.get('fsync', 0) + per.get('fdatasync', 0)
print(f"syscalls/event {total:.2f}  fsyncs/event {syncs:.2f}")
print("  " + ", ".join(f"{k} {v:.2f}" for k, v in sorted(per.items(), key=lambda kv: -kv[1])))
PY
    ;;
  instructions)
    for n in 0 "$events"; do
      valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.$n" \
        "$driver" "$impl" "$medium" "$path" "$rows" "$n" ${settings:+"$settings"} \
        >/dev/null 2>"$work/valgrind.$n"
    done
    python3 - "$work/callgrind.0" "$work/callgrind.$events" "$events" <<'PY'
import sys
def total(p):
    for line in open(p):
        if line.startswith('summary:') or line.startswith('totals:'):
            return int(line.split()[1])
    raise SystemExit('no totals in ' + p)
a, b, n = total(sys.argv[1]), total(sys.argv[2]), int(sys.argv[3])
print(f"instructions/event {(b - a) / n:.0f}")
PY
    ;;
  *) echo "unknown counter $what" >&2; exit 2 ;;
esac
