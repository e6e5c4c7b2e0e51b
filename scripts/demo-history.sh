#!/usr/bin/env bash
# Retention, usage counters and the history password against a real
# vurn-service on the test environment (PulseAudio, a private system bus with
# a mock logind session, Xvfb), with scripts/chat-fixture.py as the summary
# service:
#   1. retention at start: jobs aged past the retention setting are gone after
#      a restart, younger ones stay, and retention_days = 0 keeps everything;
#   2. usage: the summarised events are counted in usage_metrics; clearing a
#      VURN_ override under the settings revision;
#   3. the history password: set through the console, then unlocked, locked
#      and cleared on connections of the desktop client ("gui").
# Each check prints PASS or FAIL; the exit code is the number of failures.
#
#   bash scripts/demo-history.sh
#
# VURN=path/to/vurn SERVICE=path/to/vurn-service CALL=path/to/vurn_control_call
# skip the build (default: the test build's programs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
CHAT_FIXTURE=1 source "$root/scripts/speak-service.sh"
VURN=${VURN:-$root/build/test/apps/vurn}
CALL=${CALL:-$root/build/test/tests/vurn_control_call}
PASSWORD=demo-$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')

source "$root/scripts/data-edit.sh"
post() {  # post TEXT: prints the job id
  curl -s -X POST -H "Authorization: Bearer $T" -H 'Content-Type: application/json' \
    -d "{\"text\":\"$1\"}" "$url/v1/events" |
    python3 -c 'import json,sys; print(json.load(sys.stdin).get("job_id",""))'
}
until_status() {  # until_status JOB STATUS SECONDS: the stored status at the end
  local status=
  for _ in $(seq $(($3 * 10))); do
    status=$(query "SELECT status FROM jobs WHERE id='$1'")
    [[ $status == "$2" ]] && break
    sleep 0.1
  done
  printf '%s' "$status"
}
job_code() {  # job_code JOB: the HTTP status and error of GET /v1/jobs/JOB
  curl -s -o "$work/job.json" -w '%{http_code}' -H "Authorization: Bearer $T" "$url/v1/jobs/$1"
  local error
  error=$(python3 -c 'import json,sys; v=json.load(open(sys.argv[1])); print(v.get("error") or "" if isinstance(v, dict) else "")' \
    "$work/job.json" 2>/dev/null || true)
  if [[ -n $error ]]; then printf ' %s' "$error"; fi
}
age() {  # age DAYS JOB...: moves a job and its events back by DAYS
  local days=$1 ms
  shift
  ms=$((days * 86400000))
  for job in "$@"; do
    sql "UPDATE events SET created_at=created_at-$ms WHERE id IN (SELECT value FROM jobs, json_each(jobs.data,'\$.event_ids') WHERE jobs.id='$job')" \
      "UPDATE jobs SET created_at=created_at-$ms, ready_at=ready_at-$ms WHERE id='$job'"
  done
}
vurn() { "$VURN" --data-dir "$D" "$@" 2>&1 || true; }
source "$root/scripts/demo-check.sh"

# The first start writes config.toml; then "env-client" summarises through
# the fixture and the system voice speaks.
start_service
stop_service
use_chat_fixture
edit_config "text = re.sub(r'(id = \"env-client\"[^\[]*?)summary_enabled = false', r'\1summary_enabled = true', text, count=1)"
start_service
# A start can open a long-absence backlog; a first message goes that way,
# and the checks begin once the briefing has taken it.
post "开始。" >/dev/null
for _ in $(seq 300); do [[ $(query "SELECT value FROM meta WHERE key='backlog_pending'") != true ]] && break; sleep 0.1; done

# 1. Retention at start.
first=$(post "第一条消息。")
second=$(post "第二条消息。")
third=$(post "第三条消息。")
check "first spoken" completed "$(until_status "$first" completed 60)"
check "second spoken" completed "$(until_status "$second" completed 60)"
check "third spoken" completed "$(until_status "$third" completed 60)"

# 2. Usage: every summary request the fixture answered is counted on today's row.
answered=$(wc -l <"$work/requests" | tr -d ' ')
check "usage rows" 1 "$(query "SELECT count(*) FROM usage_metrics")"
check "usage row" "$(date +%F) demo-model summary $answered" \
  "$(query "SELECT day||' '||provider||' '||kind||' '||requests FROM usage_metrics")"

stop_service
age 8 "$first" "$second"
age 6 "$third"
start_service
check "first after the restart" "404 Job not found" "$(job_code "$first")"
check "second after the restart" "404 Job not found" "$(job_code "$second")"
check "third after the restart" "200" "$(job_code "$third")"

stop_service
edit_config "text = re.sub(r'retention_days = [0-9]+', 'retention_days = 0', text, count=1)"
age 8 "$third"
start_service
check "retention_days = 0 keeps an aged job" "200" "$(job_code "$third")"

