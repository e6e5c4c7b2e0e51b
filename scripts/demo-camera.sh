#!/usr/bin/env bash
# The camera against real services on the test environment (PulseAudio with
# its null sink, a private system bus with a mock logind session, Xvfb for
# the idle time that keeps the presence out of "locked"):
#   1. vurn-service on this machine, which has no camera: the device lists,
#      the permissions and a preview start without a desktop lease;
#   2. the same service program with a picture source in place of the camera
#      (tests/tools/camera_service.cc): "vurn devices preview" frames and
#      their pixels, a second start and a wrong capability refused while the
#      preview goes on, the session locked during a preview, a frame too
#      large for the transport, and a stop during a preview.
# Capture from a real camera cannot be shown on a machine without one.
# Each check prints PASS or FAIL; the exit code is 1 on any FAIL.
#
#   bash scripts/demo-camera.sh
#
# VURN=… SERVICE=… CAMERA_SERVICE=… CALL=… skip the build (default: the test
# build's programs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z ${VURN:-} || -z ${SERVICE:-} || -z ${CAMERA_SERVICE:-} || -z ${CALL:-} ]]; then
  BUILD_TARGETS="vurn vurn-service vurn_camera_service vurn_control_call" \
    bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address
  VURN="$root/build/test/apps/vurn"
  SERVICE="$root/build/test/apps/vurn-service"
  CAMERA_SERVICE="$root/build/test/tests/vurn_camera_service"
  CALL="$root/build/test/tests/vurn_control_call"
fi
source "$root/scripts/camera-demo.sh"
contains() { grep -qF -- "$2" <<<"$1" && echo 0 || echo 1; }
now_ms() { date +%s%3N; }
lock_hint() {
  gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1/session/c1 \
    -m org.freedesktop.login1.Session.SetLockedHint "$1" >/dev/null
}

# The local API on a port of its own, never the default one of another
# service on this machine.
source "$root/scripts/free-port.sh"
port=$(free_port)
start_service() {  # start_service PROGRAM DATA
  VURN_API_PORT="$port" "$1" --data-dir "$2" --resources "$work/resources" --background >>"$work/service.out" 2>&1 &
  pid=$!
  if ! wait_for 30 "$VURN" --data-dir "$2" service status >/dev/null 2>&1; then
    echo "the service did not start:" >&2
    cat "$work/service.out" >&2
    exit 1
  fi
  : >"$work/service.out"
}
vurn() { "$VURN" --data-dir "$D" "$@" 2>&1 || true; }

# 1. No camera.
D="$work/data-plain"
start_service "$SERVICE" "$D"
out=$(vurn devices cameras)
check "no camera lists []" "$(json_true "$out" 'd == []')" "$out"
out=$(vurn devices permissions)
check "permissions: camera unavailable" "$(json_true "$out" 'd["camera"] == "unavailable"')" "$out"
check "permissions: full_disk_access not_required" "$(json_true "$out" 'd["full_disk_access"] == "not_required"')" "$out"
out=$(vurn devices outputs)
check "outputs list vurn_null once, as the default" \
  "$(json_true "$out" '[x for x in d if x["id"] == "vurn_null"] == [{"id": "vurn_null", "name": [x for x in d if x["id"] == "vurn_null"][0]["name"], "is_default": True}]')" "$out"
out=$(vurn call start_camera_preview)
check "a start without a desktop lease is refused" \
  "$(contains "$out" "preview_unavailable: Preview requires a visible GUI lease and an available device")" "$out"
stop_service

