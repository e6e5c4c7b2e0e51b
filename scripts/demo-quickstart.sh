#!/usr/bin/env bash
# The README's quick start as a newcomer runs it: `bash scripts/run-service.sh`
# on a fresh data directory (in a temporary directory, with the local API on
# a free port), under the test environment (PulseAudio null sink, private
# system bus with the logind mock, Xvfb), then the curl line it prints, with
# the null sink's monitor recorded. Checks that the first start chose the
# system voice, that the token file is owner-only, that the job completed as
# audio and the recording is not silent, and that a second start keeps the
# token and the chosen voice, that a refused reminder leaves its reason in
# the service log, and that a start on a port another program holds says so. Each check prints PASS or FAIL; the exit code
# is the number of failures.
#
#   bash scripts/demo-quickstart.sh
#
# SERVICE=path/to/vurn-service skips run-service.sh's setup and build
# (without it, run-service.sh builds build/release as on a fresh clone).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/recording.sh"
# The test environment and the fresh data directory $D of the speech
# demonstrations (their build is skipped: run-service.sh builds its own).
if [[ -z ${SERVICE:-} ]]; then SERVICE=unused; fi
source "$root/scripts/speak-service.sh"
source "$root/scripts/demo-check.sh"
export VURN_DATA_DIR="$D" VURN_RESOURCES="$R" VURN_API_PORT="$port"
token_file="$D.local-api-token"

# Runs run-service.sh in the background into $work/out.N; sets pid and line
# (the printed curl line) once the service answers its health check.
start() {
  local out="$work/out.$1"
  bash "$root/scripts/run-service.sh" >"$out" 2>&1 &
  pid=$!
  line=
  for _ in $(seq 36000); do  # a build on a fresh clone takes a while
    line=$(grep -m1 '^curl ' "$out" || true)
    [[ -n $line ]] && break
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [[ -z $line ]]; then
    cat "$out" >&2
    echo "run-service.sh printed no curl line" >&2
    exit 1
  fi
  T=$(cat "$token_file")
  for _ in $(seq 300); do
    [[ $(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $T" "$url/v1/health") == 200 ]] && return 0
    sleep 0.1
  done
  cat "$out" >&2
  echo "the local API did not answer on port $VURN_API_PORT" >&2
  exit 1
}
stop() {
  kill -TERM "$pid"
  wait "$pid" || true
  pid=
}

start 1
echo "printed: $line"
check "the printed line posts to this service's port" yes "$([[ $line == *"$url/v1/speak" ]] && echo yes || echo no)"
check "the token stays out of the printed line" no "$([[ $line == *"$(cat "$token_file")"* ]] && echo yes || echo no)"
check "token file: owner-only, 40 characters" "600 40" "$(stat -c %a "$token_file") $(tr -d '\n' <"$token_file" | wc -c)"
check "the first start chose the system voice" 'provider = "system"' \
  "$(grep -m1 '^provider = "system"' "$D/config.toml" || true)"

parecord --device=vurn_null.monitor --file-format=wav "$work/heard.wav" &
rec=$!
await_recording "$work/heard.wav"
reply=$(bash -c "$line")
echo "reply: $reply"
job=$(python3 -c 'import json,sys; print(json.load(sys.stdin).get("job_id",""))' <<<"$reply" 2>/dev/null || true)
await_view "$job" 600 '"status":"completed"' || true
echo "job view: $view"
check "the job completed as audio" "completed audio" \
  "$(python3 -c 'import json,sys; v=json.load(sys.stdin); print(v.get("status"), v.get("delivery_mode"))' <<<"$view" 2>/dev/null || true)"
sleep 0.5
kill -INT "$rec"
wait "$rec" || true
rec=
rms=$(sox "$work/heard.wav" -n stat 2>&1 | awk '/^RMS +amplitude:/ {print $3}')
echo "recorded RMS amplitude: ${rms:-none}"
check "heard on vurn_null.monitor (not silent)" yes "$(awk -v r="${rms:-0}" 'BEGIN { print (r > 0.001 ? "yes" : "no") }')"

token=$(cat "$token_file")
stop
start 2
check "a second start keeps the token" "$token" "$(cat "$token_file")"
check "a second start prints the same line" "$(grep -m1 '^curl ' "$work/out.1")" "$line"
check "a second start leaves config.toml alone" "" "$(grep 'first start' "$work/out.2" || true)"
check "the system voice is still chosen" 'provider = "system"' \
  "$(grep -m1 '^provider = "system"' "$D/config.toml" || true)"

# A reminder whose time is a date text instead of milliseconds since the
# epoch: the console is told only that the action failed, the log says why.
vurn=${VURN:-$root/build/release/apps/vurn}
if [[ $SERVICE != unused ]]; then vurn=${VURN:-$(dirname "$SERVICE")/vurn}; fi
refused=$(echo '{"text":"Stretch your legs","at":"2030-01-01T09:00:00Z"}' |
  "$vurn" --data-dir "$D" reminders create --params-stdin --request-key quickstart-reminder 2>&1 || true)
echo "reminders create: $refused"
reason=$(grep -o 'ACTION_FAILED; action=create_reminder .*' "$D/logs/vurn-service.log" | tail -1 || true)
echo "the log says: $reason"
check "the console is told the action failed" \
  "VURN: action_failed: Action failed; inspect redacted service diagnostics" "$refused"
check "the log gives the reason" "Invalid action parameters" "${reason#*detail=}"
stop

# Another program listens on the port: the script says the port is taken,
# and the printed line carries a time-out.
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); time.sleep(600)' "$port" &
holder=$!
for _ in $(seq 50); do ! python3 -c 'import socket,sys; socket.socket().bind(("127.0.0.1", int(sys.argv[1])))' "$port" 2>/dev/null && break; sleep 0.1; done
svc=$SERVICE
if [[ $svc == unused ]]; then svc=$root/build/release/apps/vurn-service; fi  # built by the starts above
SERVICE=$svc timeout 20 bash "$root/scripts/run-service.sh" >"$work/out.3" 2>&1 &
taken=$!
for _ in $(seq 100); do grep -q '^curl ' "$work/out.3" && break; sleep 0.1; done
check "a port another program holds: said so" "port $port on 127.0.0.1 is taken by another program" \
  "$(grep -o "port $port on 127.0.0.1 is taken by another program" "$work/out.3" || true)"
check "the printed line has a time-out" yes "$([[ $(grep -m1 '^curl ' "$work/out.3") == "curl -s -m 10 "* ]] && echo yes || echo no)"
kill -TERM "$taken" 2>/dev/null || true
wait "$taken" 2>/dev/null || true
kill "$holder"
wait "$holder" 2>/dev/null || true

exit "$failures"