# 2b. Clearing an override: it needs the settings revision the client read,
# a stale one changes nothing, the current one re-applies the settings under
# a new revision; a variable of the launch environment is refused.
settings_revision() { vurn settings get | python3 -c 'import json,sys; print(json.load(sys.stdin)["revision"])' 2>&1; }
clear_override() {  # clear_override VARIABLE KEY [vurn options...]
  local variable=$1 request_key=$2
  shift 2
  echo "{\"variable\":\"$variable\"}" | vurn settings clear-override --params-stdin --request-key "$request_key" "$@"
}
before=$(settings_revision)
check "clear-override without a revision" \
  "VURN: revision_required: Read settings and supply expected_revision before saving" \
  "$(clear_override VURN_SUMMARY_MODEL o1)"
check "clear-override under a stale revision" "VURN: configuration_conflict: Settings changed; reload before saving" \
  "$(clear_override VURN_SUMMARY_MODEL o2 --expected-revision "$((before + 1))")"
check "clear-override under the current revision" "None" \
  "$(clear_override VURN_SUMMARY_MODEL o3 --expected-revision "$before" |
      python3 -c 'import json,sys; print(json.load(sys.stdin)["value"])' 2>&1)"
check "the settings were saved again" "$((before + 1))" "$(settings_revision)"
check "a variable of the launch environment" \
  "VURN: action_failed: Action failed; inspect redacted service diagnostics" \
  "$(clear_override VURN_API_PORT o4 --expected-revision "$((before + 1))")"
check "nothing saved for it" "$((before + 1))" "$(settings_revision)"

# 3. The history password.
check "a password of 7 characters" \
  "VURN: action_failed: Action failed; inspect redacted service diagnostics" \
  "$(echo '{"password":"1234567"}' | vurn history password --params-stdin --request-key p1)"
check "a password of 8 characters" "None" \
  "$(echo "{\"password\":\"$PASSWORD\"}" | vurn history password --params-stdin --request-key p2 |
      python3 -c 'import json,sys; print(json.load(sys.stdin)["value"])' 2>&1)"
check "settings get, locked" "VURN: history_locked: Unlock history on this connection" "$(vurn settings get)"
check "settings get --unlock-stdin" "VURN: action_failed: Action failed; inspect redacted service diagnostics" \
  "$(echo "{\"password\":\"$PASSWORD\",\"params\":{}}" | vurn settings get --unlock-stdin)"

gui() { "$CALL" --client gui "$D" "$@" 2>&1 || true; }
lines=$(gui unlock_history '{"password":"wrong-password"}' - \
  unlock_history "{\"password\":\"$PASSWORD\"}" - \
  settings.get '{}' - \
  lock_history '{}' - \
  settings.get '{}' -)
check "gui: wrong password" "action_failed: Action failed; inspect redacted service diagnostics" "$(sed -n 1p <<<"$lines")"
check "gui: right password" "ok null" "$(sed -n 2p <<<"$lines")"
check "gui: settings.get unlocked" "ok {" "$(sed -n 3p <<<"$lines" | head -c 4)"
check "gui: lock_history" "ok null" "$(sed -n 4p <<<"$lines")"
check "gui: settings.get locked again" "history_locked: Unlock history on this connection" "$(sed -n 5p <<<"$lines")"
check "a second gui connection is locked" "history_locked: Unlock history on this connection" \
  "$(gui settings.get '{}' -)"
logind() { gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1/session/c1 -m "$@" >/dev/null; }
logind org.freedesktop.login1.Session.SetLockedHint true
check "right password while the session is locked" \
  "action_failed: Action failed; inspect redacted service diagnostics" \
  "$(gui unlock_history "{\"password\":\"$PASSWORD\"}" -)"

logind org.freedesktop.login1.Session.SetLockedHint false

# 4. After a restart: still locked; the password is in no file or log.
stop_service
start_service
check "the hash is in security.json" yes "$(grep -q argon2id "$D/security.json" && echo yes || echo no)"
check "locked after a restart" "history_locked: Unlock history on this connection" "$(gui settings.get '{}' -)"
if grep -rqa -e "$PASSWORD" "$D" "$work/service.out"; then found=found; else found=none; fi
check "the password in no file or log" none "$found"
# Right after a start the session state may not be read yet: the unlock is
# refused ("system state changed") until it is, without counting an attempt.
for try in $(seq 20); do
  lines=$(gui unlock_history "{\"password\":\"$PASSWORD\"}" - clear_history '{}' "clear-$try" \
    configure_history_password '{"password":""}' "remove-$try")
  [[ $(head -1 <<<"$lines") == "ok null" ]] && break
  sleep 0.5
done
answers=$(python3 -c '
import json, sys
out = []
for line in sys.stdin.read().splitlines():
    if not line.startswith("ok "):
        out.append(line)
        continue
    v = json.loads(line[3:])
    out.append("ok null" if v is None else "%s %s" % (v["operation"]["state"], json.dumps(v["value"])))
print(" | ".join(out))' <<<"$lines")
check "gui: unlock, clear (keyed), remove the password (keyed)" "ok null | succeeded null | succeeded null" "$answers"
check "third after clear_history" "404 Job not found" "$(job_code "$third")"
check "a new connection reads the settings" "ok {" "$(gui settings.get '{}' - | head -c 4)"

if grep -rq -e "$T" -e "$KEY" "$D/logs"; then check "no secret in the logs" none found; else check "no secret in the logs" ok ok; fi
echo "$failures failed"
exit "$failures"
