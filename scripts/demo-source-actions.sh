#!/usr/bin/env bash
# The source, token and credential actions against the real vurn-service on
# a fresh data directory, through the console program `vurn`: a webhook
# source created (its token answered once, disabled), enabled, its token
# rotated, a long text of it playing on the system voice (heard on the null
# sink's monitor) when the source is deleted, and the credential
# re-synchronisation. config.toml is read after each change, the job row
# read-only with python3's sqlite3. A refused action answers what every
# failed action answers ("action_failed"); the service log names the action
# and the request's operation shows what ran before the refusal. Prints
# PASS/FAIL lines; the exit code is the number of failures.
#
#   bash scripts/demo-source-actions.sh
#
# SERVICE=path/to/vurn-service skips the build (default: build/test's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/speak-service.sh"
source "$root/scripts/demo-check.sh"
vurn=${VURN:-$root/build/test/apps/vurn}

# The source summarises through the loopback chat fixture (a text without
# "。" comes back whole as its summary), so its long text is spoken.
echo ok >"$work/mode"
python3 "$root/scripts/chat-fixture.py" "$work/mode" "$work/requests" >"$work/fixture.port" &
fixture=$!
trap 'kill "$fixture" 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 50); do [[ -s $work/fixture.port ]] && break; sleep 0.1; done
VURN_SUMMARY_API_KEY=sk-demo-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')
export VURN_SUMMARY_API_KEY

start_service
stop_service
set_config settings.speech provider '"system"'
set_config settings.summary base_url "\"http://127.0.0.1:$(head -1 "$work/fixture.port")/v1\""
set_config settings.summary model '"demo-model"'
start_service

# cli_as KEY FAMILY ACTION PARAMS [vurn options...]: the answer (and error)
# text of the request made under the request key KEY.
cli_as() {
  local request_key=$1 family=$2 action=$3 params=$4
  shift 4
  printf '%s' "$params" | "$vurn" --data-dir "$D" "$family" "$action" --params-stdin \
    --request-key "$request_key" "$@" 2>&1 || true
}
# cli FAMILY ACTION PARAMS [vurn options...]: the same under a fresh key.
cli() { cli_as "demo-$(date +%s%N)-$RANDOM" "$@"; }
# The answer of every action that fails in the service: its own text goes
# no further than the service (the log names the action).
refused="VURN: action_failed: Action failed; inspect redacted service diagnostics"
# field JSON PATH: a value inside JSON text ("value.source.id"), JSON-encoded
# unless it is a text.
field() { json_field "$@"; }
# post TOKEN TEXT: the HTTP status and body of POST /v1/events.
post() {
  local body
  body=$(python3 -c 'import json,sys; print(json.dumps({"text": sys.argv[1]}))' "$2")
  curl -s -o "$work/post.out" -w '%{http_code}' -X POST -H "Authorization: Bearer $1" \
    -H 'Content-Type: application/json' -d "$body" "$url/v1/events"
  printf ' %s' "$(cat "$work/post.out")"
}
listed() { if grep -q "$1" "$D/config.toml"; then echo listed; else echo absent; fi; }
stored() {  # stored SQL ARG: the first column of the first row, read-only
  python3 - "$D/vurn.sqlite" "$1" "$2" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
row = db.execute(sys.argv[2], (sys.argv[3],)).fetchone()
print("" if row is None or row[0] is None else row[0])
PY
}

echo "== create"
created=$(cli sources create '{"name":"CI","kind":"webhook"}')
echo "$created" | head -c 300; echo
token=$(field "$created" value.token)
source_json=$(field "$created" value.source)
id=$(field "$source_json" id)
check "token is 36 characters" 36 "${#token}"
check "token_hint is its last 4" "${token: -4}" "$(field "$source_json" token_hint)"
check "created disabled" false "$(field "$source_json" enabled)"
check "sensitivity" normal "$(field "$source_json" sensitivity)"
check "revision (the store counts the first save)" 1 "$(field "$source_json" revision)"
check "config" '{"debounce_enabled": false, "token_env": "'"$(field "$source_json" config.token_env)"'"}' \
  "$(field "$source_json" config)"
check "config.toml lists it" listed "$(listed "$id")"
check "config.toml never holds the token" absent "$(listed "$token")"
check "disabled source refuses its token" 401 "$(post "$token" "hello" | cut -c1-3)"
check "refusal text" 1 "$(grep -c 'Invalid or disabled source token' "$work/post.out")"

echo "== enable"
enabled_json=$(python3 -c 'import json,sys; s=json.loads(sys.argv[1]); s["enabled"]=True; s["summary_enabled"]=True; print(json.dumps({"source": s}))' "$source_json")
saved=$(cli sources save "$enabled_json")
check "saved enabled" true "$(field "$saved" value.enabled)"
revision=$(field "$saved" value.revision)
check "enabled source accepts its token" 202 "$(post "$token" "hello" | cut -c1-3)"

echo "== rotate"
rotated=$(cli sources rotate-token "{\"id\":\"$id\"}" --expected-revision "$revision")
new_token=$(field "$rotated" value.token)
check "rotation answers another token" 36 "${#new_token}"
[[ $new_token != "$token" ]] || check "tokens differ" different same
check "old token refused" 401 "$(post "$token" "hello" | cut -c1-3)"
check "new token accepted" 202 "$(post "$new_token" "hello" | cut -c1-3)"
check "rotation under the old revision" "VURN: configuration_conflict: Configuration changed; reload before saving" \
  "$(cli sources rotate-token "{\"id\":\"$id\"}" --expected-revision "$revision" | tail -1)"
