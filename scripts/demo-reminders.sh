#!/usr/bin/env bash
# Reminders end to end on the test environment (PulseAudio null sink, logind
# mock, Xvfb) with a fresh data directory and the system voice:
#   1. the published MCP SDK client creates a reminder 8 s ahead with
#      vurn_create_reminder (agents.mcp_reminders turned on through
#      `vurn settings update`); it stays queued until its time, is then
#      spoken (recorded on vurn_null.monitor) and vurn_list_reminders pages it;
#   2. POST /v1/reminders/batch, GET /v1/reminders and
#      POST /v1/reminders/{id}/action with curl, under the tokens of
#      "env-client" and of a second webhook source;
#   3. the console's `vurn reminders preview-batch|create-batch|edit|create`;
#   4. `vurn reminders draft` against the loopback chat service
#      (scripts/chat-fixture.py): plans, questions, a 401, an unknown zone.
# Each check prints PASS or FAIL; the exit code is the number of failures.
#
#   bash scripts/demo-reminders.sh
#
# VURN and SERVICE naming the programs skip the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/recording.sh"
if [[ -z ${VURN:-} || -z ${SERVICE:-} ]]; then
  bash "$root/scripts/setup.sh"
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
  cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address >/dev/null
  cmake --build "$root/build/test" --target vurn-service vurn
  VURN="$root/build/test/apps/vurn"
  SERVICE="$root/build/test/apps/vurn-service"
fi
[[ -d "$root/tests/mcp/node_modules" ]] || npm ci --prefix "$root/tests/mcp" --no-audit --no-fund --loglevel=error
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

