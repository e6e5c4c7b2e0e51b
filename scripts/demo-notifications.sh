#!/usr/bin/env bash
# Desktop notifications as a source, on a real vurn-service (test
# environment: PulseAudio null sink, logind mock, Xvfb, a session bus with
# python3-dbusmock's notification daemon; notifications posted with real
# `notify-send`; summaries from the loopback chat fixture
# scripts/chat-fixture.py; the system voice). Desktop entries of a
# temporary XDG_DATA_HOME: Chat, WeChat (whose titles name senders), Other
# and one NoDisplay entry.
#   - `sources notification-apps` lists Chat, WeChat and Other with their
#     four keys, and not the NoDisplay entry;
#   - `sources save-notification-apps` of Chat and WeChat answers null and
#     makes two sources; `service status` shows notification_collection
#     "ready";
#   - a notification of Chat becomes one job, summarised, spoken (the null
#     sink's recording holds sound) and "completed";
#   - two of WeChat titled "Alice" within a second give one job of both
#     events, a third titled "Bob" a job of its own;
#   - one of Other (no source) makes no event and no job;
#   - while the session is locked two of Chat, more than 3 s apart, are told
#     after the unlock as one "timeline" briefing holding both summaries in
#     arrival order, spoken once, its originals completed through it;
#   - re-targeted to "sender_only", WeChat's next "Alice" is spoken exactly
#     "WeChat收到来自Alice的1条新消息。" and Chat's next "Chat收到1条新消息。",
#     neither asking the fixture;
#   - a notification of Chat shown 0.3 s before a kill -9 of the service
#     becomes one event and one job after the restart.
# Each check prints PASS or FAIL; the exit code is the number of failures.
#
#   bash scripts/demo-notifications.sh
#
# SERVICE=path/to/vurn-service VURN=path/to/vurn skip the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
EXTRA_PARTS="session-bus notify-daemon" CHAT_FIXTURE=1 SERVICE_ARGS=--background
source "$root/scripts/speak-service.sh"
source "$root/scripts/presence-demo.sh"
# Only the fixture's desktop entries: no folder of the system's own.
mkdir -p "$XDG_DATA_HOME/applications" "$work/dirs"
export XDG_DATA_DIRS="$work/dirs"
desktop_entry() {  # desktop_entry ID NAME [EXTRA LINE]
  printf '[Desktop Entry]\nType=Application\nName=%s\nExec=true\n%s\n' "$2" "${3:-}" \
    >"$XDG_DATA_HOME/applications/$1.desktop"
}
desktop_entry org.example.Chat Chat
desktop_entry com.tencent.xinWeChat WeChat
desktop_entry org.example.Other Other
desktop_entry org.example.Hidden Hidden NoDisplay=true

# The first start writes config.toml; then collection is on, "env-client"
# and the notification sources summarise through the fixture, the system
# voice speaks, and no caption is shown in place of speech.
start_service
stop_service
set_config settings notifications_enabled true
set_config settings caption_mode '"off"'
# The sender lines below are the Chinese ones.
set_config settings output_language '"zh"'
use_chat_fixture
summarise_env_client
start_service

# cli FAMILY ACTION PARAMS [vurn options...]: the console's answer.
cli() {
  local family=$1 action=$2 params=$3
  shift 3
  printf '%s' "$params" | "$VURN" --data-dir "$D" "$family" "$action" --params-stdin \
    --request-key "demo-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')" "$@" 2>&1 || true
}
# py EXPRESSION < JSON: the expression over the parsed answer's value `v`.
py() { python3 -c "import json,sys; a=json.loads(sys.stdin.read()); v=a.get('value', a) if isinstance(a, dict) else a; print($1)" 2>&1; }
notify() {  # notify APP_NAME DESKTOP_ID TITLE BODY
  notify-send -a "$1" -h "string:desktop-entry:$2" "$3" "$4"
}
# The jobs of a source made after the row id given: "id" per line, oldest first.
jobs_of() { sql "SELECT id FROM jobs WHERE json_extract(data,'\$.source_id')=?1 AND rowid>?2 ORDER BY rowid" "$1" "$2"; }
last_rowid() { sql "SELECT IFNULL(MAX(rowid),0) FROM jobs"; }
count_jobs() {  # count_jobs SOURCE AFTER N: "yes" once the source has N jobs after the row id
  [[ $(jobs_of "$1" "$2" | grep -c . || true) -ge $3 ]] && echo yes || echo no
}
requests() { wc -l <"$work/requests" | tr -d ' '; }

settle_start

echo "== the application list"
apps=$(cli sources notification-apps '{}')
check "Chat, WeChat and Other with their keys, not the NoDisplay entry" \
  "aliases,bundle_id,icon,name Chat|Other|WeChat|com.tencent.xinWeChat,org.example.Chat,org.example.Other" \
  "$(py '",".join(sorted(set(k for e in v for k in e))) + " " + "|".join(sorted([e["name"] for e in v] + [",".join(sorted(e["bundle_id"] for e in v))]))' <<<"$apps")"

