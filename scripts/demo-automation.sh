#!/usr/bin/env bash
# Automation rules against the real vurn-service on a fresh data directory:
# rules are saved and their runs read through the console program `vurn`,
# events are posted to the local API as the "env-client" source, and the
# scripts are /bin/sh files written here (mode 0700). Shows a run that
# succeeds with the event on its input and a reduced environment, a run
# stopped by its time limit, one cancelled with `operations cancel`, one
# interrupted by a kill -9 of the service (recorded "outcome_unknown" after
# the restart and never run again), one that leaves a background child and
# a child in a session of its own behind, and the refusals of rules that
# cannot run. Process groups are checked with `pgrep -g`, single processes
# in /proc. Prints PASS/FAIL lines;
# the exit code is the number of failures.
#
#   bash scripts/demo-automation.sh
#
# SERVICE=path/to/vurn-service skips the build (default: build/test's);
# VURN and APP_TESTS name the console program and the app test binary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/speak-service.sh"
source "$root/scripts/demo-check.sh"
vurn=${VURN:-$root/build/test/apps/vurn}
app_tests=${APP_TESTS:-$root/build/test/tests/vurn_app_tests}

start_service

# cli FAMILY ACTION PARAMS [vurn options...]: the answer (and error) text.
cli() {
  local family=$1 action=$2 params=$3
  shift 3
  printf '%s' "$params" | "$vurn" --data-dir "$D" "$family" "$action" --params-stdin \
    --request-key "demo-$(date +%s%N)-$RANDOM" "$@" 2>&1 || true
}
# field JSON PATH: a value inside JSON text, JSON-encoded unless a text.
field() { json_field "$@"; }
# post TITLE TEXT: the job id of an event posted as env-client.
post() {
  local body
  body=$(python3 -c 'import json,sys; print(json.dumps({"title": sys.argv[1], "text": sys.argv[2]}))' "$1" "$2")
  curl -s -X POST -H "Authorization: Bearer $T" -H 'Content-Type: application/json' -d "$body" "$url/v1/events" |
    python3 -c 'import json,sys; print(json.load(sys.stdin).get("job_id",""))' 2>/dev/null || true
}
# rule NAME SCRIPT TIMEOUT [ARGS_JSON]: saves a new rule for every received
# message and prints its JSON.
rule() {
  local params
  params=$(python3 -c '
import json, sys
print(json.dumps({"rule": {"id": "", "name": sys.argv[1], "trigger": "message.received", "enabled": True,
                           "executable": sys.argv[2], "args": json.loads(sys.argv[4]),
                           "timeout_seconds": int(sys.argv[3])}}))' "$1" "$2" "$3" "${4:-[]}")
  field "$(cli automations save "$params")" value
}
# drop RULE_JSON: deletes the rule under its revision.
drop() {
  cli automations delete "{\"id\":\"$(field "$1" id)\"}" --expected-revision "$(field "$1" revision)" >/dev/null
}
# run_of RULE_ID: the newest run of the rule as JSON, or nothing.
run_of() {
  local page
  page=$(cli automations runs '{}')
  python3 -c '
import json, sys
page = json.loads(sys.argv[1])
page = page.get("value", page)
runs = [r for r in page["items"] if r["rule_id"] == sys.argv[2]]
print(json.dumps(runs[0]) if runs else "")' "$page" "$1" 2>/dev/null || true
}
# await_run RULE_ID TENTHS STATE...: polls until the rule's newest run is in
# one of the states; prints the run.
await_run() {
  local id=$1 tenths=$2 found
  shift 2
  for ((i = 0; i < tenths; i++)); do
    found=$(run_of "$id")
    if [[ -n $found ]]; then
      for state in "$@"; do
        if [[ $(field "$found" state) == "$state" ]]; then printf '%s' "$found"; return 0; fi
      done
    fi
    sleep 0.1
  done
  printf '%s' "$found"
}
script() {  # script NAME BODY: a /bin/sh script, mode 0700
  printf '#!/bin/sh\n%s\n' "$2" >"$work/$1"
  chmod 700 "$work/$1"
  printf '%s' "$work/$1"
}
# group_left PGID: the processes `pgrep -g` finds in the group, without the
# zombies that only wait for their new parent to collect them.
group_left() {
  local p
  for p in $(pgrep -g "$1" || true); do
    [[ $(awk '{print $3}' "/proc/$p/stat" 2>/dev/null) =~ ^[ZX]?$ ]] || echo "$p"
  done
}

# gone PID: "yes" once the process has ended (within 2 s), else "no".
gone() {
  for _ in $(seq 20); do
    [[ $(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) =~ ^[ZX]?$ ]] && { echo yes; return; }
    sleep 0.1
  done
  echo no
}
# ESCAPE NAME: shell lines that start `sleep 300` in a session of its own
# (setsid), away from the script's group, and wait for its pid in NAME.pid.
escape() {
  printf '%s\n' "setsid sh -c 'echo \$\$ > $work/$1.tmp; mv $work/$1.tmp $work/$1.pid; exec sleep 300' </dev/null >/dev/null 2>&1 &" \
    "while [ ! -e $work/$1.pid ]; do sleep 0.01; done"
}

echo "== a rule runs for a received message"
echo_script=$(script echo.sh 'for a in "$@"; do printf "arg=[%s]\n" "$a"; done
IFS= read -r line; printf "stdin=%s\n" "$line"
env | sort | sed "s/^/env=/"')
saved=$(rule echo "$echo_script" 10 '["a b","c"]')
rule_id=$(field "$saved" id)
check "a new rule gets a UUID id" yes \
  "$([[ $rule_id =~ ^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$ ]] && echo yes || echo no)"
check "and revision 1" 1 "$(field "$saved" revision)"
check "its trigger" message.received "$(field "$saved" trigger)"
check "its args" '["a b", "c"]' "$(field "$saved" args)"
job=$(post "Build" "The build passed")
ran=$(await_run "$rule_id" 100 succeeded failed)
check "the run succeeded" succeeded "$(field "$ran" state)"
check "success" true "$(field "$ran" success)"
output=$(field "$ran" output)
check "two arguments, the first with its space" "arg=[a b] arg=[c]" "$(grep '^arg=' <<<"$output" | tr '\n' ' ' | sed 's/ $//')"
expected_input=$(python3 -c '
import json, sys
print(json.dumps({"data": {"job_id": sys.argv[1], "text": "The build passed", "title": "Build"},
                  "event": "message.received", "source_id": "env-client"}, separators=(",", ":"), sort_keys=True))' "$job")
check "the event is the input line" "stdin=$expected_input" "$(grep '^stdin=' <<<"$output")"
names=$(grep '^env=' <<<"$output" | sed 's/^env=\([^=]*\)=.*/\1/' | tr '\n' ' ')
strays=
for name in $names; do
  case $name in PATH | HOME | TMPDIR | LANG | LC_ALL | SystemRoot | WINDIR | TEMP | TMP | USERPROFILE | PWD) ;; *) strays+="$name " ;; esac
done
check "only the listed variables (and the shell's PWD)" "" "$strays"
check "no VURN_LOCAL_API_TOKEN" 0 "$(grep -c 'VURN_LOCAL_API_TOKEN' <<<"$output" || true)"
drop "$saved"

echo "== the time limit"
limit_script=$(script limit.sh "echo \$\$ > $work/limit.pid; (sleep 300 &); sleep 300 & sleep 300")
saved=$(rule limit "$limit_script" 2)
post "Slow" "slow" >/dev/null
ran=$(await_run "$(field "$saved" id)" 150 failed succeeded)
check "ends failed" failed "$(field "$ran" state)"
check "with the time-out text" "Script exceeded its 2 second timeout; process was stopped" "$(field "$ran" error)"
took=$(python3 -c 'import json,sys; r=json.loads(sys.argv[1]); print(r["finished_at"]-r["started_at"])' "$ran")
check "about 2 s after its start ($took ms)" yes "$(((took >= 1900 && took < 5000)) && echo yes || echo no)"
check "pgrep -g of its pid prints nothing" "" "$(group_left "$(cat "$work/limit.pid")")"
drop "$saved"

echo "== a script that leaves children behind"
# The background child keeps the script's output open.
left_script=$(script left.sh "$(escape left-escaped)
sleep 300 & echo \$! > $work/left-child.pid
echo done")
saved=$(rule left "$left_script" 10)
post "Leave" "leave" >/dev/null
ran=$(await_run "$(field "$saved" id)" 150 succeeded failed)
check "the run succeeded" succeeded "$(field "$ran" state)"
check "with the script's output" done "$(field "$ran" output)"
took=$(python3 -c 'import json,sys; r=json.loads(sys.argv[1]); print(r["finished_at"]-r["started_at"])' "$ran")
check "as soon as the script ended ($took ms)" yes "$(((took < 3000)) && echo yes || echo no)"
check "the background child is gone" yes "$(gone "$(cat "$work/left-child.pid")")"
check "the setsid child is gone" yes "$(gone "$(cat "$work/left-escaped.pid")")"
drop "$saved"

echo "== operations cancel"
cancel_script=$(script cancel.sh "echo \$\$ > $work/cancel.pid; sleep 300 & sleep 300")
saved=$(rule cancel "$cancel_script" 60)
post "Cancel me" "cancel" >/dev/null
ran=$(await_run "$(field "$saved" id)" 100 running)
for _ in $(seq 100); do [[ -s $work/cancel.pid ]] && break; sleep 0.1; done
pgid=$(cat "$work/cancel.pid")
check "the script runs" yes "$([[ -n $(group_left "$pgid") ]] && echo yes || echo no)"
cli operations cancel "{\"id\":\"$(field "$ran" id)\"}" >/dev/null
asked=$(($(date +%s%N) / 1000000))
ran=$(await_run "$(field "$saved" id)" 50 outcome_unknown)
check "outcome_unknown" outcome_unknown "$(field "$ran" state)"
# The run's own finishing time against the moment the cancel command
# returned (the request was stored by then): the watch asks every 200 ms.
ended=$(python3 -c 'import json,sys; print(int(json.loads(sys.argv[1])["finished_at"]) - int(sys.argv[2]))' "$ran" "$asked" 2>/dev/null || echo -99999)
check "recorded within about 200 ms of the request ($ended ms)" yes "$( ((ended > -1000 && ended < 600)) && echo yes || echo no)"
check "with the stop text" \
  "Execution stopped on request; external effects may already have occurred. This script will not be repeated automatically." \
  "$(field "$ran" error)"
for _ in $(seq 20); do [[ -z $(group_left "$pgid") ]] && break; sleep 0.1; done
check "no process of its group is left" "" "$(group_left "$pgid")"
drop "$saved"

echo "== kill -9 of the service while a script sleeps"
killed_script=$(script killed.sh "echo \$\$ > $work/killed.pid; echo ran >> $work/killed.count
sleep 300 & echo \$! > $work/killed-child.pid
$(escape killed-escaped)
exec sleep 300")
saved=$(rule killed "$killed_script" 120)
killed_id=$(field "$saved" id)
post "Interrupted" "interrupted" >/dev/null
await_run "$killed_id" 100 running >/dev/null
for _ in $(seq 100); do [[ -s $work/killed.pid && -e $work/killed-escaped.pid ]] && break; sleep 0.1; done
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=
for _ in $(seq 50); do [[ -z $(group_left "$(cat "$work/killed.pid")") ]] && break; sleep 0.1; done
check "the script process is gone" "" "$(group_left "$(cat "$work/killed.pid")")"
check "its child in its group is gone" yes "$(gone "$(cat "$work/killed-child.pid")")"
check "its setsid child is gone" yes "$(gone "$(cat "$work/killed-escaped.pid")")"
start_service
ran=$(await_run "$killed_id" 50 outcome_unknown)
check "after the restart: outcome_unknown" outcome_unknown "$(field "$ran" state)"
check "success false" false "$(field "$ran" success)"
check "with the start-up text" \
  "The service stopped after execution began; the external outcome is unknown. This script will not be repeated automatically." \
  "$(field "$ran" error)"
sleep 1
check "the script did not run again" 1 "$(wc -l <"$work/killed.count" | tr -d ' ')"

echo "== refusals"
refused="VURN: action_failed: Action failed; inspect redacted service diagnostics"
mkdir "$work/folder"
printf 'x\n' >"$work/plain.txt"
chmod 600 "$work/plain.txt"
# refuse NAME PARAMS_PY: the rule below, changed by the Python expression on r.
refuse() {
  local params
  params=$(python3 -c '
import json, sys
r = {"id": "", "name": "refused", "trigger": "message.received", "enabled": True,
     "executable": sys.argv[2], "args": [], "timeout_seconds": 5}
exec(sys.argv[1])
print(json.dumps({"rule": r}))' "$2" "$echo_script")
  check "$1 is refused" "$refused" "$(cli automations save "$params" | tail -1)"
}
# rule_count: how many rules `automations list` shows.
rule_count() {
  python3 -c '
import json, sys
rules = json.loads(sys.argv[1])
rules = rules.get("value", rules) if isinstance(rules, dict) else rules
print(len(rules))' "$(cli automations list '{}')" 2>/dev/null || echo "<unreadable>"
}
before=$(rule_count)
refuse 'trigger "message.received "' 'r["trigger"] = "message.received "'
refuse "timeout 0" 'r["timeout_seconds"] = 0'
refuse "timeout 121" 'r["timeout_seconds"] = 121'
refuse "a relative path" 'r["executable"] = "echo.sh"'
refuse "a folder" "r['executable'] = '$work/folder'"
refuse "a file without execute permission" "r['executable'] = '$work/plain.txt'"
refuse "33 arguments" 'r["args"] = ["x"] * 33'
refuse "an unknown source_id" 'r["source_id"] = "nowhere"'
after=$(rule_count)
check "the rules can be counted ($before)" yes "$([[ $before =~ ^[0-9]+$ ]] && echo yes || echo no)"
check "nothing was stored ($before rules before, $after after)" "$before" "$after"
check "the refusals are the save action's" 8 "$(grep -c 'ACTION_FAILED; action=save_automation' "$log")"
stale=$(rule stale "$echo_script" 5)
stale_params=$(python3 -c 'import json,sys; r=json.loads(sys.argv[1]); r["name"]="changed"; print(json.dumps({"rule": r}))' "$stale")
cli automations save "$stale_params" >/dev/null
check "a stale revision" "VURN: configuration_conflict: Configuration changed; reload before saving" \
  "$(cli automations save "$stale_params" | tail -1)"
# A failed action's own text goes no further than the service; the handler
# test shows each refusal's text.
check "the refusal texts (the save handler's test)" 0 \
  "$("$app_tests" --gtest_filter='AutomationActionsTest.SaveRefuses*:AutomationActionsTest.ANewRule*' >"$work/app-tests.out" 2>&1; echo $?)"

stop_service
echo "failures: $failures"
exit "$failures"