# 2. The picture source.
D="$work/data-camera"
events="$work/camera-events"
: >"$events"
export VURN_TEST_CAMERA_EVENTS="$events"
VURN_TEST_CAMERA_PICTURES="$work/pictures/known.png" start_service "$CAMERA_SERVICE" "$D"
out=$(vurn devices preview --count 3)
echo "$out" >"$work/frames"
session=$(python3 -c 'import json,sys
for l in open(sys.argv[1]):
    l=l.strip()
    if l.startswith("{\"preview\""): print(json.loads(l)["preview"]["session_id"])' "$work/frames" 2>/dev/null || true)
check "the preview line holds a 36-character session_id" "$( [[ ${#session} == 36 ]] && echo 0 || echo 1)" "$(head -c 300 <<<"$out")"
sequences=$(python3 -c 'import json,sys
print(" ".join(str(json.loads(l)["sequence"]) for l in open(sys.argv[1]) if l.startswith("{\"active\"")))' "$work/frames" 2>/dev/null || true)
check "three frames with sequences 1 2 3" "$( [[ $sequences == "1 2 3" ]] && echo 0 || echo 1)" "$sequences"
pixels=$(python3 "$root/scripts/camera-pictures.py" check "$work/frames" 2>&1 || true)
check "every frame holds the picture's pixels as RGBA, alpha 255" "$( [[ $pixels == 3 ]] && echo 0 || echo 1)" "$pixels"
service_log() { ls -t "$D"/logs/vurn-service*.log 2>/dev/null | head -n 1; }
logs=$(cat "$D"/logs/*.log 2>/dev/null || true)
check "the service log holds no image data" \
  "$( ! grep -qE 'base64|data:image|iVBOR' <<<"$logs" && echo 0 || echo 1)"

# A preview that keeps going in the background.
watch_out="$work/watch"
"$VURN" --data-dir "$D" devices preview --count 100000 >"$watch_out" 2>&1 &
watcher=$!
frames() { grep -c '^{"active"' "$watch_out" || true; }
has_frames() { [[ $(frames) -ge $1 ]]; }
ended() { ! kill -0 "$watcher" 2>/dev/null; }
wait_for 20 has_frames 2 || true
session=$(grep -m1 '^{"preview"' "$watch_out" | python3 -c 'import json,sys; print(json.loads(sys.stdin.read())["preview"]["session_id"])' 2>/dev/null || true)
out=$("$CALL" --client gui "$D" gui.heartbeat '{"visible":true,"focused":true,"minimized":false}' - preview.start '{}' - 2>&1 || true)
check "a second start while a preview lease is held is refused" \
  "$(contains "$out" "preview_unavailable: Preview requires a visible GUI lease and an available device")" "$out"
bad="vurn_$(printf '0%.0s' $(seq 64))"
out=$("$CALL" "$D" preview.frame "{\"session_id\":\"$session\",\"capability\":\"$bad\"}" - 2>&1 || true)
check "a wrong capability is refused" \
  "$(contains "$out" "preview_unavailable: Preview authority expired, changed or belongs to another connection")" "$out"
before=$(frames)
wait_for 10 has_frames $((before + 2)) || true
check "the preview goes on after both refusals" "$( [[ $(frames) -ge $((before + 2)) ]] && echo 0 || echo 1)"

# The session locks during the preview. A frame request in flight at the
# lock may end another way ("Preview capture failed" when the lock closed
# the source under it), so the reader is held between its requests until
# the service has acted on the lock (it closes the source): its next
# request is the first after the lock.
kill -STOP "$watcher"
sleep 0.3  # a request sent before the hold is answered, its frame kept
closes_before=$(grep -c '^close' "$events" || true)
closed_again() { [[ $(grep -c '^close' "$events" || true) -gt $closes_before ]]; }
locked_at=$(now_ms)
lock_hint true
wait_for 5 closed_again || true
kill -CONT "$watcher"
wait_for 10 ended || kill "$watcher" 2>/dev/null || true
wait "$watcher" 2>/dev/null || true
watcher=
out=$(tail -n 3 "$watch_out")
check "the next frame: the user session is inactive" "$(contains "$out" "preview_unavailable: User session is inactive")" "$out"
closed_at=$(awk '$1 == "close" { t = $2 } END { print t }' "$events")
check "the source is closed within about 200 ms of the lock" \
  "$( [[ -n $closed_at && $((closed_at - locked_at)) -le 600 ]] && echo 0 || echo 1)" "closed $((${closed_at:-0} - locked_at)) ms after"
sleep 1
out=$(vurn devices preview --count 1)
# Past the lease gate, the handler refuses ("请先解锁电脑"); the console shows
# the redacted pair and the log names the action.
check "a new start while locked fails in its handler" \
  "$( [[ $(contains "$out" "action_failed: Action failed; inspect redacted service diagnostics") == 0 ]] &&
      grep -q "ACTION_FAILED; action=start_camera_preview" "$(service_log)" && echo 0 || echo 1)" "$out"
lock_hint false
sleep 1.5

# service.stop during a preview.
"$VURN" --data-dir "$D" devices preview --count 100000 >"$watch_out" 2>&1 &
watcher=$!
wait_for 20 has_frames 1 || true
opens=$(grep -c '^open' "$events" || true)
vurn service stop >/dev/null
stopped=1
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || { stopped=0; break; }; sleep 0.1; done
wait "$pid" 2>/dev/null || true
pid=
wait_for 10 ended || kill "$watcher" 2>/dev/null || true
wait "$watcher" 2>/dev/null || true
watcher=
closes=$(grep -c '^close' "$events" || true)
check "service.stop ends the service" "$stopped"
check "service.stop closes the source" "$( [[ $closes -ge $opens && $opens -ge 1 ]] && echo 0 || echo 1)" "opens $opens closes $closes"
last=$(grep -v '^$' "$(service_log)" 2>/dev/null | tail -n 1)
check "the log ends with SERVICE_STOP_COMPLETE" "$(contains "$last" "SERVICE_STOP_COMPLETE")" "$last"

# A frame too large for the transport.
D="$work/data-noise"
VURN_TEST_CAMERA_PICTURES="$work/pictures/noise.png" start_service "$CAMERA_SERVICE" "$D"
out=$(vurn devices preview --count 1)
check "the noise picture exceeds the transport limit" \
  "$(contains "$out" "preview_unavailable: Preview frame exceeds its transport limit")" "$(head -c 300 <<<"$out")"
stop_service

finish_checks
