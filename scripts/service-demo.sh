#!/usr/bin/env bash
# Shows what vurn-service does before it opens its database: the runtime-role
# probe, a refused command line, an executor owning a fresh data directory
# (a second one is refused), its log, launch record and ownership marker,
# and an orderly stop. Everything happens in a temporary directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF
service="$root/build/release/apps/vurn-service"

work=$(mktemp -d)
pid=
cleanup() {
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/resources" "$work/share"
export XDG_DATA_HOME="$work/share"
data="$work/data"

step() { printf '\n== %s\n' "$*"; }

step "vurn-service --runtime-role"
"$service" --runtime-role

step "vurn-service --data-dir $data   (refused, exit code shown)"
"$service" --data-dir "$data" || echo "exit $?"

step "executor on a fresh data directory"
VURN_LOCAL_API_TOKEN=demo-secret-token "$service" --data-dir "$data" --resources "$work/resources" --background &
pid=$!
for _ in $(seq 100); do [[ -e $data/control/launch.json ]] && break; sleep 0.05; done
ls -la "$data" "$data/control"

step "a second executor on the same directory"
"$service" --data-dir "$data" --resources "$work/resources" || echo "exit $?"

step "control/launch.json and control/windows-development.json"
cat "$data/control/launch.json"; echo
cat "$data/control/windows-development.json"; echo

step "stop with SIGTERM"
kill -TERM "$pid"
wait "$pid" && echo "exit 0"
pid=

step "logs/vurn-service.log"
cat "$data/logs/vurn-service.log"

step "the launch token reached no file"
if grep -rl demo-secret-token "$data" "$work/share"; then echo "FOUND"; exit 1; else echo "none"; fi
