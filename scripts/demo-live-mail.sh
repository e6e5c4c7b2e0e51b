#!/usr/bin/env bash
# Live mail against real parts: Dovecot (scripts/test-env.sh part "imap"),
# PulseAudio with its null sink, the private session bus and Xvfb, the
# loopback chat service (scripts/chat-fixture.py) and vurn-service with one
# mail source. Shows the first pass's baseline, an ordinary mail classified
# and spoken, a promotion and a muted sender left silent, a verification
# code shown in the code alert (and a forwarded one not), and a kill -9
# during classification recovered by the summary attempt after the restart,
# and, with playback muted, the summary of an unspoken mail job rebuilt from
# the mail read again from its server (and refused once it was expunged);
# then a mail the client cannot fetch passed over on the third pass, and
# three minutes without mail, the rest of the system busy, with at most
# three IDLE sessions and no failed wait.
# Prints PASS or FAIL per check; the exit code is the number of failures.
#
# SERVICE=path/to/vurn-service and VURN=path/to/vurn skip the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/recording.sh"
SERVICE_ARGS=--background
source "$root/scripts/mail-demo.sh"
mail_source_config demo-mail "演示邮箱" VURN_MAIL_DEMO_PASSWORD 'muted_senders = ["noise@example.com"]'

mail 1 "旧邮件一" "Old <old@example.com>" "开始之前就在的邮件。" "$(date -R -d '-1 hour')"
mail 2 "旧邮件二" "Old <old@example.com>" "也是旧的。" "$(date -R -d '-1 hour')"

# spoken: how many jobs were spoken (an event taken into a return briefing
# is spoken with the briefing, not on its own).
spoken() {
  sql "SELECT count(*) FROM jobs j WHERE json_extract(j.data,'$.status')='completed' AND NOT (json_extract(j.data,'$.kind')='event' AND EXISTS (SELECT 1 FROM jobs b, json_each(json_extract(b.data,'$.event_ids')) be, json_each(json_extract(j.data,'$.event_ids')) je WHERE json_extract(b.data,'$.kind')='briefing' AND be.value=je.value))"
}
stat_of() { sox "$1" -n stat 2>&1 | awk -v key="$2" -F: '$1 ~ key { gsub(/ /, "", $2); print $2 }'; }

start_service
parecord --device=vurn_null.monitor "$work/heard.wav" &
rec=$!
await_recording "$work/heard.wav"

# 1. The first pass sets the baseline: no job for the two mails.
validity=$(doveadm -c "$IMAP_CONFIG" -f flow mailbox status -u "$IMAP_USER" uidvalidity INBOX | sed 's/.*=//')
check "baseline cursor after the first pass" "{\"uid_validity\":$validity,\"last_uid\":2}" \
  "$(wait_for 30 "{\"uid_validity\":$validity,\"last_uid\":2}" cursor)"
