#!/usr/bin/env bash
# Return briefings on a real vurn-service (test environment: PulseAudio null
# sink, logind mock, Xvfb; the system voice; summaries from the loopback
# chat fixture scripts/chat-fixture.py). Three rounds, each holding delivery
# in another way: `vurn playback mute`, a session lock (logind mock
# SetLockedHint), and the user away (no X input for longer than
# idle_seconds, here 15). While held, three normal events and one urgent one
# are posted; once delivery opens again:
#   - one return briefing covering the three normal events is spoken, and
#     its originals are completed "briefing" (spoken through it);
#   - the urgent event is spoken before or within it;
#   - a fourth normal event posted afterwards is spoken on its own;
#   - no job is left "queued" without a wait reason;
#   - the null sink's recording of the round holds sound.
# Each check prints PASS or FAIL; the exit code is the number of failures.
#
#   bash scripts/demo-return-briefing.sh
#
# SERVICE=path/to/vurn-service VURN=path/to/vurn skip the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
CHAT_FIXTURE=1 SERVICE_ARGS=--background
source "$root/scripts/speak-service.sh"
source "$root/scripts/presence-demo.sh"

# The first start writes config.toml; then "env-client" summarises through
# the fixture, the system voice speaks, 15 s without input is "away", and no
# caption is shown in place of speech (a muted message would otherwise be
# shown as a caption instead of waiting for the briefing).
start_service
stop_service
use_chat_fixture
summarise_env_client
set_config settings idle_seconds 15
set_config settings caption_mode '"off"'
start_service

summarised() {  # summarised JOB...: "yes" when no job waits for its summary any more
  local job
  for job in "$@"; do [[ $(field "$job" '$.status') != pending_summary ]] || { echo no; return; }; done
  echo yes
}
unwaiting_queued() { sql "SELECT COUNT(*) FROM jobs WHERE status='queued' AND json_extract(data,'\$.wait_reason') IS NULL"; }

settle_start

# round NAME HOLD RELEASE: one round with the two shell commands that hold
# and release delivery.
round() {
  local name=$1 hold=$2 release=$3 n1 n2 n3 urgent n4 briefing members
  echo "== $name"
  parec -d vurn_null.monitor --format=s16le --rate=16000 --channels=1 >"$work/$name.raw" 2>/dev/null &
  rec=$!
  eval "$hold"
  n1=$(post "普通消息一：构建已经完成。")
  n2=$(post "普通消息二：测试全部通过。")
  urgent=$(post "紧急消息：服务器磁盘将满。" urgent)
  n3=$(post "普通消息三：文档已经更新。")
  # The held messages are summarised, or wait for the summary of an
  # ordinary return briefing (a long-absence backlog holds them).
  until_true 100 summarised "$n1" "$n2" "$n3" "$urgent" || true
  sleep 2
  check "$name: nothing spoken while held" "0" "$(sql "SELECT COUNT(*) FROM jobs WHERE id IN (?1,?2,?3) AND status='completed'" "$n1" "$n2" "$n3")"
  eval "$release"
  until_true 900 settled "$n1" "$n2" "$n3" "$urgent" || true
  briefing=$(sql "SELECT DISTINCT briefing_job_id FROM briefing_members WHERE original_job_id IN (?1,?2,?3)" "$n1" "$n2" "$n3")
  check "$name: one briefing covers the three" 1 "$(printf '%s\n' "$briefing" | grep -c . || true)"
  members=$(sql "SELECT COUNT(*) FROM briefing_members WHERE briefing_job_id=?1 AND original_job_id IN (?2,?3,?4)" \
    "$briefing" "$n1" "$n2" "$n3")
  check "$name: the briefing's members" 3 "$members"
  until_true 300 settled "$briefing" || true
  check "$name: briefing spoken" "completed|audio" "$(sql "SELECT status,json_extract(data,'\$.delivery_mode') FROM jobs WHERE id=?1" "$briefing")"
  check "$name: originals spoken through it" "completed|briefing
completed|briefing
completed|briefing" "$(sql "SELECT status,json_extract(data,'\$.delivery_mode') FROM jobs WHERE id IN (?1,?2,?3)" "$n1" "$n2" "$n3")"
  local how
  how=$(sql "SELECT json_extract(data,'\$.delivery_mode') FROM jobs WHERE id=?1" "$urgent")
  check "$name: urgent spoken ($how)" completed "$(field "$urgent" '$.status')"
  if [[ $how == audio ]]; then
    check "$name: urgent spoken before the briefing" yes \
      "$(sql "SELECT CASE WHEN u.d <= b.d THEN 'yes' ELSE 'no' END FROM (SELECT json_extract(data,'\$.delivered_at') d FROM jobs WHERE id=?1) u, (SELECT json_extract(data,'\$.delivered_at') d FROM jobs WHERE id=?2) b" "$urgent" "$briefing")"
  fi
  echo "  briefing ($(field "$briefing" '$.summary_mode') mode): $(field "$briefing" '$.text' | tr '\n' ' ')"
  n4=$(post "普通消息四：发布已经完成。")
  until_true 600 settled "$n4" || true
  check "$name: the fourth spoken on its own" "completed|audio|0" \
    "$(sql "SELECT status,json_extract(data,'\$.delivery_mode'),(SELECT COUNT(*) FROM briefing_members WHERE original_job_id=?1) FROM jobs WHERE id=?1" "$n4")"
  check "$name: queued jobs without a wait reason" 0 "$(unwaiting_queued)"
  stop_recording
  local loud
  loud=$(peak "$work/$name.raw")
  check "$name: sound recorded on the null sink" yes "$([[ $loud -gt 1000 ]] && echo yes || echo "no (peak $loud)")"
}

console() { "$VURN" --data-dir "$D" "$@" --request-key "demo-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')" >/dev/null; }
round mute "console playback mute" "console playback unmute"
round lock "lock_hint true; sleep 3" "lock_hint false; touch_input"
round away "stop_keeping; sleep 17" "keep_present"

if grep -rq -e "$T" -e "$KEY" "$D/logs"; then check "no secret in the logs" none found; else check "no secret in the logs" ok ok; fi
echo "$failures failed"
exit "$failures"
