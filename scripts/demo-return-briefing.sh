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
if [[ -z ${SERVICE:-} || -z ${VURN:-} ]]; then
  bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address >/dev/null
  SERVICE="$root/build/test/apps/vurn-service"
  VURN="$root/build/test/apps/vurn"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url="http://127.0.0.1:$port"
T=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
KEY=sk-demo-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')
work=$(mktemp -d)
chmod 700 "$work"
D="$work/data"
pid=
fixture=
rec=
keeper=
# A user at the computer: some input every few seconds, so that the short
# idle limit is only passed in the "away" round.
keep_present() {
  (while :; do touch_input; sleep 3; done) >/dev/null 2>&1 &
  keeper=$!
}
stop_keeping() {
  if [[ -n $keeper ]]; then kill "$keeper" 2>/dev/null && wait "$keeper" 2>/dev/null || true; fi
  keeper=
}
stop_recording() {
  if [[ -n $rec ]]; then kill -INT "$rec" 2>/dev/null && wait "$rec" 2>/dev/null || true; fi
  rec=
}
stop_service() {
  if [[ -n $pid ]]; then kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; fi
  pid=
}
cleanup() {
  stop_keeping
  stop_recording
  stop_service
  bash "$root/scripts/test-env.sh" stop "$work/run" >/dev/null 2>&1 || true
  if [[ -n $fixture ]]; then kill "$fixture" 2>/dev/null && wait "$fixture" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" INT TERM
mkdir -p "$work/resources" "$work/share"
bash "$root/scripts/test-env.sh" start "$work/run" pulse bus x >/dev/null
set -a
. "$work/run/env"
set +a
export XDG_DATA_HOME="$work/share"

source "$root/scripts/chat-fixture.sh"
start_chat_fixture

start_service() {
  VURN_LOCAL_API_TOKEN="$T" VURN_SUMMARY_API_KEY="$KEY" VURN_API_PORT="$port" \
    "$SERVICE" --data-dir "$D" --resources "$work/resources" --background >>"$work/service.out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    code=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $T" "$url/v1/health" || true)
    [[ $code != 000 ]] && return 0
    sleep 0.1
  done
  echo "vurn-service did not start:" >&2
  cat "$work/service.out" >&2
  exit 1
}

# The first start writes config.toml; then "env-client" summarises through
# the fixture, the system voice speaks, 15 s without input is "away", and no
# caption is shown in place of speech (a muted message would otherwise be
# shown as a caption instead of waiting for the briefing).
start_service
stop_service
python3 - "$D/config.toml" "http://127.0.0.1:$chat_port/v1" <<'PY'
import re, sys
path, base = sys.argv[1], sys.argv[2]
text = open(path, encoding="utf-8").read()
def sub(pattern, repl):
    global text
    text, n = re.subn(pattern, repl, text, count=1)
    if n != 1:
        sys.exit("config.toml: no match for " + pattern)
sub(r'(\[settings\.summary\][^\[]*?)base_url = "[^"]*"', r'\1base_url = "%s"' % base)
sub(r'(\[settings\.summary\][^\[]*?)model = ""', r'\1model = "demo-model"')
sub(r'(id = "env-client"[^\[]*?)summary_enabled = false', r'\1summary_enabled = true')
sub(r'(\[settings\.speech\]\n[^\[]*?)provider = "[^"]*"', r'\1provider = "system"')
sub(r'(\[settings\]\n[^\[]*?)idle_seconds = \d+', r'\1idle_seconds = 15')
sub(r'(\[settings\]\n[^\[]*?)caption_mode = "[^"]*"', r'\1caption_mode = "off"')
open(path, "w", encoding="utf-8").write(text)
PY
start_service

source "$root/scripts/demo-check.sh"
sql() {  # sql QUERY [ARG...]: the rows of a read-only query, one per line, columns joined by "|"
  python3 - "$D/vurn.sqlite" "$@" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True, timeout=5)
for row in db.execute(sys.argv[2], sys.argv[3:]):
    print("|".join("" if v is None else str(v) for v in row))
PY
}
field() { sql "SELECT json_extract(data, ?2) FROM jobs WHERE id=?1" "$1" "$2"; }
post() {  # post TEXT [PRIORITY]: prints the job id
  local body
  body=$(python3 -c 'import json,sys; print(json.dumps({"text": sys.argv[1], "priority": sys.argv[2]}))' "$1" "${2:-normal}")
  curl -s -X POST -H "Authorization: Bearer $T" -H 'Content-Type: application/json' -d "$body" "$url/v1/events" |
    python3 -c 'import json,sys; print(json.load(sys.stdin).get("job_id",""))'
}
# until_true TENTHS COMMAND...: polls until the command prints "yes".
until_true() {
  local tenths=$1
  shift
  for ((i = 0; i < tenths; i++)); do
    [[ $("$@") == yes ]] && return 0
    sleep 0.1
  done
  return 1
}
settled() {  # settled JOB...: "yes" when every job is finished
  local job status
  for job in "$@"; do
    status=$(field "$job" '$.status')
    [[ $status == completed || $status == cancelled || $status == failed || $status == expired ]] || { echo no; return; }
  done
  echo yes
}
summarised() {  # summarised JOB...: "yes" when no job waits for its summary any more
  local job
  for job in "$@"; do [[ $(field "$job" '$.status') != pending_summary ]] || { echo no; return; }; done
  echo yes
}
unfinished() { sql "SELECT COUNT(*) FROM jobs WHERE status NOT IN ('completed','cancelled','failed','expired','skipped')"; }
all_finished() { [[ $(unfinished) == 0 ]] && echo yes || echo no; }
backlog_clear() { [[ $(sql "SELECT value FROM meta WHERE key='backlog_pending'") != true ]] && echo yes || echo no; }
lock_hint() {
  gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1/session/c1 \
    -m org.freedesktop.login1.Session.SetLockedHint "$1" >/dev/null
}
touch_input() { xdotool mousemove $((RANDOM % 300 + 10)) $((RANDOM % 300 + 10)); }
unwaiting_queued() { sql "SELECT COUNT(*) FROM jobs WHERE status='queued' AND json_extract(data,'\$.wait_reason') IS NULL"; }
# The peak sample of a raw s16le recording.
peak() {
  python3 - "$1" <<'PY'
import array, sys
data = array.array("h")
with open(sys.argv[1], "rb") as f:
    raw = f.read()
data.frombytes(raw[: len(raw) // 2 * 2])
print(max((abs(v) for v in data), default=0))
PY
}

# A start can open a long-absence backlog (the session was not seen yet):
# a first message and its briefing settle it before the rounds begin.
keep_present
first=$(post "开始。")
until_true 600 settled "$first" || true
until_true 300 backlog_clear || true
until_true 600 all_finished || true
check "start settled: unfinished jobs" 0 "$(unfinished)"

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
