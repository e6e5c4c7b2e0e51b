#!/usr/bin/env bash
# The user-interface snapshot against a real vurn-service on the test
# environment (PulseAudio, a private system bus with a mock logind session,
# Xvfb), with delivery muted and captions off so that posted texts stay
# queued:
#   1. `vurn call workspace.get`: the paged snapshot of a fresh service;
#   2. three texts through the local API: the counts, and `vurn call
#      get_snapshot` with the three jobs;
#   3. a locked session and a calendar link saved with `vurn secrets set`;
#   4. the MCP SDK client's vurn_presence_status;
#   5. a history password: a new connection sees the masked snapshot;
#   6. the backlog mark that a restart with --no-workers stores over the
#      queued jobs.
# Each check prints PASS or FAIL; the exit code is the number of failures.
#
#   bash scripts/demo-workspace.sh
#
# VURN=path/to/vurn SERVICE=path/to/vurn-service skip the build (default:
# the test build's programs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z ${VURN:-} || -z ${SERVICE:-} ]]; then
  bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address
  VURN="$root/build/test/apps/vurn"
  SERVICE="$root/build/test/apps/vurn-service"
fi
[[ -d "$root/tests/mcp/node_modules" ]] || npm ci --prefix "$root/tests/mcp" --no-audit --no-fund --loglevel=error
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
source "$root/scripts/free-port.sh"
port=$(free_port)
T=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
PASSWORD=demo-$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')
work=$(mktemp -d)
pid=
stop_service() {
  if [[ -n $pid ]]; then kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; fi
  pid=
}
cleanup() {
  stop_service
  bash "$root/scripts/test-env.sh" stop "$work/run" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" INT TERM
mkdir -p "$work/resources" "$work/share"
bash "$root/scripts/test-env.sh" start "$work/run" pulse bus x >/dev/null
set -a
. "$work/run/env"
set +a
export XDG_DATA_HOME="$work/share" XDG_RUNTIME_DIR="$work/run"
D="$work/data"
url="http://127.0.0.1:$port"

start_service() {  # start_service [OPTIONS...]: ready when the control socket answers
  VURN_LOCAL_API_TOKEN="$T" VURN_API_PORT="$port" \
    "$SERVICE" --data-dir "$D" --resources "$work/resources" --background "$@" >>"$work/service.out" 2>&1 &
  pid=$!
  for _ in $(seq 150); do
    if "$VURN" --data-dir "$D" call service.status >/dev/null 2>&1; then
      [[ $# -gt 0 ]] && return 0  # --no-workers: no local API
      code=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $T" "$url/v1/health" || true)
      [[ $code != 000 ]] && return 0
    fi
    sleep 0.1
  done
  echo "vurn-service did not start:" >&2
  cat "$work/service.out" >&2
  exit 1
}
source "$root/scripts/data-edit.sh"
post() {  # post TEXT: prints the job id
  curl -s -X POST -H "Authorization: Bearer $T" -H 'Content-Type: application/json' \
    -d "{\"text\":\"$1\"}" "$url/v1/speak" |
    python3 -c 'import json,sys; print(json.load(sys.stdin).get("job_id",""))'
}
vurn() { "$VURN" --data-dir "$D" "$@" 2>&1 || true; }
# ask EXPR METHOD: EXPR over the answer `v` of `vurn call METHOD`, or the answer itself.
ask() {
  local answer
  answer=$(vurn call "$2")
  python3 -c '
import json, sys
v = json.loads(sys.argv[2])
print(eval(sys.argv[1]))' "$1" "$answer" 2>/dev/null || printf '%s\n' "$answer" | head -c 300
}
# until_ask EXPR METHOD EXPECTED SECONDS: asks until the answer is EXPECTED.
until_ask() {
  local got=
  for _ in $(seq $(($4 * 4))); do
    got=$(ask "$1" "$2")
    [[ $got == "$3" ]] && break
    sleep 0.25
  done
  printf '%s' "$got"
}
logind() { gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1/session/c1 -m "$@" >/dev/null; }
source "$root/scripts/demo-check.sh"

# The first start writes config.toml; then delivery is muted (and shows no
# caption in place of speech) and the MCP presence tool allowed.
start_service
stop_service
edit_config "
text = re.sub(r'(?m)^muted = false', 'muted = true', text, count=1)
text = re.sub(r'(?m)^caption_mode = \"[a-z_]*\"', 'caption_mode = \"off\"', text, count=1)
text = re.sub(r'(?m)^mcp_presence = false', 'mcp_presence = true', text, count=1)
"
start_service

# 1. A fresh service.
check "presence state" present "$(until_ask 'v["presence"]["state"]' workspace.get present 30)"
check "top-level members in byte order" True \
  "$(ask 'list(v) == sorted(v, key=lambda k: k.encode())' workspace.get)"
check "query_contract" paged-v1 "$(ask 'v["query_contract"]' workspace.get)"
check "counts" '{"queued": 0, "total": 0, "unspoken": 0}' "$(ask 'json.dumps(v["counts"])' workspace.get)"
check "history_lock" '{"enabled": false, "locked": false}' "$(ask 'json.dumps(v["history_lock"])' workspace.get)"
check "configuration store and env_storage" "files windows_dpapi" \
  "$(ask 'v["configuration"]["store"] + " " + v["configuration"]["env_storage"]' workspace.get)"
check "seven usage days" 7 "$(ask 'len(v["usage_7d"]["days"])' workspace.get)"
check "no calendar_ics_url in settings" False "$(ask '"calendar_ics_url" in v["settings"]' workspace.get)"

# 2. Three texts, kept queued by the mute.
first=$(post "第一条消息。")
second=$(post "第二条消息。")
third=$(post "第三条消息。")
check "counts after three texts" '{"queued": 3, "total": 3, "unspoken": 3}' \
  "$(ask 'json.dumps(v["counts"])' workspace.get)"
check "get_snapshot lists the three jobs" "$(printf '%s\n' "$first" "$second" "$third" | sort | tr '\n' ' ')" \
  "$(ask '" ".join(sorted(j["id"] for j in v["jobs"])) + " "' get_snapshot)"
check "get_snapshot has neither query_contract nor counts" "False False" \
  "$(ask 'str("query_contract" in v) + " " + str("counts" in v)' get_snapshot)"

# 3. A locked session; a calendar link.
logind org.freedesktop.login1.Session.SetLockedHint true
check "presence after SetLockedHint true" locked "$(until_ask 'v["presence"]["state"]' workspace.get locked 30)"
logind org.freedesktop.login1.Session.SetLockedHint false
status=$(vurn secrets status)
C=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["calendar_ics"]["revision"])' "$status")
echo '{"name":"calendar_ics","value":"webcal://Calendar.Example.com/a.ics"}' |
  vurn secrets set --params-stdin --request-key c1 --expected-revision "$C" >"$work/secret.out"
check "calendar_ics_host" calendar.example.com "$(ask 'v["calendar_ics_host"]' workspace.get)"
check "secret_status.calendar_ics" True "$(ask 'v["secret_status"]["calendar_ics"]' workspace.get)"

# 4. The MCP SDK client's presence tool (MCP offers only vurn_speak once a
# history password is set).
check "presence after SetLockedHint false" present "$(until_ask 'v["presence"]["state"]' workspace.get present 30)"
mcp=$(VURN="$VURN" node "$root/tests/mcp/presence_client.mjs" "$D" 2>"$work/mcp.err" || true)
check "vurn_presence_status answers the presence summary" \
  'True False present False True' \
  "$(python3 -c '
import json, sys
a = json.loads(sys.argv[1]); v = a["value"]
print(a["listed"], a["isError"], v["presence"]["state"], v["presence"]["locked"], v["muted"])' "$mcp" 2>&1 ||
    echo "$mcp $(cat "$work/mcp.err")")"

# 5. A history password: a new connection is locked.
echo "{\"password\":\"$PASSWORD\"}" | vurn history password --params-stdin --request-key p1 >"$work/password.out"
masked='" ".join([json.dumps(v[k]) for k in ("jobs", "events", "sources", "automations", "automation_runs",
  "onboarding", "minimax_credentials", "counts")] + [json.dumps(v["playback"]["job_id"])]
  + [str(k in v) for k in ("agents", "agent_checks", "agent_return", "caption_time_picker")])'
check "a new connection's masked workspace" \
  '[] [] [] [] [] {} {} {"queued": 0, "total": 0, "unspoken": 0} null False False False False' \
  "$(ask "$masked" workspace.get)"
check "history_lock while locked" '{"enabled": true, "locked": true}' "$(ask 'json.dumps(v["history_lock"])' workspace.get)"

# 6. The backlog mark of a restart over the queued jobs.
stop_service
sql "DELETE FROM meta WHERE key IN ('backlog_pending','backlog_episode')"
start_service --no-workers
check "backlog mark after a restart with --no-workers" true "$(query "SELECT value FROM meta WHERE key='backlog_pending'")"
check "the three jobs still queued" 3 "$(query "SELECT count(*) FROM jobs WHERE status='queued'")"

if grep -rq -e "$T" -e "$PASSWORD" "$D/logs"; then check "no secret in the logs" none found; else check "no secret in the logs" ok ok; fi
echo "$failures failed"
exit "$failures"