# Under file configuration the store keeps a token made in the interface in
# the environment document, under the variable that config.token_env names,
# so it can be read back.
read_back=$(cli sources token "{\"id\":\"$id\"}")
check "sources token reads the rotated token back" yes "$([[ $read_back == *"\"$new_token\""* ]] && echo yes || echo no)"

echo "== delete while playing"
# A low capture latency keeps the recording's clock close to the wall clock:
# its end is the moment parecord is stopped.
parecord --device=vurn_null.monitor --latency-msec=20 --file-format=wav "$work/out.wav" &
rec=$!
long="This build report is long. "
for _ in $(seq 12); do long+="Every step of the build finished and the tests passed without a single failure. "; done
posted=$(post "$new_token" "$long")
job=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1].split(" ",1)[1]).get("job_id",""))' "$posted" 2>/dev/null || true)
check "long text accepted" 202 "${posted:0:3}"
playing=
for _ in $(seq 600); do
  if [[ $(stored "SELECT status FROM jobs WHERE id=?" "$job") == playing ]]; then playing=yes; break; fi
  sleep 0.1
done
check "the job is playing" yes "$playing"
playing_at=$(date +%s.%N)
sleep 3
deleted_from=$(date +%s.%N)
deleted=$(cli sources delete "{\"id\":\"$id\"}" --expected-revision "$((revision + 1))")
deleted_at=$(date +%s.%N)
check "delete answers" null "$(field "$deleted" value)"
# The text lasts about a minute: anything of it that came back after the
# delete would be heard in the next three seconds.
sleep 3
stopped_at=$(date +%s.%N)
kill -INT "$rec"
wait "$rec" || true
rec=
# rms FROM TO: the RMS amplitude of the recording between two wall-clock
# times.
rms() {
  local total from
  total=$(soxi -D "$work/out.wav")
  from=$(python3 -c "print(max(0.0, $total - ($stopped_at - $1)))")
  sox "$work/out.wav" -n trim "$from" "$(python3 -c "print($2 - $1)")" stat 2>&1 | awk '/^RMS +amplitude:/ {print $3}'
}
check "the text is heard while it plays" yes \
  "$(awk -v r="$(rms "$(python3 -c "print($playing_at + 1)")" "$deleted_from")" 'BEGIN { print (r > 0) ? "yes" : "no" }')"
check "silent from a second after the delete on" yes \
  "$(awk -v r="$(rms "$(python3 -c "print($deleted_at + 1)")" "$stopped_at")" 'BEGIN { print (r == 0) ? "yes" : "no" }')"
check "job cancelled" cancelled "$(stored "SELECT status FROM jobs WHERE id=?" "$job")"
check "job's reason" "来源已删除" "$(stored "SELECT json_extract(data,'\$.wait_reason') FROM jobs WHERE id=?" "$job")"
check "config.toml no longer lists it" absent "$(listed "$id")"
check "the store no longer has it" "" "$(stored "SELECT id FROM sources WHERE id=?" "$id")"
list=$(cli sources list '{}')
check "sources list no longer names it" absent "$([[ $list == *"$id"* ]] && echo listed || echo absent)"
# local-ui passes the router's revision check with its own revision, and
# the action refuses it.
local_revision=$(python3 -c '
import json, sys
print(next((s["revision"] for s in json.loads(sys.argv[1]) if s["id"] == "local-ui"), "<none>"))' "$list" 2>/dev/null ||
  echo "<none>")
check "deleting local-ui" "$refused" \
  "$(cli sources delete '{"id":"local-ui"}' --expected-revision "$local_revision" | tail -1)"
check "the delete action refused it" 1 "$(grep -c 'ACTION_FAILED; action=delete_source' "$log")"
check "local-ui stays" local-ui "$(stored "SELECT id FROM sources WHERE id=?" local-ui)"

echo "== authorize"
# A webhook source naming its token variable, which the re-synchronisation
# records as affected by the request's operation.
second=$(cli sources create '{"name":"CI 2","kind":"webhook"}')
second_id=$(field "$second" value.source.id)
# operation KEY: the state of the request's operation and whether its
# re-synchronisation recorded the new source (1) or not (0).
operation() {
  python3 - "$D/vurn.sqlite" "$1" "$second_id" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
row = db.execute("SELECT o.state, (SELECT count(*) FROM operation_resources r WHERE r.operation_id=o.id "
                 "AND r.kind='source' AND r.resource_id=? AND r.relation='affected') FROM control_operations o "
                 "WHERE o.request_key=? AND o.method='authorize_secret'", (sys.argv[3], sys.argv[2])).fetchone()
print("<none>" if row is None else "%s %s" % row)
PY
}
summary_key="demo-authorize-summary-$RANDOM"
check "summary fails with the import step's refusal" "$refused" \
  "$(cli_as "$summary_key" secrets authorize '{"name":"summary"}' | tail -1)"
check "summary: the re-synchronisation ran before it" "failed 1" "$(operation "$summary_key")"
calendar_key="demo-authorize-calendar-$RANDOM"
check "calendar_ics fails" "$refused" "$(cli_as "$calendar_key" secrets authorize '{"name":"calendar_ics"}' | tail -1)"
check "calendar_ics: failed at once" "failed 0" "$(operation "$calendar_key")"
check "both refusals are the action's" 2 "$(grep -c 'ACTION_FAILED; action=authorize_secret' "$log")"

stop_service
echo "failures: $failures"
exit "$failures"
