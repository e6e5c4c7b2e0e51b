#!/usr/bin/env bash
# The calendar feed on a real vurn-service with the system voice, the feed
# served over HTTPS by the test environment's part "ics" (a test CA trusted
# through SSL_CERT_FILE), its times written relative to now:
#   - "周会", a daily meeting (three days back, one minute before now, three
#     minutes long, yesterday excluded): a text posted during it waits with
#     the meeting guard's reason and is spoken once the meeting has ended;
#   - "评审", four minutes ahead: one pre-meeting reminder, spoken once;
#   - the morning briefing, spoken once the gate opens, naming "评审";
#     a restart the same day speaks no second one.
# Each check prints PASS or FAIL; the exit code is the number of failures.
# Takes about seven minutes.
#
#   bash scripts/demo-calendar.sh
#
# SERVICE=path/to/vurn-service skips the build (default: build/test's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/recording.sh"
EXTRA_PARTS=ics
source "$root/scripts/speak-service.sh"
source "$root/scripts/demo-check.sh"

start_service
stop_service
set_config settings.speech provider '"system"'
set_config settings calendar_enabled true
set_config settings calendar_pre_meeting_minutes 5
set_config settings morning_briefing_enabled true
set_config settings output_language '"zh"'
set_config settings salutation '"先生"'

# The demonstration falls on one local day, from the start of 周会 (a minute
# before the feed is written) to its end about seven minutes later: close to
# midnight it waits until three minutes into the next day.
since_midnight=$(($(date +%s) - $(date -d 'today 00:00' +%s)))
if ((since_midnight < 180 || since_midnight > 86400 - 600)); then
  wait_s=$(((86400 + 180 - since_midnight) % 86400))
  echo "waiting ${wait_s}s to stay within one local day"
  sleep "$wait_s"
fi

# The feed: floating local times, read with the service's own UTC offset.
# $work/meetings lists the start (epoch seconds) and title of each timed
# occurrence from yesterday to tomorrow, for the briefing's expectation.
read -r review_hhmm review_end_epoch < <(python3 - "$ICS_DIR/feed.ics" "$work/meetings" <<'PY'
import datetime, sys
now = datetime.datetime.now().replace(microsecond=0)
fmt = lambda t: t.strftime("%Y%m%dT%H%M%S")
weekly = now - datetime.timedelta(days=3, minutes=1)
review = now + datetime.timedelta(minutes=4)
lines = [
    "BEGIN:VCALENDAR", "VERSION:2.0", "X-WR-CALNAME:Demo",
    "BEGIN:VEVENT", "UID:weekly-sync", "SUMMARY:周会", "DTSTART:" + fmt(weekly), "DURATION:PT3M",
    "RRULE:FREQ=DAILY", "EXDATE:" + fmt(weekly + datetime.timedelta(days=2)), "END:VEVENT",
    "BEGIN:VEVENT", "UID:review", "SUMMARY:评审", "DTSTART:" + fmt(review),
    "DTEND:" + fmt(review + datetime.timedelta(minutes=1)), "END:VEVENT",
    "END:VCALENDAR", "",
]
open(sys.argv[1], "w", encoding="utf-8").write("\r\n".join(lines))
starts = [(weekly + datetime.timedelta(days=k), "周会") for k in (0, 1, 3, 4, 5)] + [(review, "评审")]
with open(sys.argv[2], "w", encoding="utf-8") as out:
    for start, title in sorted(starts):
        out.write("%d %s\n" % (int(start.timestamp()), title))
print(review.strftime("%H:%M"), int((review + datetime.timedelta(minutes=1)).timestamp()))
PY
)
echo "feed: 周会 now until $(date -d '+2 minutes' +%H:%M), 评审 at $review_hhmm"

