# Sourced after scripts/speak-service.sh by the demonstrations that follow
# jobs through presence (notifications, the return briefing): read-only
# queries of $D's database, events posted to the local API, the session's
# lock hint and the user's input.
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
post() {  # post TEXT [PRIORITY]: the job id of an event of env-client
  local body
  body=$(python3 -c 'import json,sys; print(json.dumps({"text": sys.argv[1], "priority": sys.argv[2]}))' "$1" "${2:-normal}")
  curl -s -X POST -H "Authorization: Bearer $T" -H 'Content-Type: application/json' -d "$body" "$url/v1/events" |
    python3 -c 'import json,sys; print(json.load(sys.stdin).get("job_id",""))'
}
until_true() {  # until_true TENTHS COMMAND...: polls until the command prints "yes"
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
unfinished() { sql "SELECT COUNT(*) FROM jobs WHERE status NOT IN ('completed','cancelled','failed','expired','skipped')"; }
all_finished() { [[ $(unfinished) == 0 ]] && echo yes || echo no; }
backlog_clear() { [[ $(sql "SELECT value FROM meta WHERE key='backlog_pending'") != true ]] && echo yes || echo no; }
lock_hint() {  # lock_hint true|false: the session's locked hint on the logind mock
  gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1/session/c1 \
    -m org.freedesktop.login1.Session.SetLockedHint "$1" >/dev/null
}
peak() {  # the peak sample of a raw s16le recording
  python3 - "$1" <<'PY'
import array, sys
data = array.array("h")
with open(sys.argv[1], "rb") as f:
    raw = f.read()
data.frombytes(raw[: len(raw) // 2 * 2])
print(max((abs(v) for v in data), default=0))
PY
}
# settle_start: a start can open a long-absence backlog (the session was not
# seen yet); with the user kept present, a first message and its briefing
# settle it before the rounds begin.
settle_start() {
  keep_present
  first=$(post "开始。")
  until_true 600 settled "$first" || true
  until_true 300 backlog_clear || true
  until_true 600 all_finished || true
  check "start settled: unfinished jobs" 0 "$(unfinished)"
}
# summarise_env_client: the local tools' source "env-client" summarises
# (config.toml of the stopped service).
summarise_env_client() {
  python3 - "$D/config.toml" <<'PY'
import re, sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
text, n = re.subn(r'(id = "env-client"[^\[]*?)summary_enabled = false', r'\1summary_enabled = true', text, count=1)
if n != 1:
    sys.exit("config.toml: no env-client source")
open(path, "w", encoding="utf-8").write(text)
PY
}
