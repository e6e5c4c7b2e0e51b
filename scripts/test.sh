#!/usr/bin/env bash
# Sets up, builds every test with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs them; then builds and runs the concurrency tests (runtime, control)
# under ThreadSanitizer.
# VURN_WERROR=ON turns warnings into errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
werror=${VURN_WERROR:-OFF}
jobs=$(nproc)
bash "$root/scripts/setup.sh"
# The MCP SDK client of the MCP test, from the committed lock file.
npm ci --prefix "$root/tests/mcp" --no-audit --no-fund --loglevel=error

bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug \
  -DVURN_SANITIZE=address -DVURN_WERROR="$werror"
LSAN_OPTIONS="suppressions=$root/tests/lsan-suppressions.txt" \
  ctest --test-dir "$root/build/test" --output-on-failure -j "$jobs" --no-tests=error

if compgen -G "$root/tests/runtime/*.cc" >/dev/null; then
  cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DVURN_SANITIZE=thread -DVURN_WERROR="$werror" >/dev/null
  cmake --build "$root/build/tsan" --target vurn_runtime_tests vurn_control_tests
  ctest --test-dir "$root/build/tsan" --output-on-failure -j "$jobs" -L concurrency --no-tests=error
fi
