#!/usr/bin/env bash
# Runs vurn-service against a loopback chat-completions service
# (scripts/chat-fixture.py) with the source "env-client" set to summarise:
#   1. POST /v1/events answers "pending_summary"; the job becomes "queued"
#      with the fixture's summary as its text (and "completed" once the
#      delivery worker has spoken it, where that worker runs);
#   2. the fixture answering 503: wait reason "summary_retry_scheduled", then
#      a new attempt 30 s later (this step waits those 30 s);
#   3. the fixture answering 401: "failed" with "summary_needs_attention" and
#      no further request.
# Each check prints PASS or FAIL; the exit code is the number of failures.
#
#   bash scripts/demo-summary-speak.sh [PORT]      (default: a free port)
#
# SERVICE=path/to/vurn-service skips the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
# A present user: an unlocked logind session, a display with fresh input,
# and a sound server with the null sink; the chat fixture as summary service.
CHAT_FIXTURE=1 source "$root/scripts/speak-service.sh"
if [[ ${1:-auto} != auto ]]; then
  port=$1
  url="http://127.0.0.1:$port"
fi

# The first start writes config.toml; then "env-client" summarises through
# the fixture and the system voice speaks.
start_service
stop_service
use_chat_fixture
python3 - "$D/config.toml" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
text = re.sub(r'(id = "env-client"[^\[]*?)summary_enabled = false', r'\1summary_enabled = true', text, count=1)
open(sys.argv[1], "w", encoding="utf-8").write(text)
PY
start_service

source "$root/scripts/demo-check.sh"
post() {  # post TEXT: prints the job id
  curl -s -X POST -H "Authorization: Bearer $T" -H 'Content-Type: application/json' \
    -d "{\"text\":\"$1\"}" "$url/v1/events" | tee "$work/last-post" |
    python3 -c 'import json,sys; print(json.load(sys.stdin).get("job_id",""))'
}
stored() {  # stored JOB PATH: a value of the stored job, read through the database file
  python3 - "$D/vurn.sqlite" "$1" "$2" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
row = db.execute("SELECT json_extract(data, ?) FROM jobs WHERE id=?", (sys.argv[3], sys.argv[2])).fetchone()
print("" if row is None or row[0] is None else row[0])
PY
}
# The local API limits requests per minute, so the demo reads the stored
# job rather than polling the API.
until_status() {  # until_status JOB STATUS SECONDS: the status at the end
  local status=
  for _ in $(seq $(($3 * 10))); do
    status=$(stored "$1" '$.status')
    [[ $status == "$2" ]] && break
    sleep 0.1
  done
  printf '%s' "$status"
}
requests() { wc -l <"$work/requests" | tr -d ' '; }

meta() {  # meta KEY: a meta value, read through the database file
  python3 - "$D/vurn.sqlite" "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
row = db.execute("SELECT value FROM meta WHERE key=?", (sys.argv[2],)).fetchone()
print("" if row is None else row[0])
PY
}

# A start can open a long-absence backlog (the session was not seen yet);
# its events wait for the return briefing. A first message goes that way,
# and the checks begin once the briefing has taken the backlog.
post "开始。" >/dev/null
for _ in $(seq 300); do [[ $(meta backlog_pending) != true ]] && break; sleep 0.1; done
check "backlog settled" "" "$([[ $(meta backlog_pending) == true ]] && echo pending)"

# 1. A summary.
job=$(post "构建已经完成。全部检查通过。")
check "posted event" pending_summary "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["status"])' "$work/last-post")"
# "queued" with the summary; the delivery worker may take it on at once.
for _ in $(seq 150); do [[ $(stored "$job" '$.summary_mode') == ai ]] && break; sleep 0.1; done
check "summarised (left pending_summary)" yes "$([[ $(stored "$job" '$.status') != pending_summary ]] && echo yes || echo no)"
check "summary text" "来自外部应用（.env）的消息，这是本片段的完整口语摘要：构建已经完成。" "$(stored "$job" '$.text')"
check "summary mode" ai "$(stored "$job" '$.summary_mode')"
spoken=$(until_status "$job" completed 20)
if [[ $spoken == completed ]]; then
  check "spoken" completed "$spoken"
else
  printf 'NOTE spoken: the job is "%s" (%s); the spoken end needs a speech provider the delivery worker can use\n' \
    "$spoken" "$(stored "$job" '$.error')"
fi

# 2. A transient failure, retried 30 s later.
echo 503 >"$work/mode"
before=$(requests)
job=$(post "第二条消息。")
for _ in $(seq 100); do [[ $(stored "$job" '$.wait_reason') == summary_retry_scheduled ]] && break; sleep 0.1; done
check "503 wait reason" summary_retry_scheduled "$(stored "$job" '$.wait_reason')"
check "503 failure kind" unavailable "$(stored "$job" '$.summary_retry.failure_kind')"
delay=$(( $(stored "$job" '$.ready_at') - $(stored "$job" '$.updated_at') ))
check "503 retry delay (ms)" 30000 "$delay"
first_attempt=$(requests)
echo "waiting 30 s for the second attempt"
for _ in $(seq 400); do [[ $(stored "$job" '$.summary_retry.attempts') == 2 ]] && break; sleep 0.1; done
check "second attempt" 2 "$(stored "$job" '$.summary_retry.attempts')"
check "requests after 30 s" yes "$([[ $(requests) -gt $first_attempt && $first_attempt -gt $before ]] && echo yes || echo no)"

# 3. A refused key.
echo 401 >"$work/mode"
job=$(post "第三条消息。")
status=$(until_status "$job" failed 40)
check "401 status" failed "$status"
check "401 wait reason" summary_needs_attention "$(stored "$job" '$.wait_reason')"
check "401 failure kind" authentication "$(stored "$job" '$.summary_retry.failure_kind')"
made=$(requests)
sleep 3
check "no further request" "$made" "$(requests)"

if grep -rq -e "$T" -e "$KEY" "$D/logs"; then check "no secret in the logs" none found; else check "no secret in the logs" ok ok; fi
echo "$failures failed"
exit "$failures"
