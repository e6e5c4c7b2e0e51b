#!/usr/bin/env bash
# The settings page's connection tests and voice previews through the
# console program, against a real vurn-service speaking with the system
# voice into the test environment's null sink, its summary service and
# fallback on the loopback chat service (scripts/chat-fixture.py) with a
# saved key:
#   1. test_connection "summary" and "summary_fallback" pass (the fallback
#      with one request of its own); with the service naming another source
#      id the summary test fails;
#   2. a "voice_preview_active" preview completes, is heard on vurn_null
#      (recorded from its monitor, measured with sox) and is recorded as a
#      tested voice with the sample heard; "voice_preview_lang_en" completes;
#   3. a second preview replaces a playing one, a stop with another id
#      leaves a preview playing, and a muted player, a missing preview id
#      and the kind "minimax_custom" are refused.
# Each check prints PASS, FAIL or SKIP (with its reason); the exit code is
# the number of failures.
#
#   bash scripts/demo-previews.sh
#
# SERVICE and VURN naming the programs skip the build (of all build/test).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/recording.sh"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
source "$root/scripts/speak-service.sh"
source "$root/scripts/demo-check.sh"
fixture=
trap 'if [[ -n $fixture ]]; then kill "$fixture" 2>/dev/null; wait "$fixture" 2>/dev/null || true; fi; cleanup' EXIT

source "$root/scripts/chat-fixture.sh"
start_chat_fixture
chat="http://127.0.0.1:$chat_port"

# answer ARGS...: the console's answer (an action's value; a text without
# its quotes) or its error line.
answer() {
  local out
  if out=$("$VURN" --data-dir "$D" "$@" 2>&1); then
    printf '%s' "$out" | python3 -c '
import json, sys
d = json.load(sys.stdin)
if isinstance(d, dict) and set(d) == {"operation", "value"}:
    d = d["value"]
print(d if isinstance(d, str) else json.dumps(d, ensure_ascii=False))'
  else
    printf '%s\n' "$out"
  fi
}
new_id() { python3 -c 'import uuid; print(uuid.uuid4())'; }
# act METHOD PARAMS: one action with a fresh request key.
act() { answer call "$1" --request-key "$(new_id)" --params-stdin <<<"$2"; }
test_kind() { act test_connection "$1"; }
failed() { [[ $1 == VURN:* ]] && echo failed || echo "$1"; }
meta() {
  python3 - "$D/vurn.sqlite" "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
row = db.execute("SELECT value FROM meta WHERE key=?", (sys.argv[2],)).fetchone()
print("<none>" if row is None else row[0])
PY
}
fallback_requests() { grep -c ' fallback-model$' "$work/requests" || true; }

start_service
stop_service
set_config settings.summary base_url "\"$chat/v1\""
set_config settings.summary model '"demo-model"'
set_config settings.summary fallback_enabled true
set_config settings.summary fallback_model '"fallback-model"'
set_config settings.speech provider '"system"'
start_service
revision=$(answer secrets status | python3 -c 'import json,sys; print(json.load(sys.stdin)["summary"]["revision"])')
saved=$(answer secrets set --params-stdin --request-key "$(new_id)" --expected-revision "$revision" \
  <<<"{\"name\":\"summary\",\"value\":\"sk-demo-$(new_id)\",\"expected_origin\":\"$chat\"}")
check "summary key saved" True "$(python3 -c 'import json,sys; print(json.loads(sys.argv[1]).get("configured"))' "$saved" 2>/dev/null || echo "$saved")"

echo "== summary tests"
check "summary" "Summary provider returned a valid summary with its source ID" "$(test_kind '{"kind":"summary"}')"
check "log SUMMARY_TEST_OK" 1 "$(grep -c 'SUMMARY_TEST_OK valid_summary_with_source_id' "$log" || true)"
before=$(fallback_requests)
check "summary_fallback" "Fallback summary provider returned a valid summary with its source ID" \
  "$(test_kind '{"kind":"summary_fallback"}')"
check "one request to the fallback" 1 "$(($(fallback_requests) - before))"
echo other-id >"$work/mode"
check "summary naming another source id" failed "$(failed "$(test_kind '{"kind":"summary"}')")"
echo ok >"$work/mode"