source "$root/scripts/speak-service.sh"
OTHER=$(head -c 20 /dev/urandom | od -An -tx1 | tr -d ' \n')
KEY=sk-demo-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')
fixture=
trap 'if [[ -n $fixture ]]; then kill "$fixture" 2>/dev/null && wait "$fixture" 2>/dev/null || true; fi; cleanup' EXIT
start_service() {
  VURN_LOCAL_API_TOKEN="$T" VURN_CODEX_HOOK_TOKEN="$OTHER" VURN_SUMMARY_API_KEY="$KEY" VURN_API_PORT="$port" \
    "$SERVICE" --data-dir "$D" --resources "$R" >>"$work/service.out" 2>&1 &
  pid=$!
  for _ in $(seq 300); do "$VURN" --data-dir "$D" service status >/dev/null 2>&1 && break; sleep 0.1; done
  for _ in $(seq 100); do
    [[ $(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $T" "$url/v1/health" || true) != 000 ]] &&
      return 0
    sleep 0.1
  done
  echo "vurn-service did not start" >&2
  cat "$work/service.out" >&2
  exit 1
}

source "$root/scripts/chat-fixture.sh"
start_chat_fixture plans

# The first start writes config.toml: then the system voice speaks and the
# AI service is the fixture.
start_service
stop_service
set_config settings.speech provider '"system"'
set_config settings.summary base_url "\"http://127.0.0.1:$chat_port/v1\""
set_config settings.summary model '"demo-model"'
start_service

source "$root/scripts/demo-check.sh"
vurn() { "$VURN" --data-dir "$D" "$@" 2>&1 || true; }
# py EXPRESSION < TEXT: the Python expression over the parsed JSON `v`.
py() { python3 -c "import json,sys; v=json.loads(sys.stdin.read()); print($1)"; }
compact() { python3 -c 'import json,sys; print(json.dumps(json.loads(sys.stdin.read()),ensure_ascii=False,separators=(",",":")))' 2>/dev/null || cat; }
stored() {  # stored JOB PATH: a value of the stored job, read through the database file
  python3 - "$D/vurn.sqlite" "$1" "$2" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
row = db.execute("SELECT json_extract(data, ?) FROM jobs WHERE id=?", (sys.argv[3], sys.argv[2])).fetchone()
print("" if row is None or row[0] is None else row[0])
PY
}
stat_of() { sox "$1" -n stat 2>&1 | awk -v key="$2" -F: '$1 ~ key { gsub(/ /, "", $2); print $2 }'; }

echo "== MCP reminder tools"
revision=$(vurn settings get | py 'v["revision"]')
enabled=$(echo '{"patch":{"agents":{"mcp_reminders":true}}}' |
  vurn settings update --params-stdin --request-key mcp-on --expected-revision "$revision")
check "agents.mcp_reminders turned on" "True" "$(py 'v["value"]["agents"]["mcp_reminders"]' <<<"$enabled" 2>&1 || echo "$enabled")"

parecord --device=vurn_null.monitor "$work/heard.wav" &
rec=$!
await_recording "$work/heard.wav"
for _ in $(seq 50); do [[ -n $(pactl list short source-outputs 2>/dev/null) ]] && break; sleep 0.1; done
sdk=$(VURN="$VURN" node "$root/tests/mcp/reminder_client.mjs" "$D" "Stand up and stretch" 8 2>&1) || true
created=$(grep '"tool":"vurn_create_reminder"' <<<"$sdk" || true)
listed=$(grep '"tool":"vurn_list_reminders"' <<<"$sdk" || true)
job=$(py '(lambda c: (c.get("value") or c.get("result") or c)["id"])(v["content"][0])' <<<"$created" 2>/dev/null || true)
check "vurn_create_reminder answers the reminder job" "False reminder queued Stand up and stretch" \
  "$(py '(lambda j: " ".join([str(v["isError"]), j["kind"], j["status"], j["text"]]))((lambda c: c.get("value") or c.get("result") or c)(v["content"][0]))' <<<"$created" 2>&1 || echo "$sdk")"
check "vurn_list_reminders answers items and a page with plans" "True True True" \
  "$(py '" ".join(map(str, [any(i["id"] == "'"$job"'" for i in v["content"][0]), "plans" in v["content"][1], v["content"][1]["total"] >= 1]))' <<<"$listed" 2>&1 || echo "$sdk")"
sleep 3
check "3 s later the reminder still waits" "queued" "$(stored "$job" '$.status')"
for _ in $(seq 300); do [[ $(stored "$job" '$.status') == completed ]] && break; sleep 0.1; done
sleep 0.5
kill -INT "$rec"
wait "$rec" 2>/dev/null || true
rec=
check "at its time it is spoken" "completed audio" "$(stored "$job" '$.status') $(stored "$job" '$.delivery_mode')"
rms=$(stat_of "$work/heard.wav" 'RMS +amplitude')
printf '  recorded RMS amplitude %s\n' "$rms"
check "heard on vurn_null.monitor (not silent)" yes "$(awk -v r="${rms:-0}" 'BEGIN { print (r > 0.001 ? "yes" : "no") }')"

echo "== local API"
call() {  # call TOKEN METHOD PATH [BODY]: prints "STATUS BODY"
  local args=(-s -w '\n%{http_code}' -X "$2" -H "Authorization: Bearer $1")
  [[ $# -ge 4 ]] && args+=(-H 'Content-Type: application/json' --data-binary "$4")
  local reply
  reply=$(curl "${args[@]}" "$url$3")
  printf '%s %s' "${reply##*$'\n'}" "${reply%$'\n'*}"
}
batch='{"version":1,"batch_id":"api-1","anchors":{"evening":"20:30"},"plans":[
 {"key":"pills","title":"吃药","text":"该吃药了","schedule":{"kind":"daily","timezone":"Asia/Shanghai","starts_on":"2026-01-01","times":["@evening","08:00"]}},
 {"key":"call","title":"回电话","text":"给妈妈回电话","schedule":{"kind":"once","at":"2099-06-01T09:00:00+08:00"}}]}'
same='{ "plans": [ {"schedule": {"times": ["@evening", "08:00"], "starts_on": "2026-01-01", "timezone": "Asia/Shanghai", "kind": "daily"},
   "text": "该吃药了", "title": "吃药", "key": "pills"},
 {"text": "给妈妈回电话", "key": "call", "schedule": {"at": "2099-06-01T09:00:00+08:00", "kind": "once"}, "title": "回电话"} ],
 "anchors": {"evening": "20:30"},   "batch_id": "api-1", "version": 1 }'
