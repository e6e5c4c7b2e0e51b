#!/usr/bin/env bash
# Shows the control transport working end to end: a service of real parts
# (the Unix-socket endpoint, connections and a test request handler) and the
# real client, in one process and in two, under a temporary runtime directory.
# Builds the test programs first (AddressSanitizer, as the test command does).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address
"$root/build/test/tests/vurn_control_tests" \
  --gtest_filter='ConnectionTest.*:ControlServerTest.*:ScriptedServiceTest.*:ControlProcessTest.*:EventBusTest.*:OwnerCredentialTest.*:ChunkedResponseTest.*:FrameTest.*' \
  "$@"
