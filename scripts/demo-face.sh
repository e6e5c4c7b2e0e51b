#!/usr/bin/env bash
# The face operations against the service program with a picture source in
# place of the camera (tests/tools/camera_service.cc), on the test
# environment (a private system bus with a mock logind session, Xvfb for the
# idle time, PulseAudio for the audio worker). The face models are not
# shipped: the resources hold a stand-in network (scripts/face-standin-model.py,
# one Identity node) under the two model names, which OpenCV loads but which
# recognises nothing. Through "vurn presence action":
#   verify without a profile, enroll (the models fail inside OpenCV), forget
#   and unlock_identity.
# Recognising a real face cannot be shown here.
# Each check prints PASS or FAIL; the exit code is 1 on any FAIL.
#
#   bash scripts/demo-face.sh
#
# VURN=… CAMERA_SERVICE=… skip the build (default: the test build's programs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z ${VURN:-} || -z ${CAMERA_SERVICE:-} ]]; then
  BUILD_TARGETS="vurn vurn_camera_service" \
    bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address
  VURN="$root/build/test/apps/vurn"
  CAMERA_SERVICE="$root/build/test/tests/vurn_camera_service"
fi
source "$root/scripts/camera-demo.sh"
mkdir -p "$work/resources/models"
/usr/bin/python3 "$root/scripts/face-standin-model.py" "$work/resources/models/face_detection_yunet_2023mar.onnx"
cp "$work/resources/models/face_detection_yunet_2023mar.onnx" "$work/resources/models/face_recognition_sface_2021dec.onnx"

source "$root/scripts/free-port.sh"
port=$(free_port)
D="$work/data"
VURN_TEST_CAMERA_PICTURES="$work/pictures/known.png" VURN_API_PORT="$port" \
  "$CAMERA_SERVICE" --data-dir "$D" --resources "$work/resources" --background >>"$work/service.out" 2>&1 &
pid=$!
if ! wait_for 30 "$VURN" --data-dir "$D" service status >/dev/null 2>&1; then
  echo "the service did not start:" >&2
  cat "$work/service.out" >&2
  exit 1
fi
# The camera checks refuse a locked session: wait for the first presence
# reading of the unlocked session.
present() {
  "$VURN" --data-dir "$D" call get_snapshot 2>/dev/null |
    python3 -c 'import json,sys; sys.exit(0 if json.load(sys.stdin)["presence"]["state"] == "present" else 1)' 2>/dev/null
}
wait_for 20 present || echo "the presence stays away from present" >&2
calls=0
presence() {  # presence ACTION: the operation and value of presence_action, under a request key of its own
  calls=$((calls + 1))
  echo "{\"action\":\"$1\"}" |
    "$VURN" --data-dir "$D" presence action --params-stdin --request-key "demo-face-$calls-$1" 2>&1 || true
}

out=$(presence verify)
check "verify without a profile: unenrolled, zero counters" \
  "$(json_true "$out" '(v := d["value"])["outcome"] == "unenrolled" and v["detail"] == "请先录入本人身份，再进行核验" and v["enrolled"] is False and v["captured_frames"] == v["detected_frames"] == v["usable_frames"] == v["enhanced_frames"] == v["profile_count"] == 0')" "$out"
out=$(presence enroll)
check "enroll: the models fail, unavailable" \
  "$(json_true "$out" 'd["value"]["outcome"] == "unavailable" and d["value"]["detail"] == "人脸模型处理失败，请检查模型文件后重试"')" "$out"
logs=$(cat "$D"/logs/*.log 2>/dev/null || true)
check "the log holds FACE_MODEL_FAILED details=redacted" \
  "$(grep -qF "FACE_MODEL_FAILED details=redacted" <<<"$logs" && echo 0 || echo 1)"
check "the log holds no OpenCV text" "$( ! grep -qi "opencv\|cv::" <<<"$logs" && echo 0 || echo 1)"
out=$(presence forget)
check "forget answers forgotten" "$(json_true "$out" 'd["value"] == {"outcome": "forgotten"}')" "$out"
check "identity/owner.dpapi exists" "$( [[ -f $D/identity/owner.dpapi ]] && echo 0 || echo 1)"
out=$(presence unlock_identity)
check "unlock_identity answers no samples" "$(json_true "$out" 'd["value"] == {"samples": 0}')" "$out"
stop_service

finish_checks