echo "== voice previews"
measure() {  # measure WAV: "seconds of sound|RMS amplitude"
  sox "$1" "$work/trimmed.wav" silence 1 0.01 0.5% reverse silence 1 0.01 0.5% reverse 2>/dev/null || true
  local length rms
  length=$(sox "$work/trimmed.wav" -n stat 2>&1 | awk '/^Length \(seconds\)/ {print $3}')
  rms=$(sox "$1" -n stat 2>&1 | awk '/^RMS +amplitude/ {print $3}')
  printf '%s|%s' "${length:-0}" "${rms:-0}"
}
parecord --device=vurn_null.monitor --file-format=wav "$work/preview.wav" &
rec=$!
await_recording "$work/preview.wav"
sleep 0.3
id=$(new_id)
check "voice_preview_active" completed "$(test_kind "{\"kind\":\"voice_preview_active\",\"source_id\":\"$id\"}")"
sleep 0.3
kill -INT "$rec"
wait "$rec" 2>/dev/null || true
rec=
sound=$(measure "$work/preview.wav")
seconds=${sound%|*}
rms=${sound#*|}
printf '  recorded: %s s of sound, RMS amplitude %s\n' "$seconds" "$rms"
check "about a second of sound" yes "$(python3 -c 'import sys; print("yes" if 0.5 <= float(sys.argv[1]) <= 4 else "no")' "$seconds")"
check "non-zero RMS amplitude" yes "$(python3 -c 'import sys; print("yes" if float(sys.argv[1]) > 0 else "no")' "$rms")"
check "voice_site_test:system holds a signature" yes \
  "$([[ $(meta voice_site_test:system) =~ ^[0-9a-f]{64}$ ]] && echo yes || meta voice_site_test:system)"
check "sample_completed" true "$(meta sample_completed)"
workspace=$(answer call workspace.get)
if [[ $workspace == VURN:* ]]; then
  printf 'SKIP workspace onboarding: workspace.get is not served in this build (%s); it comes with the user-interface snapshot\n' "$workspace"
else
  check "workspace onboarding" "True True" "$(python3 -c 'import json,sys; o=json.loads(sys.argv[1])["onboarding"]; print(o.get("voice_tested"), o.get("sample_completed"))' "$workspace")"
fi
check "voice_preview_lang_en" completed "$(test_kind "{\"kind\":\"voice_preview_lang_en\",\"source_id\":\"$(new_id)\"}")"

# await_sound: waits until the service plays a stream on the sink.
await_sound() {
  for _ in $(seq 100); do
    pactl list short sink-inputs | grep -q . && return 0
    sleep 0.05
  done
  return 1
}
first=$(new_id)
test_kind "{\"kind\":\"voice_preview_active\",\"source_id\":\"$first\"}" >"$work/first" &
first_pid=$!
await_sound || true
second=$(test_kind "{\"kind\":\"voice_preview_active\",\"source_id\":\"$(new_id)\"}")
wait "$first_pid" || true
check "the replaced preview fails" failed "$(failed "$(cat "$work/first")")"
check "the replacing preview completes" completed "$second"

third=$(new_id)
test_kind "{\"kind\":\"voice_preview_active\",\"source_id\":\"$third\"}" >"$work/third" &
third_pid=$!
await_sound || true
check "stop with another id" stopped "$(test_kind "{\"kind\":\"voice_preview_stop\",\"source_id\":\"$(new_id)\"}")"
wait "$third_pid" || true
check "the preview goes on to its end" completed "$(cat "$work/third")"

check "set_muted" null "$(act set_muted '{"muted":true}')"
check "muted player" failed "$(failed "$(test_kind "{\"kind\":\"voice_preview_active\",\"source_id\":\"$(new_id)\"}")")"
act set_muted '{"muted":false}' >/dev/null
check "source_id missing" failed "$(failed "$(test_kind '{"kind":"voice_preview_active"}')")"
check "minimax_custom" failed "$(failed "$(test_kind '{"kind":"minimax_custom"}')")"

echo "failures: $failures"
exit "$failures"
