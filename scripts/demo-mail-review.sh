#!/usr/bin/env bash
# The review of past mail against real parts: Dovecot (scripts/test-env.sh
# part "imap", mails put in with IMAP APPEND and their internal dates),
# PulseAudio with its null sink, the private session bus and Xvfb, the
# loopback chat service (scripts/chat-fixture.py) and vurn-service with one
# mail source over INBOX, driven through the console program `vurn`. Shows
# planning without AI, a run analysing three mails, its pages and one body,
# its spoken summary and one replay per request, a kill -9 during a run
# recovered by a second start, and a time-out stopping a run.
# Prints PASS or FAIL per check; the exit code is the number of failures.
#
#   bash scripts/demo-mail-review.sh
#
# SERVICE=path/to/vurn-service and VURN=path/to/vurn skip the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/recording.sh"
SERVICE_ARGS=--background
source "$root/scripts/mail-demo.sh"
mail_source_config demo-mail "演示邮箱" VURN_MAIL_DEMO_PASSWORD
set_config_toml "$data/config.toml" settings output_language '"zh"'

# Every mail of the demonstration goes in before the service watches INBOX
# (they are its baseline, so live mail leaves them alone), each with IMAP
# APPEND and its internal date at noon UTC; prints "DATE UID" per mail.
python3 - "$IMAP_PORT" "$IMAP_USER" "$IMAP_PASSWORD" "$IMAP_CA_FILE" >"$work/uids" <<'PY'
import datetime, imaplib, ssl, sys
from email.header import Header
port, user, password, ca = sys.argv[1:]
mails = [
    ("2025-01-10", "[ordinary] 项目报告截止", "Carol <carol@example.com>", "请在1月20日前提交项目报告，逾期将无法参加评审。"),
    ("2025-01-11", "[promo] 新年促销", "Shop <shop@example.com>", "限时优惠，全场五折，仅限本周。"),
    ("2025-01-12", "[code] 登录验证", "Bank <bank@example.com>", "您的验证码是 482913，5 分钟内有效"),
    ("2025-01-13", "[ordinary] 范围之外", "Carol <carol@example.com>", "这封不在回顾范围内。"),
    ("2024-03-01", "[ordinary] 中断一", "Dave <dave@example.com>", "第一封中断测试邮件。"),
    ("2024-03-02", "[ordinary] 中断二", "Dave <dave@example.com>", "第二封中断测试邮件。"),
    ("2024-03-03", "[ordinary] 中断三", "Dave <dave@example.com>", "第三封中断测试邮件。"),
    ("2024-05-01", "[ordinary] 超时一", "Erin <erin@example.com>", "第一封超时测试邮件。"),
    ("2024-05-02", "[ordinary] 超时二", "Erin <erin@example.com>", "第二封超时测试邮件。"),
    ("2024-05-03", "[ordinary] 超时三", "Erin <erin@example.com>", "第三封超时测试邮件。"),
]
context = ssl.create_default_context(cafile=ca)
imap = imaplib.IMAP4_SSL("localhost", int(port), ssl_context=context)
imap.login(user, password)
for n, (day, subject, sender, body) in enumerate(mails):
    when = datetime.datetime.fromisoformat(day + "T12:00:00+00:00")
    text = ("From: %s\r\nTo: alice@example.com\r\nSubject: %s\r\nDate: %s\r\nMessage-ID: <review-%d@example.com>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
            "%s\r\n") % (sender, Header(subject, "utf-8").encode(), when.strftime("%a, %d %b %Y %H:%M:%S +0000"), n,
                         body)
    typ, answer = imap.append("INBOX", None, imaplib.Time2Internaldate(when), text.encode("utf-8"))
    assert typ == "OK", answer
    uid = answer[0].decode().split("APPENDUID")[1].split()[1].rstrip("]")
    print(day, uid)
imap.logout()
PY
uid_of() { awk -v d="$1" '$1 == d { print $2 }' "$work/uids"; }

