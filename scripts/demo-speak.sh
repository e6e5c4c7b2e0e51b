#!/usr/bin/env bash
# A text posted to the local HTTP API, spoken by the system voice while the
# user is present: the test environment (PulseAudio null sink, private system
# bus with the logind mock, Xvfb), vurn-service on a fresh data directory
# with the speech provider "system", the null sink's monitor recorded while
# the job runs. Prints the job id, its final view and the recording's
# statistics; exits 0 when the job completed as audio and the recording is
# not silent.
#
#   bash scripts/demo-speak.sh
#
# SERVICE=path/to/vurn-service skips the build (default: build/test's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/recording.sh"
source "$root/scripts/speak-service.sh"

# The service once on its own fresh data directory, stopped to choose the
# system voice, then started again.
start_service
stop_service
set_config settings.speech provider '"system"'
start_service

parecord --device=vurn_null.monitor --file-format=wav "$work/out.wav" &
rec=$!
await_recording "$work/out.wav"

job=$(speak "Build finished")
echo "job $job"
if ! await_view "$job" 600 '"status":"completed"' '"delivery_mode":"audio"'; then
  echo "$view"
  echo "the job did not complete as audio within 60 s" >&2
  exit 1
fi
echo "$view"
echo "completed"

sleep 0.5
kill -INT "$rec"
wait "$rec" || true
rec=
stat=$(sox "$work/out.wav" -n stat 2>&1)
echo "$stat"
rms=$(awk '/^RMS +amplitude:/ {print $3}' <<<"$stat")
if [[ -z $rms ]] || awk -v r="$rms" 'BEGIN { exit !(r == 0) }'; then
  echo "the recording is silent" >&2
  exit 1
fi
stop_service
