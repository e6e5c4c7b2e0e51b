#!/usr/bin/env bash
# Sets up, builds the release programs and runs the service.
# Arguments are passed to vurn-service.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF
exec "$root/build/release/apps/vurn-service" "$@"
