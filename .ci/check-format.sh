#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what clang-format makes of it with the
# project's .clang-format; prints the files and the first differences.
#   .ci/check-format.sh            check
#   .ci/check-format.sh --fix      rewrite the files in place
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
format=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$format" ] || { echo "check-format: clang-format is not installed" >&2; exit 1; }

mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
if [[ ${1:-} == --fix ]]; then
  "$format" -i "${files[@]}"
  exit 0
fi
status=0
for file in "${files[@]}"; do
  if ! "$format" "$file" | diff -u "$file" - >/tmp/check-format.$$ 2>&1; then
    echo "check-format: $file is not formatted:" >&2
    head -n 20 /tmp/check-format.$$ >&2
    status=1
  fi
done
rm -f /tmp/check-format.$$
exit $status
