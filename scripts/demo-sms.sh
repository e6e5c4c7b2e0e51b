#!/usr/bin/env bash
# The SMS source on this platform against the real vurn-service on a fresh
# data directory, through the console program `vurn`: an SMS source added
# to config.toml while the service is stopped (the document allows one; the
# create action refuses the kind here), the watcher's status in the
# snapshot and in `service status`, the topics the source ignores, and the
# recheck. There is no message database on this platform, so the status is
# "unsupported_platform" with zero counts. A refused action answers what
# every failed action answers ("action_failed"), and the service log names
# the action; the texts of the refusals are checked by the unit tests.
# Prints PASS/FAIL lines; the exit code is the number of failures.
#
#   bash scripts/demo-sms.sh
#
# SERVICE=path/to/vurn-service skips the build (default: build/test's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/speak-service.sh"
source "$root/scripts/demo-check.sh"
vurn=${VURN:-$root/build/test/apps/vurn}

start_service
stop_service
python3 - "$D/config.toml" <<'PY'
import sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
text = text.replace("sources = []\n", "", 1)
text += '''
[[sources]]
created_at = 1
enabled = true
id = "sms"
kind = "sms"
name = "短信"
sensitivity = "normal"
summary_enabled = false

[sources.config]
sms_epoch = "initial"

[[sources]]
created_at = 1
enabled = true
id = "notify"
kind = "notification"
name = "通知"
sensitivity = "normal"
summary_enabled = false

[sources.config]
bundle_id = "org.example.demo"
'''
open(path, "w", encoding="utf-8").write(text)
PY
start_service

cli() {  # cli FAMILY ACTION PARAMS: the answer (and error) text under a fresh request key
  printf '%s' "$3" | "$vurn" --data-dir "$D" "$1" "$2" --params-stdin --request-key "demo-$(date +%s%N)-$RANDOM" \
    2>&1 || true
}
refused="VURN: action_failed: Action failed; inspect redacted service diagnostics"
# sms_member PATH: a member of the snapshot's diagnostics "sms" object, JSON-encoded.
sms_member() {
  local answer
  answer=$("$vurn" --data-dir "$D" call get_snapshot 2>&1 || true)
  python3 -c '
import json, sys
v = json.loads(sys.argv[2])["diagnostics"]["sms"]
for part in sys.argv[1].split(".") if sys.argv[1] else []:
    v = v[part]
print(json.dumps(v, ensure_ascii=False, sort_keys=True, separators=(",", ":")))' "$1" "$answer" 2>/dev/null ||
    echo "<none>: ${answer:0:200}"
}
# await_status STATUS: waits up to 10 s for the snapshot's SMS status.
await_status() {
  for _ in $(seq 100); do [[ $(sms_member status) == "\"$1\"" ]] && return 0; sleep 0.1; done
  return 1
}
# keywords ANSWER: the exclude_keywords of the source an answer holds.
keywords() {
  python3 -c '
import json, sys
v = json.loads(sys.argv[1])
v = v.get("value", v)
print(json.dumps(v["config"]["exclude_keywords"], ensure_ascii=False, separators=(",", ":")))' "$1" 2>/dev/null ||
    echo "<none>"
}
stored_keywords() {
  python3 - "$D/vurn.sqlite" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True, timeout=5)
row = db.execute("SELECT json_extract(data,'$.config.exclude_keywords') FROM sources WHERE id='sms'").fetchone()
print("<none>" if row is None or row[0] is None else row[0])
PY
}

echo "== status"
await_status unsupported_platform || true
check "snapshot sms" \
  '{"available":false,"counts":{"classified":0,"excluded":0,"failed":0,"last_failure":null,"skipped":0,"unsupported":0},"message":"短信来源目前仅支持 macOS。","status":"unsupported_platform"}' \
  "$(sms_member "")"
status=$("$vurn" --data-dir "$D" service status 2>&1 || true)
check "service status sms_collection" unavailable "$(printf '%s' "$status" | python3 -c '
import json, re, sys
text = sys.stdin.read()
try:
    v = json.loads(text)
    v = v.get("value", v)
    print(v["capabilities"]["sms_collection"]["state"])
except Exception:
    m = re.search(r"sms_collection\W+(\w+)", text)
    print(m.group(1) if m else "<none>")')"

echo "== topics"
# revision ID: the revision of source ID in `sources list` (0 for none), which
# the topics action's configuration scope requires.
revision() {
  python3 -c '
import json, sys
print(next((s["revision"] for s in json.loads(sys.argv[1]) if s["id"] == sys.argv[2]), 0))' \
    "$("$vurn" --data-dir "$D" sources list 2>/dev/null)" "$1" 2>/dev/null || echo 0
}
topics() {  # topics PARAMS SOURCE_ID: the answer of sources sms-topics
  printf '%s' "$1" | "$vurn" --data-dir "$D" sources sms-topics --params-stdin \
    --request-key "demo-$(date +%s%N)-$RANDOM" --expected-revision "$(revision "$2")" 2>&1 || true
}
answer=$(topics '{"source_id":"sms","topics":["  银行 ","银行","Bank"]}' sms)
check "topics cleaned" '["银行","Bank"]' "$(keywords "$answer")"
check "topics stored" '["银行","Bank"]' "$(stored_keywords)"
many=$(python3 -c 'import json; print(json.dumps({"source_id": "sms", "topics": ["t%d" % i for i in range(51)]}))')
check "51 topics refused" "$refused" "$(topics "$many" sms | tail -1)"
check "a topic with a line feed refused" "$refused" \
  "$(topics '{"source_id":"sms","topics":["a\nb"]}' sms | tail -1)"
check "a notification source refused" "$refused" \
  "$(topics '{"source_id":"notify","topics":["x"]}' notify | tail -1)"
check "an unknown source refused" "$refused" \
  "$(topics '{"source_id":"nobody","topics":["x"]}' nobody | tail -1)"
check "the four refusals are the action's" 4 "$(grep -c 'ACTION_FAILED; action=save_sms_topics' "$log")"
check "refused topics changed nothing" '["银行","Bank"]' "$(stored_keywords)"

echo "== recheck"
answer=$(cli sources recheck-sms '{}')
check "recheck answers null" null "$(python3 -c '
import json, sys
v = json.loads(sys.argv[1])
print(json.dumps(v.get("value", v) if isinstance(v, dict) else v))' "$answer" 2>/dev/null || echo "<none>: $answer")"
check "status after recheck" '"unsupported_platform"' "$(sms_member status)"
check "counts kept" 0 "$(sms_member counts.excluded)"

if ((failures > 0)); then
  echo "-- the service's output:"
  tail -80 "$work/service.out"
fi
if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then stop_service; fi
echo "failures: $failures"
exit "$failures"
