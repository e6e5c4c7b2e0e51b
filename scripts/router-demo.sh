#!/usr/bin/env bash
# The request router against the running service: builds the test build,
# then starts the real vurn-service on a temporary data directory and talks
# to it through the control client program (actions.list, service.status,
# the revision and unknown-action refusals, service.stop), with and without
# workers; and runs the router's own tests on a real database file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build/test -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address
ctest --test-dir build/test --output-on-failure \
  -R 'RouterService|RouterTest|CoreServices|ActionTable|ActionParams|ActionNames|MapActionError|ConfigurationScope|HistoryGuard|HealthReport'