echo "== saving the sources"
saved=$(cli sources save-notification-apps \
  '{"bundle_ids":["org.example.Chat","com.tencent.xinWeChat"],"options":{"summary_enabled":true,"sender_only":false,"debounce_enabled":true,"debounce_seconds":3}}')
check "save-notification-apps answers null" None "$(py 'v' <<<"$saved")"
check "two notification sources" "Chat|org.example.Chat
WeChat|com.tencent.xinWeChat" \
  "$(sql "SELECT json_extract(data,'\$.name'),json_extract(data,'\$.config.bundle_id') FROM sources WHERE json_extract(data,'\$.kind')='notification' ORDER BY json_extract(data,'\$.name')")"
chat=$(sql "SELECT id FROM sources WHERE json_extract(data,'\$.config.bundle_id')='org.example.Chat'")
wechat=$(sql "SELECT id FROM sources WHERE json_extract(data,'\$.config.bundle_id')='com.tencent.xinWeChat'")
collection() {
  cli service status '{}' | py '(lambda f: f(f, v))(lambda f, x: x["notification_collection"]["state"] if isinstance(x, dict) and isinstance(x.get("notification_collection"), dict) else next((r for r in (f(f, y) for y in (x.values() if isinstance(x, dict) else x if isinstance(x, list) else [])) if r), ""))'
}
ready() { [[ $(collection) == ready ]] && echo yes || echo no; }
until_true 100 ready || true
# "ready": the capture runs, and what is shown from now on is collected.
check "service status: notification_collection" ready "$(collection)"

echo "== one notification of Chat"
parec -d vurn_null.monitor --format=s16le --rate=16000 --channels=1 >"$work/chat.raw" 2>/dev/null &
rec=$!
mark=$(last_rowid)
before=$(requests)
notify Chat org.example.Chat "构建" "构建已经完成。"
until_true 150 count_jobs "$chat" "$mark" 1 || true
job=$(jobs_of "$chat" "$mark" | head -1)
check "one job" 1 "$(jobs_of "$chat" "$mark" | grep -c . || true)"
until_true 600 settled "$job" || true
check "summarised by the fixture" yes "$( (($(requests) > before)) && echo yes || echo no)"
check "spoken and completed" "completed|audio" "$(sql "SELECT status,json_extract(data,'\$.delivery_mode') FROM jobs WHERE id=?1" "$job")"
sleep 0.5
stop_recording
loud=$(peak "$work/chat.raw")
check "sound recorded on the null sink" yes "$([[ $loud -gt 1000 ]] && echo yes || echo "no (peak $loud)")"
echo "  spoken: $(field "$job" '$.text' | tr '\n' ' ')"

echo "== WeChat: senders from the titles"
mark=$(last_rowid)
notify WeChat com.tencent.xinWeChat "Alice" "今晚一起吃饭吗？"
notify WeChat com.tencent.xinWeChat "Alice" "七点老地方。"
notify WeChat com.tencent.xinWeChat "Bob" "文件已发送。"
until_true 150 count_jobs "$wechat" "$mark" 2 || true
sleep 4
check "Alice's two in one job, Bob's in his own" "2|Alice,Alice
1|Bob" \
  "$(sql "SELECT json_array_length(j.data,'\$.event_ids'),(SELECT group_concat(json_extract(e.data,'\$.title')) FROM events e WHERE e.id IN (SELECT value FROM json_each(j.data,'\$.event_ids'))) FROM jobs j WHERE json_extract(j.data,'\$.source_id')=?1 AND j.rowid>?2 ORDER BY j.rowid" "$wechat" "$mark")"
check "the stored sender" '{"notification_sender":"Alice"}' \
  "$(sql "SELECT json_extract(data,'\$.conversation_id') FROM events WHERE json_extract(data,'\$.source_id')=?1 ORDER BY rowid LIMIT 1" "$wechat")"

echo "== Other: no source"
events_before=$(sql "SELECT COUNT(*) FROM events")
mark=$(last_rowid)
notify Other org.example.Other "无关" "不应采集。"
sleep 7
check "no event and no job" "$events_before 0" "$(sql "SELECT COUNT(*) FROM events") $(sql "SELECT COUNT(*) FROM jobs WHERE rowid>?1 AND json_extract(data,'\$.kind')<>'briefing' AND json_extract(data,'\$.source_id')<>?2" "$mark" "$wechat")"
until_true 600 all_finished || true

