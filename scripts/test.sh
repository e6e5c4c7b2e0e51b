#!/usr/bin/env bash
# Sets up, builds every test with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs them; then builds and runs the concurrency tests (runtime, control)
# under ThreadSanitizer.
# VURN_WERROR=ON turns warnings into errors, =OFF turns that off again; unset,
# each build keeps the value it was configured with (OFF at first), so the
# demonstrations, which never set it, reuse build/test as it is.
# VURN_DISCARD_OBJECTS=ON deletes each test program's own objects once it is
# linked (for a one-time build on a small disk, as in CI); likewise kept.
# CMAKE_BUILD_PARALLEL_LEVEL sets the parallel jobs of the builds and the
# tests (default: scripts/build-jobs.sh, from the cores and available memory).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
options=()
if [[ -n ${VURN_WERROR:-} ]]; then options=(-DVURN_WERROR="$VURN_WERROR"); fi
if [[ -n ${VURN_DISCARD_OBJECTS:-} ]]; then options+=(-DVURN_DISCARD_OBJECTS="$VURN_DISCARD_OBJECTS"); fi
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(bash "$root/scripts/build-jobs.sh")}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
bash "$root/scripts/setup.sh"
# The MCP SDK client of the MCP test, from the committed lock file.
npm ci --prefix "$root/tests/mcp" --no-audit --no-fund --loglevel=error
# The coding agents' own programs for the desktop set-up tests, likewise.
npm ci --prefix "$root/tests/agents" --no-audit --no-fund --loglevel=error

# A test that fails is run once more (a test that fails twice fails the run):
# on a machine loaded by the parallel run, some of the real parts a test
# starts can miss their time. Every failure is still printed with its output.
# A test that hangs is ended after 10 minutes (the slowest take about two) and
# counts as failed, so that a hang shows instead of holding up the run.
# A sanitizer's report is a fault whatever the repeat gives: one in the
# output of any attempt fails the run.
run_tests() {
  local log status=0
  log=$(mktemp)
  ctest "$@" --output-on-failure -j "$jobs" --no-tests=error --repeat until-pass:2 --timeout 600 \
    --output-log "$log" || status=$?
  local report='ERROR: (AddressSanitizer|LeakSanitizer)|WARNING: ThreadSanitizer|SUMMARY: UndefinedBehaviorSanitizer'
  if grep -Eq "$report" "$log"; then
    echo "test.sh: a sanitizer reported a fault (printed above with its test's output), even if the test passed again:" >&2
    grep -E "$report" "$log" | sort | uniq -c >&2
    status=1
  fi
  rm -f "$log"
  return "$status"
}

bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug \
  -DVURN_SANITIZE=address "${options[@]}"
LSAN_OPTIONS="suppressions=$root/tests/lsan-suppressions.txt" run_tests --test-dir "$root/build/test"

if compgen -G "$root/tests/runtime/*.cc" >/dev/null; then
  BUILD_TARGETS="vurn_runtime_tests vurn_control_tests" bash "$root/scripts/build.sh" "$root/build/tsan" \
    -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=thread "${options[@]}"
  run_tests --test-dir "$root/build/tsan" -L concurrency
fi
