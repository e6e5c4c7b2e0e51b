#!/usr/bin/env bash
# Sets up, builds the release programs and runs the service in the
# foreground until it is stopped (Ctrl-C, SIGTERM or SIGHUP; or
# `vurn --data-dir D service stop`).
# Without arguments it runs `vurn-service --data-dir D --resources R` with
# D = build/run/data and R = build/run/resources (created when missing);
# VURN_DATA_DIR and VURN_RESOURCES choose others. With arguments, they are
# passed to vurn-service unchanged.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF
service="$root/build/release/apps/vurn-service"
if [[ $# -gt 0 ]]; then exec "$service" "$@"; fi
data=${VURN_DATA_DIR:-$root/build/run/data}
resources=${VURN_RESOURCES:-$root/build/run/resources}
mkdir -p "$resources"
echo "vurn-service --data-dir $data --resources $resources" >&2
exec "$service" --data-dir "$data" --resources "$resources"
