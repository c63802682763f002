# Sourced by the benchmark scripts that time whole commands.
# timed OUT ERR COMMAND...: runs COMMAND with its standard output to OUT and its standard
# error to ERR; prints "seconds peak-KiB" (the elapsed time to the millisecond, the peak
# resident size from GNU time, which it writes to ERR.time).
timed() {
  local out=$1 err=$2 begin end
  shift 2
  begin=$(date +%s%N)
  /usr/bin/time -o "$err.time" -f '%M' "$@" >"$out" 2>"$err"
  end=$(date +%s%N)
  echo "$(awk "BEGIN { printf \"%.3f\", ($end - $begin) / 1e9 }") $(cat "$err.time")"
}

# best CURRENT SECONDS: the lower of two decimals (SECONDS when CURRENT is "", none yet).
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
