#!/usr/bin/env bash
# Runs vurn-service on a temporary data directory with a local API token and
# goes through the local HTTP API with curl: speak, idempotency keys, the
# refusals of the request gate, the job view, cancelling and health. Each
# check prints PASS or FAIL; the exit code is the number of failures.
#
#   bash scripts/demo-local-api.sh [PORT]      (default "auto": a free one)
#
# SERVICE=path/to/vurn-service skips the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=${1:-auto}
T=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')   # 48 hex characters
OTHER=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
source "$root/scripts/local-api-service.sh"

source "$root/scripts/demo-check.sh"
call() {  # call ARGS... : prints "STATUS BODY"
  local body
  body=$(curl -s -w '\n%{http_code}' "$@")
  printf '%s %s' "${body##*$'\n'}" "${body%$'\n'*}"
}
speak() { call -X POST -H "Authorization: Bearer $T" -H 'Content-Type: application/json' "$@" "$url/v1/speak"; }
uuid='[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}'

reply=$(speak -d '{"text":"测试"}')
if [[ $reply =~ ^202\ \{\"job_id\":\"($uuid)\",\"receipt_only\":false,\"status\":\"queued\"\}$ ]]; then
  job=${BASH_REMATCH[1]}
  check "speak" ok ok
else
  check "speak" '202 {"job_id":"<uuid>","receipt_only":false,"status":"queued"}' "$reply"
  job=none
fi

first=$(speak -H 'Idempotency-Key: k1' -d '{"text":"测试"}')
second=$(speak -H 'Idempotency-Key: k1' -d '{"text":"测试"}')
check "same key, same job" "$first" "$second"
[[ $first == 202* ]] || check "key k1 accepted" 202 "$first"
check "same key, other text" '409 {"error":"IDEMPOTENCY_CONFLICT: 相同幂等键对应不同内容"}' \
  "$(speak -H 'Idempotency-Key: k1' -d '{"text":"别的"}')"
check "201-byte key" '400 {"error":"Idempotency-Key must contain 1 to 200 bytes"}' \
  "$(speak -H "Idempotency-Key: $(printf 'k%.0s' $(seq 201))" -d '{"text":"测试"}')"
check "10001 characters" '400 {"error":"VALIDATION: 文本须为 1 至 10000 字符"}' \
  "$(speak -d "{\"text\":\"$(printf 'a%.0s' $(seq 10001))\"}")"

check "no token" '401 {"error":"Bearer token required"}' \
  "$(call -X POST -H 'Content-Type: application/json' -d '{"text":"测试"}' "$url/v1/speak")"
check "wrong token" '401 {"error":"Invalid or disabled source token"}' \
  "$(call -X POST -H 'Authorization: Bearer wrong' -H 'Content-Type: application/json' -d '{"text":"测试"}' "$url/v1/speak")"
check "browser origin" '403 {"error":"Browser-origin requests are not enabled"}' \
  "$(speak -H 'Origin: http://x' -d '{"text":"测试"}')"
check "error form" 'application/json' \
  "$(curl -s -o /dev/null -w '%{content_type}' "$url/v1/health")"

view=$(call -H "Authorization: Bearer $T" "$url/v1/jobs/$job")
keys=$(printf '%s' "${view#* }" | python3 -c 'import json,sys; print(",".join(json.loads(sys.stdin.read())))')
check "job view keys" "completed_at,created_at,delivered_at,delivery_mode,error,expires_at,handled,job_id,playback_completed,playback_history,status,updated_at,wait_reason" "$keys"
history=$(printf '%s' "${view#* }" | python3 -c 'import json,sys; print(json.dumps(json.loads(sys.stdin.read())["playback_history"],separators=(",",":")))')
check "playback history empty" '{"active_error":null,"active_state":null,"completed_times":[],"earlier_unknown":false,"last_success":null,"successes":0}' "$history"

theirs=$(call -X POST -H "Authorization: Bearer $OTHER" -H 'Content-Type: application/json' -d '{"text":"其他来源"}' "$url/v1/speak")
their_job=$(printf '%s' "$theirs" | grep -oE "$uuid" | head -1)
check "another source's job" '404 {"error":"Job not found"}' "$(call -H "Authorization: Bearer $T" "$url/v1/jobs/$their_job")"
check "an unknown job" '404 {"error":"Job not found"}' \
  "$(call -H "Authorization: Bearer $T" "$url/v1/jobs/00000000-0000-4000-8000-000000000000")"

cancel=$(call -X POST -H "Authorization: Bearer $T" "$url/v1/jobs/$job/cancel")
check "cancel" '200 {"cancelled":true,' "${cancel:0:22}"

check "health" '200 {"muted":false,"paused":false,"service":"vurn-desktop","status":"ok","temporarily_muted":false,"version":"0.1.0-beta.4"}' \
  "$(call -H "Authorization: Bearer $T" "$url/v1/health")"
check "health without a token" '401 {"error":"Bearer token required"}' "$(call "$url/v1/health")"

if grep -rq -e "$T" -e "$OTHER" "$work/data/logs"; then check "no token in the logs" none found; else check "no token in the logs" ok ok; fi
echo "$failures failed"
exit "$failures"
