#!/usr/bin/env bash
# Builds the named targets in build/test (configured on first use), runs the
# ctest selection REGEX and prints PASS or FAIL per test; the demonstrations
# that are a ctest selection call it.
#   scripts/ctest-pass-fail.sh REGEX TARGET...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/test"
regex=$1
shift
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-3}
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  launcher=()
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
  cmake -S "$root" -B "$build" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address >/dev/null
fi
cmake --build "$build" --target "$@" >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
ctest --test-dir "$build" -j 3 --output-on-failure -R "$regex" >"$log" 2>&1 || status=$?
sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) \.*[ *]*\(Passed\|Failed\|\*\*\*Failed\|\*\*\*Timeout\|\*\*\*Exception\).*/\2 \1/p' "$log" |
  sed 's/^Passed/PASS/; s/^\**Failed/FAIL/; s/^\*\*\*Timeout/FAIL/; s/^\*\*\*Exception/FAIL/' | sort -k2
grep -E '^[0-9]+% tests passed' "$log" || true
if ((status != 0)); then
  echo "--- failures ---"
  sed -n '/^The following tests FAILED/,$p' "$log"
fi
exit "$status"
