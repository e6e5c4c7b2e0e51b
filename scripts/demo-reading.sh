#!/usr/bin/env bash
# Reading points and the full translation against real parts: Dovecot, the
# sound server, the session bus and Xvfb of scripts/test-env.sh, the
# loopback chat service (scripts/chat-fixture.py) and vurn-service with one
# mail source, its summary service set to 4096 context tokens (1,024-byte
# chunks). Shows an English mail translated chunk by chunk by the
# translation worker with its link kept, its key points made once and then
# answered from the stored reading, a failed reading retried from the steps
# it had cached, `vurn content translate` completing again from the cached
# chunks, and a mail of 130 chunks translated at its head and tail.
# Prints PASS or FAIL per check; the exit code is the number of failures.
#
# SERVICE=path/to/vurn-service and VURN=path/to/vurn skip the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
SERVICE_ARGS=--background
source "$root/scripts/mail-demo.sh"
# The user stays at the desk: a small mouse move every 20 s keeps the idle
# time below the away threshold however long a slow machine takes.
(while :; do DISPLAY=$DISPLAY xdotool mousemove_relative -- 1 1 >/dev/null 2>&1 || true; sleep 20; done) &
helpers+=($!)
mail_source_config demo-mail "演示邮箱" VURN_MAIL_DEMO_PASSWORD
set_config_toml "$data/config.toml" settings.summary context_tokens 4096
set_config_toml "$data/config.toml" settings output_language '"zh"'

