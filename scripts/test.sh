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

bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug \
  -DVURN_SANITIZE=address "${options[@]}"
# A test that fails is run once more (a test that fails twice fails the run):
# on a machine loaded by the parallel run, some of the real parts a test
# starts can miss their time. Every failure is still printed with its output.
# A test that hangs is ended after 10 minutes (the slowest take about two) and
# counts as failed, so that a hang shows instead of holding up the run.
LSAN_OPTIONS="suppressions=$root/tests/lsan-suppressions.txt" \
  ctest --test-dir "$root/build/test" --output-on-failure -j "$jobs" --no-tests=error --repeat until-pass:2 \
  --timeout 600

if compgen -G "$root/tests/runtime/*.cc" >/dev/null; then
  BUILD_TARGETS="vurn_runtime_tests vurn_control_tests" bash "$root/scripts/build.sh" "$root/build/tsan" \
    -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=thread "${options[@]}"
  ctest --test-dir "$root/build/tsan" --output-on-failure -j "$jobs" -L concurrency --no-tests=error \
    --repeat until-pass:2 --timeout 600
fi