# cli FAMILY ACTION PARAMS: the console's answer (or failure line), each
# write with a fresh request key.
cli() {
  printf '%s' "$3" | XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/share" "$VURN" --data-dir "$data" "$1" "$2" --params-stdin \
    --request-key "demo-$(date +%s%N)-$RANDOM" 2>&1 || true
}
# field JSON PATH: a value inside the answer (a write's "value"), JSON-encoded
# unless a text.
field() {
  python3 -c '
import json, sys
try:
    v = json.loads(sys.argv[1])
    if isinstance(v, dict) and "operation" in v and "value" in v:
        v = v["value"]  # the answer of a write, with its control operation
    for part in filter(None, sys.argv[2].split(".")):
        v = v[int(part)] if isinstance(v, list) else v[part]
    print(v if isinstance(v, str) else json.dumps(v, sort_keys=True, ensure_ascii=False))
except Exception:
    print("<none>")' "$1" "$2"
}
run_state() { sql "SELECT json_extract(data,'$.state') FROM mail_reviews WHERE id=?" "$1"; }
run_error() { sql "SELECT json_extract(data,'$.error') FROM mail_reviews WHERE id=?" "$1"; }
job_status() { sql "SELECT status FROM jobs WHERE id=?" "$1"; }
stat_of() { sox "$1" -n stat 2>&1 | awk -v key="$2" -F: '$1 ~ key { gsub(/ /, "", $2); print $2 }'; }
heard() {  # heard WAV: "yes" when the recording is not silent
  local rms
  rms=$(stat_of "$1" 'RMS +amplitude')
  awk -v r="${rms:-0}" 'BEGIN { print (r > 0.001 ? "yes" : "no") }'
}
sessions() { find "$IMAP_RAWLOG_DIR/$IMAP_USER" -name '*.in' 2>/dev/null | wc -l; }
plan_of() {
  cli mail plan "{\"source_id\":\"demo-mail\",\"from\":\"$1\",\"through\":\"$2\"}"
}

start_service

# 1. Planning: headers only, no AI request; the same plan again is the same run.
planned=$(plan_of 2025-01-10 2025-01-12)
[[ $(field "$planned" state) == ready ]] || echo "  the plan answered: $planned"
[[ -n ${STOP_AFTER_PLAN:-} ]] && exit 0
check "plan: state" ready "$(field "$planned" state)"
check "plan: total" 3 "$(field "$planned" total)"
check "plan: completed and failed" "0 0" "$(field "$planned" completed) $(field "$planned" failed)"
check "plan: attempt" "" "$(field "$planned" attempt)"
check "plan: reused, analysis_started, can_summarize" "false false false" \
  "$(field "$planned" reused) $(field "$planned" analysis_started) $(field "$planned" can_summarize)"
check "plan: summary_job" null "$(field "$planned" summary_job)"
check "plan: mailbox" INBOX "$(field "$planned" mailbox)"
check "plan: account_label" "$IMAP_USER · localhost:$IMAP_PORT" "$(field "$planned" account_label)"
check "plan: the fixture saw no request" 0 "$(wc -l <"$work/requests")"
id=$(field "$planned" id)
again=$(plan_of 2025-01-10 2025-01-12)
check "plan again: same id and scope_id" "$id $(field "$planned" scope_id)" \
  "$(field "$again" id) $(field "$again" scope_id)"

# 2. The run: three classifications, completed.
check "start: answers null" null "$(field "$(cli mail start "{\"id\":\"$id\"}")" "")"
reviewed() {
  local listed
  listed=$(cli mail reviews '{}')
  python3 -c '
import json, sys
runs = json.loads(sys.argv[1])
for r in runs:
    if r["id"] == sys.argv[2]:
        print(r["state"], r["completed"], r["failed"], str(r["analysis_started"]).lower(), r["header_only"])' \
    "$listed" "$1" 2>/dev/null || true
}
check "reviews: completed 3 0, analysis started, header_only 0" "completed 3 0 true 0" \
  "$(wait_for 60 "completed 3 0 true 0" reviewed "$id")"
check "the fixture saw exactly three classifications" 3 "$(classified)"

# 3. Pages and one body.
page=$(cli mail items "{\"id\":\"$id\"}")
check "items: next" null "$(field "$page" next)"
page_facts() {
  python3 -c '
import json, sys
page = json.loads(sys.argv[1])
items = page["items"]
subjects = [i["header"]["subject"] for i in items]
print("promo-absent" if not any("[promo]" in s for s in subjects) else "promo-shown")
code = [i for i in items if i["header"]["subject"].startswith("[code]")][0]["analysis"]
print(code["category"], code["summary"], code["purpose"]["kind"])
print("messages-null" if all(i["message"] is None for i in items) else "message-shown")' "$1" 2>/dev/null || true
}
facts=$(page_facts "$page")
check "items: B absent" promo-absent "$(sed -n 1p <<<"$facts")"
check "items: C's analysis" "low 历史验证码通知，不会自动复制。 verification_code" "$(sed -n 2p <<<"$facts")"
check "items: every message null" messages-null "$(sed -n 3p <<<"$facts")"
a_uid=$(uid_of 2025-01-10)
body=$(cli mail body "{\"id\":\"$id\",\"uid\":$a_uid}")
check "body: A's message" "[ordinary] 项目报告截止" "$(field "$body" message.subject)"
before=$(sessions)
body_again=$(cli mail body "{\"id\":\"$id\",\"uid\":$a_uid}")
check "body again: same item" "$(field "$body" "")" "$(field "$body_again" "")"
check "body again: no new IMAP session" "$before" "$(sessions)"