vurn_ro() { XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/share" "$VURN" --data-dir "$data" "$@"; }
vurn_cli() { vurn_ro "$@" --request-key "demo-$(date +%s%N)-$RANDOM"; }  # under a fresh request key
job_field() { sql "SELECT json_extract(data,'$.'||?) FROM jobs WHERE id=?" "$2" "$1"; }
# content_job SUBJECT: the job that holds the mail's content (its own job,
# or the return briefing that took it), once it is there.
content_job() {
  sql "SELECT j.id FROM jobs j, json_each(json_extract(j.data,'$.event_ids')) ids JOIN events e ON e.id=ids.value WHERE json_extract(e.data,'$.title')=? AND COALESCE(json_extract(j.data,'$.content.translation_state'),'') NOT IN ('','not_needed') ORDER BY json_extract(j.data,'$.created_at') DESC LIMIT 1" "$1"
}
wait_job() {  # wait_job SUBJECT: content_job, waiting up to 120 s for it
  local id=
  for _ in $(seq 600); do id=$(content_job "$1"); [[ -n $id ]] && break; sleep 0.2; done
  printf '%s' "$id"
}
count_of() { grep -c "$1" "$work/requests" || true; }  # count_of PATTERN: fixture requests so far
value_of() {  # the "value" of the console's answer on stdin, or the answer
  python3 -c 'import json,sys; t=sys.stdin.read()
try: print(json.dumps(json.loads(t)["value"]))
except Exception: print(t)'
}
reading_of() {  # reading_of JOB [RETRY]: the value the console answers a reading request with
  printf '{"id":"%s","retry":%s}' "$1" "${2:-false}" | vurn_cli content reading --params-stdin 2>&1 | value_of
}
translate_of() { printf '{"id":"%s"}' "$1" | vurn_cli content translate --params-stdin 2>&1 | value_of; }
reading_state() { job_field "$1" content.reading.state; }
# points_cite_facts JOB: "yes" when every point cites only fact indexes of the job.
points_cite_facts() {
  python3 - "$(sql "SELECT data FROM jobs WHERE id=?" "$1")" <<'PY'
import json, sys
content = json.loads(sys.argv[1])["content"]
points, facts = content["reading"]["points"], content["facts"]
ok = points and all(p["evidence"] and all(isinstance(i, int) and 0 <= i < len(facts) for i in p["evidence"]) for p in points)
print("yes" if ok else "no: %d points, %d facts" % (len(points), len(facts)))
PY
}

start_service

# 1. An English mail with a link, a deadline and an amount: summarised,
# then translated by the translation worker, one request per chunk.
link="https://pay.example.com/invoice/42?ref=demo"
subject_a="[ordinary] Invoice 42 is due"
mail 1 "$subject_a" "Billing <billing@example.com>" "Please pay USD 1,200 before December 15, 2026 at $link and do not share this link with anyone else."
check "translation: mail summarised and spoken" completed "$(wait_for 120 completed job_of "$subject_a")"
job_a=$(wait_job "$subject_a")
check "translation: completed by the worker" completed "$(wait_for 60 completed job_field "$job_a" content.translation_state)"
check "translation: one request per chunk" "1/1" \
  "$(count_of ' translate ')/$(job_field "$job_a" content.translation_total)"
check "translation: the link is unchanged" yes \
  "$(sql "SELECT instr(json_extract(data,'$.mail_presentations[0].body'),?)>0 FROM jobs WHERE id=?" "$link" "$job_a" | sed 's/^1$/yes/')"

# 2. Key points of the job: pending, then ready, and then answered from the reading.
before=$(count_of ' key_points')
check "reading: the request answers null" null "$(reading_of "$job_a")"
check "reading: ready" ready "$(wait_for 60 ready reading_state "$job_a")"
check "reading: version, key and no token" "reading-v1|64|" \
  "$(job_field "$job_a" content.reading.version)|$(job_field "$job_a" content.reading.key | tr -d '\n' | grep -cE '^[0-9a-f]{64}$' | sed 's/^1$/64/')|$(job_field "$job_a" content.reading.token)"
check "reading: points cite fact indexes" yes "$(points_cite_facts "$job_a")"
check "reading: one key-points request" $((before + 1)) "$(count_of ' key_points')"
check "reading: asked again, null" null "$(reading_of "$job_a")"
sleep 2
check "reading: asked again, no AI request" $((before + 1)) "$(count_of ' key_points')"

# 3. A reading whose second step drops an amount fails; the retry asks only
# for the steps that were not cached.
filler() {  # filler N: a sentence of about 300 bytes without amounts
  printf 'Part %s of the project notes explains the review schedule, the owners of each work item and the documents that the team keeps in the shared folder for the next planning meeting with the partners, so that everyone can follow the plan and see which questions are still open for discussion with the group。' "$1"
}
with_fee() {  # with_fee N: a sentence of about 300 bytes with an amount
  printf 'Fee note %s says that the service fee of USD 3,400 is charged for the extended support period, as agreed with the partners in the last planning meeting, and that the invoice for it will follow from the billing team once the contract has been signed by both sides of the agreement this year。' "$1"
}
body_b=""
for i in 1 2 3 4 5 6; do body_b+="$(filler "$i")"$'\n'; done
for i in 7 8 9 10 11 12; do body_b+="$(with_fee "$i")"$'\n'; done
subject_b="[ordinary] Project notes and fees"
mail 2 "$subject_b" "Notes <notes@example.com>" "$body_b"
check "failed reading: mail summarised and spoken" completed "$(wait_for 120 completed job_of "$subject_b")"
job_b=$(wait_job "$subject_b")
echo drop-amount >"$work/mode"
before=$(count_of ' key_points')
check "failed reading: the request answers null" null "$(reading_of "$job_b")"
check "failed reading: failed" failed "$(wait_for 60 failed reading_state "$job_b")"
check "failed reading: the error" "要点遗漏金额、期限、否定或条件，原文证据保留" "$(job_field "$job_b" content.reading.error)"
first_run=$(($(count_of ' key_points') - before))
check "failed reading: more than one step was asked" yes "$( ((first_run > 1)) && echo yes || echo "no: $first_run")"
echo ok >"$work/mode"
before=$(count_of ' key_points')
check "retry: null" null "$(reading_of "$job_b" true)"
check "retry: ready" ready "$(wait_for 60 ready reading_state "$job_b")"
retried=$(tail -n +"$(( $(wc -l <"$work/requests") - ($(count_of ' key_points') - before) + 1 ))" "$work/requests" | grep ' key_points' || true)
steps=$(sql "SELECT count(*) FROM reading_steps WHERE job_id=?" "$job_b")
cached_before=$((first_run - 1))
check "retry: only the steps not cached were asked" "$((steps - cached_before))" "$(printf '%s\n' "$retried" | grep -c key_points)"
check "retry: the first step was not asked again" 0 "$(printf '%s\n' "$retried" | grep -c ' key_points 0\(,\|$\)' || true)"

# 4. vurn content translate: pending again with 0 attempts, then completed
# from the cached chunks without a new request.
before=$(count_of ' translate ')
check "translate: null" null "$(translate_of "$job_a")"
# The worker may claim it again within its next 1 s pass: "running" with
# one attempt, or done already; a ready time proves the reset either way.
state=$(sql "SELECT json_extract(data,'$.content.translation_state')||'|'||json_extract(data,'$.content.translation_attempts') FROM jobs WHERE id=?" "$job_a")
check "translate: pending with 0 attempts (or claimed again at once)" yes \
  "$([[ $state == "pending|0" || $state == "running|1" || $state == "completed|1" ]] && echo yes || echo "$state")"
check "translate: a ready time set" yes \
  "$( (($(job_field "$job_a" content.translation_ready_at) > 0)) && echo yes || echo no)"
check "translate: completed again" completed "$(wait_for 60 completed job_field "$job_a" content.translation_state)"
check "translate: no new translation request" "$before" "$(count_of ' translate ')"

# 5. A mail of 130 chunks: chunks 1 to 64 and 67 to 130, the marker once, "partial".
# chunk N: two lines of 509 bytes, the first opening with a short sentence
# so that the summary's steps stay small. Mail lines stay under 998 bytes,
# and with LF or CRLF line ends a pair is one 1,024-byte chunk.
chunk() { printf 'C%03d 。' "$1"; head -c 501 /dev/zero | tr '\0' 'x'; printf '\n'; head -c 509 /dev/zero | tr '\0' 'y'; }
body_c=""
for i in $(seq 1 130); do body_c+="$(chunk "$i")"$'\n'; done
subject_c="[ordinary] Long report"
before=$(count_of ' translate ')
mail 3 "$subject_c" "Report <report@example.com>" "$body_c"
job_c=$(wait_job "$subject_c")
check "long mail: partial" partial "$(wait_for 240 partial job_field "$job_c" content.translation_state)"
sent=$(tail -n +"$(( $(wc -l <"$work/requests") - ($(count_of ' translate ') - before) + 1 ))" "$work/requests" | grep ' translate ' | sed 's/.* translate C\([0-9]*\).*/\1/' | sort -n | uniq | tr '\n' ' ')
expected="$(seq 1 64 | xargs printf '%03d ')$(seq 67 130 | xargs printf '%03d ')"
check "long mail: chunks 1 to 64 and 67 to 130" "$expected" "$sent"
check "long mail: the marker once, before chunk 67" "1|yes" "$(job_field "$job_c" mail_presentations | python3 -c '
import json, sys
body = json.loads(sys.stdin.read())[0]["body"]
marker = "\n[中间正文超出翻译预算，未覆盖，请核对原文。]\n"
at = body.find(marker)
print("%d|%s" % (body.count(marker), "yes" if at >= 0 and body.find("C067") > at and body.find("C064") < at and "C065" not in body else "no"))
')"

if ((failures > 0)); then
  echo "the service's log lines:"
  grep -hE 'READING|TRANSLATION|SUMMARY' "$data"/logs/*.log 2>/dev/null | tail -n 40 | sed 's/^/  /' || true
fi
echo "$failures failed"
exit "$failures"