first=$(call "$T" POST /v1/reminders/batch "$batch")
check "batch: 201, two plans, daily times stored in order, next_at set" "201 2 08:00,20:30 True" \
  "${first%% *} $(py '"%d %s %s" % (len(v["plans"]), ",".join(v["plans"][0]["schedule"]["times"]), isinstance(v["plans"][0]["next_at"], int))' <<<"${first#* }" 2>&1 || echo "$first")"
ids=$(py '",".join(p["id"] for p in v["plans"])' <<<"${first#* }")
second=$(call "$T" POST /v1/reminders/batch "$same")
check "the same batch reordered, with white space: 201, same ids" "201 $ids" \
  "${second%% *} $(py '",".join(p["id"] for p in v["plans"])' <<<"${second#* }")"
check "a changed text under the same batch_id" '409 {"error":"IDEMPOTENCY_CONFLICT: 同一 batch_id 的内容已改变"}' \
  "$(call "$T" POST /v1/reminders/batch "${batch/给妈妈回电话/给爸爸回电话}")"
daily=${ids%%,*}
once=${ids##*,}
theirs=$(call "$OTHER" POST /v1/reminders/batch "$batch")
their_plan=$(py 'v["plans"][0]["id"]' <<<"${theirs#* }")
rev() { py 'v.get("revision", v)' <<<"${1#* }"; }
a1=$(call "$T" POST "/v1/reminders/$daily/action" '{"action":"pause"}')
a2=$(call "$T" POST "/v1/reminders/$daily/action" '{"action":"pause"}')
check "pause twice: the same revision" "200 2 200 2" "${a1%% *} $(rev "$a1") ${a2%% *} $(rev "$a2")"
a3=$(call "$T" POST "/v1/reminders/$daily/action" '{"action":"resume"}')
check "resume" "200 3 False" "${a3%% *} $(rev "$a3") $(py 'v["paused"]' <<<"${a3#* }")"
a4=$(call "$T" POST "/v1/reminders/$daily/action" '{"action":"cancel"}')
check "cancel" "200 4 True None" "${a4%% *} $(rev "$a4") $(py '"%s %s" % (v["cancelled"], v["next_at"])' <<<"${a4#* }")"
check "pause on the cancelled plan" '400 {"error":"计划操作无效"}' "$(call "$T" POST "/v1/reminders/$daily/action" '{"action":"pause"}')"
check 'a body {"action": 1}' '400 {"error":"计划操作无效"}' "$(call "$T" POST "/v1/reminders/$once/action" '{"action": 1}')"
check "an unknown id" '400 {"error":"Query returned no rows"}' \
  "$(call "$T" POST /v1/reminders/00000000-0000-4000-8000-000000000000/action '{"action":"pause"}')"
check "the second source acting on the first one's plan" '400 {"error":"此计划不属于当前来源"}' \
  "$(call "$OTHER" POST "/v1/reminders/$once/action" '{"action":"pause"}')"
listing=$(call "$T" GET /v1/reminders)
check "GET /v1/reminders: only the caller's plans, timed ones first" "200 $once,$daily" \
  "${listing%% *} $(py '",".join(p["id"] for p in v["plans"])' <<<"${listing#* }")"
check "the other source's list holds its own plan" "True False" \
  "$(call "$OTHER" GET /v1/reminders | cut -d' ' -f2- | py '"%s %s" % ("'"$their_plan"'" in [p["id"] for p in v["plans"]], "'"$once"'" in [p["id"] for p in v["plans"]])')"

echo "== console"
tea='{"batch":{"version":1,"batch_id":"cli-tea","plans":[{"key":"tea","title":"Tea","text":"Tea time","schedule":{"kind":"once","at":"2001-01-01T08:00:00+08:00"}}]}}'
check "reminders preview-batch of a once plan in the past" \
  '{"validation_error":"“Tea”没有未来的提醒时间，请检查开始和结束条件"}' \
  "$(echo "$tea" | vurn reminders preview-batch --params-stdin | compact)"
walk='{"batch":{"version":1,"batch_id":"cli-walk","plans":[{"key":"walk","title":"散步","text":"出去走走","schedule":{"kind":"interval","start_at":"2099-01-01T08:00:00+08:00","every_minutes":120}}]}}'
plan_ids() { python3 -c 'import json,sys; v=json.loads(sys.stdin.read()); v=v.get("value", v) if isinstance(v, dict) else v; print(",".join(p["id"] for p in v))' 2>/dev/null; }
c1=$(echo "$walk" | vurn reminders create-batch --params-stdin --request-key walk-1)
c2=$(echo "$walk" | vurn reminders create-batch --params-stdin --request-key walk-2)
walk_id=$(plan_ids <<<"$c1")
check "reminders create-batch twice with one batch_id: the same plans" "$walk_id" "$(plan_ids <<<"$c2")"
[[ -n $walk_id ]] || check "create-batch answered plans" "plans" "$c1"
edit="{\"id\":\"$walk_id\",\"revision\":7,\"plan\":{\"key\":\"walk\",\"title\":\"散步\",\"text\":\"出去走走\",\"schedule\":{\"kind\":\"interval\",\"start_at\":\"2099-01-01T08:00:00+08:00\",\"every_minutes\":60}}}"
check "reminders edit with a stale revision" "VURN: reminder_revision_conflict: Plan changed. Reopen the editor before saving." \
  "$(echo "$edit" | vurn reminders edit --params-stdin --request-key walk-edit)"
now_ms=$(date +%s%3N)
check "reminders create at now" "VURN: invalid_reminder_time: Choose a time in the next year." \
  "$(echo "{\"text\":\"现在\",\"at\":$now_ms}" | vurn reminders create --params-stdin --request-key now-1)"

echo "== reminders from one sentence"
ask='{"text":"每天早上八点和晚上八点提醒我吃药，两周","timezone":"Asia/Shanghai","batch_id":"draft-1"}'
drafted=$(echo "$ask" | vurn reminders draft --params-stdin)
check "draft: a batch, its preview and no questions" "draft-1 08:00,20:00 True 0" \
  "$(py '"%s %s %s %d" % (v["batch"]["batch_id"], ",".join(v["batch"]["plans"][0]["schedule"]["times"]), isinstance(v["preview"][0]["next_at"], int), len(v["questions"]))' <<<"$drafted" 2>&1 || echo "$drafted")"
echo questions >"$work/mode"
check "a questions answer" '{"questions":["早上几点提醒？","晚上几点提醒？"]}' \
  "$(echo "$ask" | vurn reminders draft --params-stdin | compact)"
echo 401 >"$work/mode"
check "the service answering 401" '{"validation_error":"AI 服务认证失败，请检查密钥"}' \
  "$(echo "$ask" | vurn reminders draft --params-stdin | compact)"
asked=$(wc -l <"$work/requests")
check "the zone Mars/Base" '{"validation_error":"请选择有效的本地时区"}' \
  "$(echo "${ask/Asia\/Shanghai/Mars/Base}" | vurn reminders draft --params-stdin | compact)"
check "the fixture saw no request for it" "$asked" "$(wc -l <"$work/requests")"

if grep -rq -e "$T" -e "$OTHER" -e "$KEY" "$D/logs"; then check "no token or key in the logs" none found; else check "no token or key in the logs" ok ok; fi
echo "$failures failed"
exit "$failures"