check "no job for the mails before the start" 0 "$(mail_jobs)"
if [[ -n ${STOP_EARLY:-} ]] && ((failures > 0)); then
  grep -hE 'MAIL|IMAP|CLASSIF' "$data"/logs/*.log 2>/dev/null | tail -n 40
  ls "$data/logs"; exit 1
fi

# 2. An ordinary mail: classified once, announced and spoken; the cursor moves.
mail 3 "[ordinary] 项目周会改到周四" "Carol <carol@example.com>" "周会改到周四下午三点，请带上进度。"
check "ordinary: decision" ordinary "$(wait_for 60 ordinary decision_of "[ordinary] 项目周会改到周四")"
check "ordinary: one classification request" 1 "$(classified)"
check "ordinary: job completed" completed "$(wait_for 60 completed job_of "[ordinary] 项目周会改到周四")"
check "cursor moved to 3" "{\"uid_validity\":$validity,\"last_uid\":3}" \
  "$(wait_for 20 "{\"uid_validity\":$validity,\"last_uid\":3}" cursor)"
sleep 1
kill -INT "$rec"; wait "$rec" 2>/dev/null || true; rec=
rms=$(stat_of "$work/heard.wav" 'RMS +amplitude')
check "ordinary: heard on the null sink (RMS $rms)" yes "$(awk -v r="${rms:-0}" 'BEGIN { print (r > 0.001 ? "yes" : "no") }')"
spoken_before=$(spoken)

# 3. A promotion and a muted sender: nothing spoken.
mail 4 "[promo] 年终大促五折" "Shop <shop@example.com>" "全场五折，仅限本周。"
check "promotion: decision" promotion "$(wait_for 60 promotion decision_of "[promo] 年终大促五折")"
check "promotion: no job" "" "$(job_of "[promo] 年终大促五折")"
before=$(classified)
mail 5 "[ordinary] 噪音" "Noise <noise@example.com>" "不需要播报。"
check "cursor moved past the muted mail" "{\"uid_validity\":$validity,\"last_uid\":5}" \
  "$(wait_for 60 "{\"uid_validity\":$validity,\"last_uid\":5}" cursor)"
check "muted sender: no classification request" "$before" "$(classified)"
sleep 3
check "muted sender: no spoken job" "$spoken_before" "$(spoken)"

# 4. A verification code: no job, the code alert with the code on the clipboard.
mail 6 "[code] 登录验证" "Bank <bank@example.com>" "您的验证码是 482913，5 分钟内有效"
check "code: decision" verification "$(wait_for 60 verification decision_of "[code] 登录验证")"
check "code: no job" "" "$(job_of "[code] 登录验证")"
alert=
for _ in $(seq 50); do
  for id in $(xdotool search --class VurnWinCodeAlertV1 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && alert=$id
  done
  [[ -n $alert ]] && break
  sleep 0.1
done
check "code: the alert window is shown" yes "$([[ -n $alert ]] && echo yes || echo no)"
check "code: 482913 on the clipboard" 482913 "$(xclip -o -selection clipboard 2>/dev/null || true)"
echo other | xclip -selection clipboard -loops 1 &
sleep 0.5
mail 7 "Fwd: [code] 登录验证" "Bank <bank@example.com>" "您的验证码是 482913，5 分钟内有效"
check "forwarded code: decision" verification "$(wait_for 60 verification decision_of "Fwd: [code] 登录验证")"
sleep 2
check "forwarded code: no new alert (clipboard kept)" other "$(xclip -o -selection clipboard 2>/dev/null || true)"

# 5. kill -9 during classification, then a restart with the fixture "ok".
recover() {  # recover SUBJECT MARK: kill -9 during its classification
  echo "slow 30" >"$work/mode"
  local count
  count=$(classified)
  mail "$2" "$1" "Dave <dave@example.com>" "$3"
  for _ in $(seq 300); do (($(classified) > count)) && break; sleep 0.1; done
  killed_at=$(classified)
  kill -9 "$pid"; wait "$pid" 2>/dev/null || true; pid=
  check "kill -9: decision processing ($1)" processing "$(decision_of "$1")"
  check "kill -9: cursor unchanged ($1)" "{\"uid_validity\":$validity,\"last_uid\":$(($2 - 1))}" "$(cursor)"
  echo ok >"$work/mode"
  start_service
}
spoken_before=$(spoken)
recover "[ordinary] 合同已寄出" 8 "合同今天已经寄出，请注意查收。"
check "after the restart: decision" ordinary "$(wait_for 90 ordinary decision_of "[ordinary] 合同已寄出")"
check "after the restart: classified a second time" $((killed_at + 1)) "$(classified)"
check "after the restart: spoken" completed "$(wait_for 90 completed spoken_of "[ordinary] 合同已寄出")"
check "after the restart: spoken once" $((spoken_before + 1)) "$(spoken)"

recover "[promo] 限时秒杀" 9 "只限今天，全场秒杀。"
check "promotion after the restart: decision" promotion "$(wait_for 90 promotion decision_of "[promo] 限时秒杀")"
check "promotion after the restart: classified a second time" $((killed_at + 1)) "$(classified)"
filtered() {  # filtered SUBJECT: "cancelled <reason>" of the job that classification filtered
  sql "SELECT DISTINCT json_extract(j.data,'$.status')||' '||json_extract(j.data,'$.wait_reason') FROM jobs j, json_each(json_extract(j.data,'$.event_ids')) ids JOIN events e ON e.id=ids.value WHERE json_extract(e.data,'$.title')=? AND json_extract(j.data,'$.status')='cancelled' AND json_extract(j.data,'$.wait_reason') IS NOT NULL" "$1"
}
check "promotion after the restart: job cancelled as filtered" "cancelled 邮件已分类过滤，原文保留在邮箱记录中" \
  "$(wait_for 60 "cancelled 邮件已分类过滤，原文保留在邮箱记录中" filtered "[promo] 限时秒杀")"
check "promotion after the restart: nothing more spoken" $((spoken_before + 1)) \
  "$(spoken)"

# 6. vurn mail recover-summary. With captions off, muted playback holds new
# mail jobs unsummarised for the return briefing: they are unspoken.
vurn_ro() { XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/share" "$VURN" --data-dir "$data" "$@"; }
vurn_cli() { vurn_ro "$@" --request-key "demo-$(date +%s%N)-$RANDOM"; }  # under a fresh request key
summaries() { grep -vc ' classify$' "$work/requests" || true; }
job_row() {  # job_row SUBJECT: "job id|event id" of the mail's own job
  sql "SELECT j.id||'|'||e.id FROM jobs j, json_each(json_extract(j.data,'$.event_ids')) ids JOIN events e ON e.id=ids.value WHERE json_extract(e.data,'$.title')=? AND json_extract(j.data,'$.kind')='event'" "$1"
}
job_field() { sql "SELECT json_extract(data,'$.'||?) FROM jobs WHERE id=?" "$2" "$1"; }
recover_summary() {  # recover_summary JOB EVENT: the console's output
  printf '{"job_id":"%s","event_id":"%s"}' "$1" "$2" | vurn_cli mail recover-summary --params-stdin 2>&1 || true
}
revision=$(vurn_ro settings get | python3 -c 'import json,sys; print(json.load(sys.stdin)["revision"])')
echo '{"patch":{"caption_mode":"off"}}' | vurn_cli settings update --params-stdin --expected-revision "$revision" >/dev/null
vurn_cli playback mute >/dev/null

subject="[ordinary] 预算表第三版"
mail 10 "$subject" "Erin <erin@example.com>" "预算表已经更新到第三版，请在周五前确认。"
check "recover: the muted mail job waits unspoken" "ordinary pending_summary" \
  "$(wait_for 90 "ordinary pending_summary" eval 'echo "$(decision_of "$subject") $(job_of "$subject")"')"
IFS='|' read -r job_id event_id <<<"$(job_row "$subject")"
before=$(summaries)
answer=$(recover_summary "$job_id" "$event_id")
check "recover: the answer is the mail read again" "10 [ordinary] 预算表第三版 预算表已经更新到第三版，请在周五前确认。" \
  "$(python3 -c 'import json,sys; v=json.loads(sys.argv[1])["value"]; print(v["uid"], v["subject"], v["body"].strip())' \
    "$answer" 2>/dev/null || echo "$answer")"
check "recover: the job is queued for a new summary" "pending_summary|summary_queued_after_reload" \
  "$(job_field "$job_id" status)|$(job_field "$job_id" wait_reason)"
check "recover: one mail_summary_inputs row" 1 \
  "$(sql "SELECT count(*) FROM mail_summary_inputs WHERE job_id=? AND event_id=?" "$job_id" "$event_id")"

# A second unspoken mail job whose mail is expunged before its re-read.
gone="[ordinary] 已删除的邮件"
mail 11 "$gone" "Frank <frank@example.com>" "这封邮件稍后会从服务器删除。"
check "recover after expunge: the second job waits unspoken" "ordinary pending_summary" \
  "$(wait_for 90 "ordinary pending_summary" eval 'echo "$(decision_of "$gone") $(job_of "$gone")"')"
IFS='|' read -r gone_job gone_event <<<"$(job_row "$gone")"
doveadm -c "$IMAP_CONFIG" expunge -u "$IMAP_USER" mailbox INBOX uid 11
answer=$(recover_summary "$gone_job" "$gone_event")
check "recover after expunge: the masked failure line" \
  "VURN: action_failed: Action failed; inspect redacted service diagnostics" "$answer"
check "recover after expunge: job failed" "failed|原文重读失败，未发起新的 AI 请求|summary_needs_attention" \
  "$(job_field "$gone_job" status)|$(job_field "$gone_job" error)|$(job_field "$gone_job" wait_reason)"
check "recover after expunge: failure kind and reload error" "mail_read|邮件已从服务器移除，无法加载正文" \
  "$(job_field "$gone_job" summary_retry.failure_kind)|$(job_field "$gone_job" summary_retry.mail_reload_error)"
check "recover after expunge: no stored copy" 0 \
  "$(sql "SELECT count(*) FROM mail_summary_inputs WHERE job_id=?" "$gone_job")"
check "recover: no AI request while muted" "$before" "$(summaries)"

# Unmuted, the re-read job is summarised again from the stored copy and spoken.
vurn_cli playback unmute >/dev/null
check "recover: summarised again (a new summary request)" yes \
  "$(for _ in $(seq 600); do (($(summaries) > before)) && echo yes && break; sleep 0.1; done)"
check "recover: then spoken" completed "$(wait_for 90 completed job_field "$job_id" status)"
check "recover after expunge: the failed job stays failed" failed "$(job_field "$gone_job" status)"

# 7. A mail whose header block is longer than the 128 KiB the client reads
# cannot be fetched: the first two passes stop at it, the third passes over
# it (logged, no content in the line) and collects the mail after it.
n=$((n + 1))
poison_uid=$n
{
  printf 'From: Big <big@example.com>\r\nSubject: poison\r\nDate: %s\r\n' "$(date -R)"
  for _ in $(seq 2000); do printf 'X-Filler: %s\r\n' "$(printf '%0100d' 0)"; done
  printf '\r\nbody\r\n'
} >"$work/mails/$n.eml"
doveadm -c "$IMAP_CONFIG" save -u "$IMAP_USER" -m INBOX <"$work/mails/$n.eml"
mail $((n + 1)) "[ordinary] 毒邮件之后" "Noise <noise@example.com>" "毒邮件之后的邮件。"
ledger_has() { sql "SELECT count(*) FROM mail_ledger WHERE uid=?" "$1"; }
check "poison: the mail after it is collected" 1 "$(wait_for 90 1 ledger_has "$n")"
check "poison: cursor moved past both" "{\"uid_validity\":$validity,\"last_uid\":$n}" \
  "$(wait_for 20 "{\"uid_validity\":$validity,\"last_uid\":$n}" cursor)"
check "poison: two passes stopped at it" 2 \
  "$(grep -hc 'MAIL_FOLDER_POLL_FAILED source=demo-mail folder=INBOX reason=IMAP server exceeded the requested header size limit' "$data"/logs/*.log | paste -sd+ | bc)"
check "poison: passed over once, logged without content" 1 \
  "$(grep -h "MAIL_UNREADABLE_PASSED_OVER source=demo-mail folder=INBOX uid=$poison_uid category=header_limit" "$data"/logs/*.log | grep -vc poison)"
check "poison: never stored" 0 "$(ledger_has "$poison_uid")"

# 8. Three minutes without mail cost at most three IDLE sessions (one wait
# is 60 s) and no failed wait, while the rest of the system keeps busy: a
# text posted to the local API, pointer input and a desktop notification
# every few seconds. A mail delivered during a wait is collected within 5 s.
idle_sessions() { grep -lE ' a[0-9]+ IDLE' "$IMAP_RAWLOG_DIR/$IMAP_USER"/*.in 2>/dev/null | wc -l; }
failed_waits() { cat "$data"/logs/*.log | grep -cE 'IMAP_OPERATION_FAILED stage=等待新邮件|MAIL_IDLE_WAIT_FAILED' || true; }
sleep 2
before=$(idle_sessions)
failed_before=$(failed_waits)
until_quiet=$((SECONDS + 180))
while ((SECONDS < until_quiet)); do
  curl -s -o /dev/null -X POST -H "Authorization: Bearer $T" -H 'Content-Type: application/json' \
    -d '{"text":"等待期间的朗读"}' "$url/v1/speak" || true
  xdotool mousemove $((RANDOM % 300)) $((RANDOM % 300)) 2>/dev/null || true
  notify-send "Demo $RANDOM" "等待期间的通知" 2>/dev/null || true
  sleep 4
done
quiet=$(($(idle_sessions) - before))
check "idle: at most 3 IDLE sessions in 3 busy minutes ($quiet)" yes "$( ((quiet <= 3)) && echo yes || echo no)"
check "idle: no wait failed meanwhile" 0 "$(($(failed_waits) - failed_before))"
mail $((n + 1)) "[ordinary] 等待中到达" "Noise <noise@example.com>" "等待中到达的邮件。"
check "idle: a mail delivered during the wait is collected within 5 s" 1 "$(wait_for 5 1 ledger_has "$n")"

if ((failures > 0)); then
  echo "the service's mail log lines:"
  grep -hE 'MAIL|IMAP|CLASSIF' "$data"/logs/*.log 2>/dev/null | tail -n 40 | sed 's/^/  /' || true
fi
echo "$failures failed"
exit "$failures"
