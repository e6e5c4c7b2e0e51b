#!/usr/bin/env bash
# Shows the console program `vurn` on a temporary data directory: the usage
# text, its refusals, the standard-input bound, and `service stop` against a
# real vurn-service (which holds instance.lock but does not serve control yet,
# so the stop is reported as unconfirmed, never as done), then again after the
# service has ended. The control commands against a serving service are shown
# by the console tests: `ctest --test-dir build/test -R 'Console|Program|Routes'`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF
vurn="$root/build/release/apps/vurn"
service="$root/build/release/apps/vurn-service"

work=$(mktemp -d)
pid=
cleanup() {
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/resources" "$work/share" "$work/run"
chmod 700 "$work/run"
export XDG_DATA_HOME="$work/share" XDG_RUNTIME_DIR="$work/run"
data="$work/data"

step() { printf '\n== %s\n' "$*"; }
shown() { "$@" || echo "exit $?"; }

step "vurn -h (first lines)"
"$vurn" -h | head -12
step "vurn --data-dir $data"
shown "$vurn" --data-dir "$data"
step "vurn --data-dir $data playback mute --params-stdin   (params that contradict the command)"
echo '{"muted":false}' | shown "$vurn" --data-dir "$data" playback mute --params-stdin
step "1,048,577 bytes on standard input"
head -c 1048577 /dev/zero | tr '\0' ' ' | shown "$vurn" --data-dir "$data" playback speak --params-stdin
step "vurn --data-dir $data service stop   (no data directory)"
"$vurn" --data-dir "$data" service stop

step "vurn-service on $data"
"$service" --data-dir "$data" --resources "$work/resources" --background &
pid=$!
for _ in $(seq 100); do [[ -e $data/control/launch.json ]] && break; sleep 0.05; done
step "vurn --data-dir $data service stop   (executor holds instance.lock)"
shown "$vurn" --data-dir "$data" service stop
kill -TERM "$pid"; wait "$pid"; pid=
step "vurn --data-dir $data service stop   (after SIGTERM)"
"$vurn" --data-dir "$data" service stop
step "vurn --data-dir $data service install"
shown "$vurn" --data-dir "$data" service install --package /p --target-app /t