# 4. The summary: one job, spoken; one replay per request, spoken.
parecord --device=vurn_null.monitor "$work/summary.wav" &
rec=$!
await_recording "$work/summary.wav"
summary=$(field "$(cli mail summarize "{\"id\":\"$id\"}")" "")
check "summarize twice: same job" "$summary" "$(field "$(cli mail summarize "{\"id\":\"$id\"}")" "")"
check "summary job: kind and title" "mail_review|本次邮件回顾" \
  "$(sql "SELECT json_extract(data,'$.kind'), json_extract(data,'$.title') FROM jobs WHERE id=?" "$summary")"
check "summary job: spoken" completed "$(wait_for 90 completed job_status "$summary")"
sleep 1
stop_recording
check "summary: heard on the null sink" yes "$(heard "$work/summary.wav")"

parecord --device=vurn_null.monitor "$work/replay.wav" &
rec=$!
await_recording "$work/replay.wav"
request=$(python3 -c 'import uuid; print(uuid.uuid4())')
replay=$(field "$(cli mail replay "{\"id\":\"$id\",\"request_id\":\"$request\"}")" "")
check "replay twice: same job" "$replay" \
  "$(field "$(cli mail replay "{\"id\":\"$id\",\"request_id\":\"$request\"}")" "")"
check "replay: one mail_review_replays row" "1|$replay" \
  "$(sql "SELECT count(*), max(job_id) FROM mail_review_replays WHERE run_id=?" "$id")"
check "replay: the scope's last_replay_job" "$replay" \
  "$(sql "SELECT last_replay_job FROM mail_review_scope_delivery WHERE job_id=?" "$summary")"
check "replay: spoken" completed "$(wait_for 90 completed job_status "$replay")"
sleep 1
stop_recording
check "replay: heard on the null sink" yes "$(heard "$work/replay.wav")"
second=$(cli mail start "{\"id\":\"$id\"}")
check "a second start: the masked action-failed line" yes \
  "$(grep -q 'Action failed; inspect redacted service diagnostics' <<<"$second" && echo yes || echo no)"
check "a second start: the run as it was" completed "$(run_state "$id")"

# 5. kill -9 during a run: interrupted, then only the mails not done are classified.
# The first mail is answered after 3 s, the second (its request logged with
# the mode "slow 20") is in hand when the service is killed.
kill_plan=$(plan_of 2024-03-01 2024-03-03)
kill_id=$(field "$kill_plan" id)
count=$(classified)
echo "slow 3" >"$work/mode"
cli mail start "{\"id\":\"$kill_id\"}" >/dev/null
wait_for 60 $((count + 1)) classified >/dev/null
echo "slow 20" >"$work/mode"
check "kill -9: the second mail is being classified" $((count + 2)) "$(wait_for 60 $((count + 2)) classified)"
kill -9 "$pid"; wait "$pid" 2>/dev/null || true; pid=
echo ok >"$work/mode"
start_service
check "after the restart: interrupted" interrupted "$(wait_for 30 interrupted run_state "$kill_id")"
check "after the restart: its error" "上次回顾中断，点击重试继续；已完成项不会重复分析" "$(run_error "$kill_id")"
claimed() {
  sql "SELECT l.analysis_state||' '||l.error FROM mail_review_members m JOIN mail_ledger l ON l.key=m.key WHERE m.run_id=? AND l.error IS NOT NULL" "$1"
}
check "after the restart: the claimed mail failed" "failed 上次分析中断，可重试" "$(claimed "$kill_id")"
killed_at=$(classified)
cli mail start "{\"id\":\"$kill_id\"}" >/dev/null
check "started again: completed" completed "$(wait_for 60 completed run_state "$kill_id")"
check "started again: only the two mails not done were classified" $((killed_at + 2)) "$(classified)"

# 6. A time-out on the first mail stops the run; the others are untouched.
timeout_id=$(field "$(plan_of 2024-05-01 2024-05-03)" id)
echo timeout >"$work/mode"
count=$(classified)
cli mail start "{\"id\":\"$timeout_id\"}" >/dev/null
check "time-out: failed" failed "$(wait_for 120 failed run_state "$timeout_id")"
check "time-out: the error's ending" yes \
  "$(run_error "$timeout_id" | grep -q '；已停止后续AI调用，请修复后重试$' && echo yes || echo no)"
check "time-out: one request" $((count + 1)) "$(classified)"
check "time-out: the other mails untouched" 2 \
  "$(sql "SELECT count(*) FROM mail_review_members m JOIN mail_ledger l ON l.key=m.key WHERE m.run_id=? AND l.analysis_state='pending'" "$timeout_id")"
echo ok >"$work/mode"

if ((failures > 0)); then
  echo "the service's review log lines:"
  grep -hE 'REVIEW|MAIL|IMAP|ACTION' "$data"/logs/*.log 2>/dev/null | tail -n 40 | sed 's/^/  /' || true
fi
echo "$failures failed"
exit "$failures"
