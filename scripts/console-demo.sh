#!/usr/bin/env bash
# Shows the console program `vurn` on a temporary data directory: the usage
# text, its refusals, the standard-input bound, then against a real
# vurn-service: its status, typed speech under a request key (twice: the
# second answer is the stored operation), `service stop` confirmed by the
# service, and the same commands once it has stopped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/release-demo.sh"
mkdir -p "$work/run"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"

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
for _ in $(seq 200); do "$vurn" --data-dir "$data" service status >/dev/null 2>&1 && break; sleep 0.05; done
step "vurn --data-dir $data service status   (first lines)"
"$vurn" --data-dir "$data" service status | head -8
step "echo '{\"text\":\"你好\"}' | vurn --data-dir $data playback speak --params-stdin --request-key s1"
echo '{"text":"你好"}' | "$vurn" --data-dir "$data" playback speak --params-stdin --request-key s1
step "the same again: the operation is answered, nothing runs twice"
echo '{"text":"你好"}' | "$vurn" --data-dir "$data" playback speak --params-stdin --request-key s1
step "vurn --data-dir $data service stop"
"$vurn" --data-dir "$data" service stop
wait "$pid" || true; pid=
step "vurn --data-dir $data service status   (stopped)"
shown "$vurn" --data-dir "$data" service status
step "vurn --data-dir $data service stop   (already stopped)"
"$vurn" --data-dir "$data" service stop
step "vurn --data-dir $data service install"
shown "$vurn" --data-dir "$data" service install --package /p --target-app /t
