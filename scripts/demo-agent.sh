#!/usr/bin/env bash
# Shows the coding-agent hook and the MCP server against a real vurn-service
# on a temporary data directory, with the test environment's PulseAudio null
# sink recorded:
#   - `vurn hook claude` with a "Stop" event prints {} and exits 0, and the
#     phrase is heard on vurn_null.monitor; the same turn again is not
#     announced twice; "SubagentStop" and an unknown event send nothing;
#   - the published MCP SDK client (tests/mcp/sdk_client.mjs) initialises
#     over stdio, lists the tools and speaks a text;
#   - a 1 MiB + 1 byte line gets the parse error, the next ping (id 7) the
#     36-character answer;
#   - with the service stopped the hook still prints {}, says on standard
#     error that the notification was not delivered, and exits 0 at once.
# Each check prints PASS or FAIL; the exit code is the number of failures.
#
#   bash scripts/demo-agent.sh
#
# VURN and SERVICE naming the programs skip the build (as the test does).
# HEAR=0 stops the spoken check at the recorded jobs (the short form the
# test runs). TIMED=0 only reports the stopped-service hook's time
# (for a loaded test machine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/recording.sh"
if [[ -z ${VURN:-} || -z ${SERVICE:-} ]]; then
  bash "$root/scripts/setup.sh"
  [[ -d "$root/tests/mcp/node_modules" ]] || npm ci --prefix "$root/tests/mcp" --no-audit --no-fund --loglevel=error
  bash "$root/scripts/build.sh" "$root/build/test" \
    -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address
  VURN="$root/build/test/apps/vurn"
  SERVICE="$root/build/test/apps/vurn-service"
fi

# The test environment, the fresh data directory and config.toml editing of
# the speech demonstrations; this one needs no local API token.
source "$root/scripts/speak-service.sh"
start_service() {
  VURN_API_PORT="$port" "$SERVICE" --data-dir "$D" --resources "$R" >>"$work/service.out" 2>&1 &
  pid=$!
  for _ in $(seq 300); do "$VURN" --data-dir "$D" service status >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "vurn-service did not answer" >&2
  cat "$work/service.out" >&2
  exit 1
}
export HOME="$work/home"
mkdir -p "$HOME"
data="$D"
if [[ ${HEAR:-1} == 1 ]]; then
  # The system voice speaks (espeak-ng).
  start_service
  stop_service
  set_config settings.speech provider '"system"'
fi

source "$root/scripts/demo-check.sh"
# hook CLIENT INPUT: sets out, err, rc and ms (wall time in milliseconds).
hook() {
  local start end
  start=$(date +%s%N)
  set +e
  out=$(printf '%s' "$2" | "$VURN" --data-dir "$data" hook "$1" 2>"$work/err")
  rc=$?
  set -e
  end=$(date +%s%N)
  err=$(cat "$work/err")
  ms=$(((end - start) / 1000000))
}
# The agent jobs: "kind status: text" per line, oldest first (read-only).
agent_jobs() {
  python3 - "$data/vurn.sqlite" <<'PY'
import sqlite3, sys
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
for kind, status, text in db.execute(
        "SELECT json_extract(a.data,'$.kind'), j.status, json_extract(j.data,'$.text') FROM agent_activity a "
        "JOIN jobs j ON j.id=a.job_id ORDER BY a.occurred_at, a.rowid"):
    print(f"{kind} {status}: {text}")
PY
}
stat_of() { sox "$1" -n stat 2>&1 | awk -v key="$2" -F: '$1 ~ key { gsub(/ /, "", $2); print $2 }'; }

start_service
parecord --device=vurn_null.monitor "$work/heard.wav" &
rec=$!
await_recording "$work/heard.wav"

stop='{"hook_event_name":"Stop","session_id":"s1","turn_id":"t1","cwd":"/home/u/shop"}'
hook claude "$stop"
check "hook Stop: output" "{} 0" "$out $rc"
check "hook Stop: nothing on standard error" "" "$err"
hook claude "$stop"
check "the same turn again: output" "{} 0" "$out $rc"
hook claude '{"hook_event_name":"SubagentStop","session_id":"s1","turn_id":"t2"}'
check "SubagentStop sends nothing" "{} 0 " "$out $rc $err"
hook codex '{"hook_event_name":"Unknown","session_id":"s1"}'
check "an unknown event sends nothing" "{} 0 " "$out $rc $err"

sdk=$(VURN="$VURN" node "$root/tests/mcp/sdk_client.mjs" "$data" "The SDK client speaks." 2>&1) || true
printf '%s\n' "$sdk" | sed 's/^/  sdk: /'
check "SDK client: every step passed" "" "$(grep -v '^PASS' <<<"$sdk" || true)"

lines=$( { head -c 1048577 /dev/zero | tr '\0' x; printf '\n{"jsonrpc":"2.0","id":7,"method":"ping"}\n'; } |
  "$VURN" --data-dir "$data" mcp)
check "1 MiB + 1 byte line" '{"error":{"code":-32700,"message":"Invalid JSON-RPC payload"},"id":null,"jsonrpc":"2.0"}' \
  "$(sed -n 1p <<<"$lines")"
check "ping with id 7" '{"id":7,"jsonrpc":"2.0","result":{}} 36' "$(sed -n 2p <<<"$lines") $(sed -n 2p <<<"$lines" | tr -d '\n' | wc -c)"

check "one job for the turn sent twice, one for the SDK text" "finished report" \
  "$(agent_jobs | awk '{print $1}' | tr '\n' ' ' | sed 's/ $//')"
if [[ ${HEAR:-1} == 1 ]]; then
  # Both are spoken within a few seconds once the user counts as present.
  deadline=$((SECONDS + 20))
  while ((SECONDS < deadline)) && [[ $(agent_jobs | grep -c '^[a-z]* completed:') -lt 2 ]]; do sleep 0.2; done
  sleep 0.5
fi
kill -INT "$rec"
wait "$rec" 2>/dev/null || true
rec=
agent_jobs | sed 's/^/  job: /'
length=$(stat_of "$work/heard.wav" 'Length')
rms=$(stat_of "$work/heard.wav" 'RMS +amplitude')
printf '  recorded %s s, RMS amplitude %s\n' "$length" "$rms"
if [[ ${HEAR:-1} == 1 ]]; then
  check "heard on vurn_null.monitor (not silent)" yes "$(awk -v r="${rms:-0}" 'BEGIN { print (r > 0.001 ? "yes" : "no") }')"
else
  printf 'SKIP heard on vurn_null.monitor (HEAR=0)\n'
fi

"$VURN" --data-dir "$data" service stop >/dev/null
wait "$pid" || true
pid=
hook claude '{"hook_event_name":"Stop","session_id":"s1","turn_id":"t3"}'
check "service stopped: output" "{} 0" "$out $rc"
check "service stopped: standard error" "VURN: notification was not delivered" "$err"
printf '  service stopped: the hook took %s ms\n' "$ms"
if [[ ${TIMED:-1} == 1 ]]; then
  check "service stopped: under a second" yes "$( ((ms < 1000)) && echo yes || echo no)"
fi

exit "$failures"