echo "== locked: a timeline briefing on return"
parec -d vurn_null.monitor --format=s16le --rate=16000 --channels=1 >"$work/briefing.raw" 2>/dev/null &
rec=$!
mark=$(last_rowid)
lock_hint true
sleep 3
notify Chat org.example.Chat "部署" "部署开始了。"
sleep 4
notify Chat org.example.Chat "部署" "部署结束了。"
until_true 150 count_jobs "$chat" "$mark" 2 || true
sleep 5
originals=$(jobs_of "$chat" "$mark")
n1=$(sed -n 1p <<<"$originals")
n2=$(sed -n 2p <<<"$originals")
check "nothing spoken while locked" 0 "$(sql "SELECT COUNT(*) FROM jobs WHERE id IN (?1,?2) AND status='completed'" "$n1" "$n2")"
lock_hint false
touch_input
until_true 900 settled "$n1" "$n2" || true
briefing=$(sql "SELECT DISTINCT briefing_job_id FROM briefing_members WHERE original_job_id IN (?1,?2)" "$n1" "$n2")
check "one briefing of kind briefing, mode timeline" "briefing|timeline" \
  "$(sql "SELECT json_extract(data,'\$.kind'),json_extract(data,'\$.summary_mode') FROM jobs WHERE id=?1" "$briefing")"
until_true 300 settled "$briefing" || true
check "briefing spoken once" "completed|audio|1" \
  "$(sql "SELECT status,json_extract(data,'\$.delivery_mode'),(SELECT COUNT(*) FROM jobs WHERE json_extract(data,'\$.kind')='briefing' AND rowid>?2) FROM jobs WHERE id=?1" "$briefing" "$mark")"
check "originals completed through it" "completed|briefing
completed|briefing" "$(sql "SELECT status,json_extract(data,'\$.delivery_mode') FROM jobs WHERE id IN (?1,?2) ORDER BY rowid" "$n1" "$n2")"
in_order=$(python3 - "$D/vurn.sqlite" "$briefing" "$n1" "$n2" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
text = lambda j: db.execute("SELECT json_extract(data,'$.text') FROM jobs WHERE id=?", (j,)).fetchone()[0] or ""
b, a, c = text(sys.argv[2]), text(sys.argv[3]), text(sys.argv[4])
print("yes" if a and c and a in b and c in b and b.index(a) < b.index(c) else "no: %r | %r | %r" % (b, a, c))
PY
)
check "its text holds both summaries in arrival order" yes "$in_order"
echo "  briefing: $(field "$briefing" '$.text' | tr '\n' ' ')"
sleep 0.5
stop_recording
loud=$(peak "$work/briefing.raw")
check "briefing heard on the null sink" yes "$([[ $loud -gt 1000 ]] && echo yes || echo "no (peak $loud)")"
until_true 600 all_finished || true

echo "== sender only"
retarget() {  # retarget SOURCE BUNDLE: the answer of the re-targeting save
  local revision
  revision=$(cli sources list '{}' | py 'next(s["revision"] for s in (v["sources"] if isinstance(v, dict) else v) if s["id"] == "'"$1"'")')
  cli sources save-notification-apps \
    '{"bundle_ids":["'"$2"'"],"source_id":"'"$1"'","options":{"summary_enabled":true,"sender_only":true,"debounce_enabled":true,"debounce_seconds":3}}' \
    --expected-revision "$revision"
}
check "WeChat re-targeted" None "$(retarget "$wechat" com.tencent.xinWeChat | py 'v')"
check "Chat re-targeted" None "$(retarget "$chat" org.example.Chat | py 'v')"
before=$(requests)
mark=$(last_rowid)
notify WeChat com.tencent.xinWeChat "Alice" "明天见。"
until_true 150 count_jobs "$wechat" "$mark" 1 || true
alice=$(jobs_of "$wechat" "$mark" | head -1)
until_true 600 settled "$alice" || true
check "WeChat's Alice spoken as its sender line" "completed|WeChat收到来自Alice的1条新消息。" \
  "$(sql "SELECT status,json_extract(data,'\$.text') FROM jobs WHERE id=?1" "$alice")"
mark=$(last_rowid)
notify Chat org.example.Chat "提醒" "会议改到三点。"
until_true 150 count_jobs "$chat" "$mark" 1 || true
line=$(jobs_of "$chat" "$mark" | head -1)
until_true 600 settled "$line" || true
check "Chat spoken as its sender line" "completed|Chat收到1条新消息。" \
  "$(sql "SELECT status,json_extract(data,'\$.text') FROM jobs WHERE id=?1" "$line")"
check "neither asked the fixture" "$before" "$(requests)"

echo "== kept over a kill -9"
titled() { sql "SELECT COUNT(*) FROM events WHERE json_extract(data,'\$.title')=?1" "$1"; }
mark=$(last_rowid)
notify Chat org.example.Chat "断电" "服务被强行结束前刚送达。"
sleep 0.3
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=
echo "  events of it before the restart: $(titled "断电")"
start_service
until_true 300 count_jobs "$chat" "$mark" 1 || true
# The passes after it read it again.
sleep 4
check "after the restart: one event and one job" "1 1" "$(titled "断电") $(jobs_of "$chat" "$mark" | grep -c . || true)"

if grep -rq -e "$T" -e "$KEY" "$D/logs"; then check "no secret in the logs" none found; else check "no secret in the logs" ok ok; fi
echo "$failures failed"
exit "$failures"