export VURN_CALENDAR_ICS_URL="$ICS_URL"
# "title|status|text|created_at" of the local-ui jobs, oldest first (read-only).
ui_jobs() {
  python3 - "$D/vurn.sqlite" <<'PY'
import sqlite3, sys
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
for title, status, text, created in db.execute(
        "SELECT json_extract(data,'$.title'), status, json_extract(data,'$.text'), created_at FROM jobs "
        "WHERE json_extract(data,'$.source_id')='local-ui' ORDER BY created_at, rowid"):
    print(f"{title}|{status}|{text}|{created}")
PY
}
# briefing_meetings MS: the briefing's meeting sentence for a briefing made at
# MS (epoch ms): the meetings that start after it on its local day, as the
# service counts them.
briefing_meetings() {
  local at=$(($1 / 1000)) day start title n=0 first=
  day=$(date -d "@$at" +%F)
  while read -r start title; do
    ((start > at)) && [[ $(date -d "@$start" +%F) == "$day" ]] || continue
    n=$((n + 1))
    [[ -n $first ]] || first="$(date -d "@$start" +%H:%M) 的「$title」"
  done <"$work/meetings"
  case $n in
    0) echo "今天接下来暂无日历日程安排。" ;;
    1) echo "今天还有 1 场日程，$first。" ;;
    *) echo "今天还有 $n 场日程，下一场是 $first。" ;;
  esac
}
count_title() { ui_jobs | awk -F'|' -v t="$1" '$1 == t' | wc -l | tr -d ' '; }
# await_ui TITLE TENTHS: until a job with that title has completed.
await_ui() {
  for ((i = 0; i < $2; i++)); do
    ui_jobs | awk -F'|' -v t="$1" '$1 == t && $2 == "completed" { found = 1 } END { exit !found }' && return 0
    sleep 0.1
  done
  return 1
}

start_service
# The user stays at the desk: a small mouse move every 20 s keeps the idle
# time below the away threshold.
(while :; do DISPLAY=$DISPLAY xdotool mousemove_relative -- 1 1 >/dev/null 2>&1 || true; sleep 20; done) &
mover=$!
trap 'kill "$mover" 2>/dev/null || true; cleanup' EXIT
parecord --device=vurn_null.monitor --file-format=wav "$work/heard.wav" &
rec=$!
await_recording "$work/heard.wav"

echo "== a text during 周会 waits for its end"
job=$(speak "The build is green")
if await_view "$job" 300 '"wait_reason":"日历日程进行中，会议保护中"'; then held=yes; else held=no; fi
check "held by the meeting guard" yes "$held"
if await_view "$job" 3000 '"status":"completed"' '"delivery_mode":"audio"'; then done_=yes; else done_=no; fi
check "spoken once the meeting has ended: completed" yes "$done_"
echo "  $view"

echo "== the pre-meeting reminder of 评审 and the briefing"
await_ui "今日开场简报" 1200 || true
await_ui "会前提醒 · 评审" 1200 || true
ui_jobs | sed 's/^/  job: /'
check "one reminder" 1 "$(count_title "会前提醒 · 评审")"
check "the reminder's text" "completed|即将开会：「评审」将于 $review_hhmm 开始。" \
  "$(ui_jobs | awk -F'|' '$1 == "会前提醒 · 评审" { print $2 "|" $3 }' | head -n 1)"
check "one briefing" 1 "$(count_title "今日开场简报")"
IFS='|' read -r _ status text created < <(ui_jobs | awk -F'|' '$1 == "今日开场简报"' | head -n 1)
check "the briefing is spoken" completed "$status"
check "the briefing begins with the greeting" yes "$([[ $text == "早上好，先生。"* ]] && echo yes || echo no)"
meetings=$(briefing_meetings "${created:-0}")
echo "  the meetings left on the briefing's day: $meetings"
check "the briefing names the meetings left on its day (评审)" yes \
  "$([[ $text == *"$meetings"* ]] && echo yes || echo no)"

echo "== a restart the same day speaks no second briefing"
while (($(date +%s) < review_end_epoch + 5)); do sleep 1; done
stop_service
start_service
again=$(speak "Second start")
if await_view "$again" 1200 '"status":"completed"'; then open_=yes; else open_=no; fi
check "after the restart the gate is open: a text is spoken" yes "$open_"
sleep 35  # more than one calendar step
check "still one briefing" 1 "$(count_title "今日开场简报")"

sleep 0.5
kill -INT "$rec"
wait "$rec" 2>/dev/null || true
rec=
rms=$(sox "$work/heard.wav" -n stat 2>&1 | awk '/^RMS +amplitude:/ {print $3}')
printf '  recorded RMS amplitude %s\n' "${rms:-none}"
check "heard on vurn_null.monitor (not silent)" yes "$(awk -v r="${rms:-0}" 'BEGIN { print (r > 0.001 ? "yes" : "no") }')"
stop_service
exit "$failures"
