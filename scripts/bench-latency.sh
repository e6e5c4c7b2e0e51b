#!/usr/bin/env bash
# Request latency of the running service on a data directory seeded with
# stored jobs (vurn_seed_jobs, 10,000 by default), from the exec of each
# start on: GET /v1/health every second, `vurn service status` every 0.5 s
# and POST /v1/events from two clients at about one a second in all (the
# local API's own limits allow no more), for DURATION s (60) a life; three lives: a first start, a restart after
# SIGTERM and a start after kill -9. The test environment (PulseAudio null
# sink, system bus with the logind mock, Xvfb) as for a user's session, the
# user kept present. Prints p50, p99 and the longest of each request over
# the first 20 s of the lives and over the rest, with the machine's load.
#
#   DURATION=30 JOBS=10000 bash scripts/bench-latency.sh
#
# SERVICE=path/to/vurn-service (with VURN and SEED beside it) skips the build
# (default: the release build in build/bench). KEEP_WORK=1 keeps the directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export DURATION=${DURATION:-60} JOBS=${JOBS:-10000}
source "$root/scripts/bench-programs.sh"
source "$root/scripts/free-port.sh"
source "$root/scripts/demo-env.sh"
work=$(mktemp -d)
chmod 700 "$work"
envdir="$work/run"
export D="$work/data" R="$work/resources" work
pid=
cleanup() {
  if [[ -n $pid ]]; then kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; fi
  bash "$root/scripts/test-env.sh" stop "$envdir" >/dev/null 2>&1 || true
  if [[ -n ${KEEP_WORK:-} ]]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap "exit 143" INT TERM
start_demo_env pulse bus x >/dev/null
export port=$(free_port) T=$(head -c 20 /dev/urandom | od -An -tx1 | tr -d ' \n')
log="$D/logs/vurn-service.log"
# The first start writes config.toml and the database; then the history.
VURN_LOCAL_API_TOKEN="$T" VURN_API_PORT="$port" "$SERVICE" --data-dir "$D" --resources "$R" >>"$work/service.out" 2>&1 &
pid=$!
await_ready 0
stop_service
"$SEED" "$D" "$JOBS" >/dev/null
load=$(cut -d' ' -f1-3 /proc/loadavg)
python3 "$root/bench/latency.py"
echo "  load average before / after: $load / $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores (a shared machine)"
