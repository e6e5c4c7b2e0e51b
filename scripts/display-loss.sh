#!/usr/bin/env bash
# display-loss.sh [ROUNDS] [BUILD]: the X server of a running vurn-service
# goes away, ROUNDS times (default 20), half of them with a stop signal 0 to
# 0.3 s after, as at a log-out. Each round starts the service on a display of
# its own with a caption on screen (captions only), ends
# the display with kill -9 and checks that the service was not ended by a
# signal or by Xlib: it still answers, or it logged SERVICE_STOP_COMPLETE and
# exited 0. BUILD holds apps/vurn-service and apps/vurn (default build/bench,
# made as the README's release build when missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-20}
build=${2:-$root/build/bench}
if [[ ! -x $build/apps/vurn-service || ! -x $build/apps/vurn ]]; then
  BUILD_TARGETS="vurn-service vurn" bash "$root/scripts/build.sh" "$build" \
    -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF >/dev/null
fi
# A sanitizer build: GTK's and fontconfig's leaks at exit are not the service's.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
work=$(mktemp -d)
chmod 700 "$work"
envdir=
pid=
cleanup() {
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null
  [[ -n $envdir ]] && bash "$root/scripts/test-env.sh" stop "$envdir" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" INT TERM

# wait_for SECONDS COMMAND...: true once the command succeeds within SECONDS.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

D=$work/data
R=$work/resources
mkdir -p "$R" "$work/home"
log=$D/logs/vurn-service.log
# A first start writes config.toml; every text is then shown as a caption.
source "$root/scripts/config-toml.sh"
HOME=$work/home XDG_DATA_HOME=$work/home/share XDG_RUNTIME_DIR=$work \
  "$build/apps/vurn-service" --data-dir "$D" --resources "$R" --background >/dev/null 2>&1 </dev/null &
pid=$!
wait_for 30 grep -q SERVICE_CONTROL_READY "$log" || { echo "the service did not get ready" >&2; exit 1; }
kill -TERM "$pid"
wait "$pid" || { echo "the first start did not stop in order" >&2; exit 1; }
pid=
set_config_toml "$D/config.toml" settings caption_mode '"only"'
stops=0
kept=0
for ((round = 1; round <= rounds; round++)); do
  envdir=$work/run-$round
  bash "$root/scripts/test-env.sh" start "$envdir" bus x >/dev/null
  # A subshell per round: the variables of this round's display and bus.
  (
    set -a
    . "$envdir/env"
    set +a
    export HOME=$work/home XDG_DATA_HOME=$work/home/share
    trap '[[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null' EXIT
    logged=$(stat -c %s "$log" 2>/dev/null || echo 0)
    "$build/apps/vurn-service" --data-dir "$D" --resources "$R" --background \
      >"$work/out" 2>"$work/err" </dev/null &
    pid=$!
    ready() { tail -c +"$((logged + 1))" "$log" | grep -q SERVICE_CONTROL_READY; }
    wait_for 30 ready || { echo "round $round: the service did not get ready" >&2; exit 1; }
    echo '{"text":"The display goes away."}' |
      "$build/apps/vurn" --data-dir "$D" playback speak --params-stdin --request-key "round-$round" >/dev/null ||
      { echo "round $round: the speech request failed" >&2; exit 1; }
    wait_for 30 xdotool search --onlyvisible --class VurnWinCaptionHudV1 ||
      { echo "round $round: no caption on the display" >&2; exit 1; }
    kill -KILL "$(cat "$envdir/xvfb.pid")"
    stop=$((round % 2 == 0))
    if ((stop)); then
      sleep "0.$(printf '%03d' $((RANDOM % 300)))"
    else
      sleep 2
      if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid" && status=0 || status=$?
        pid=
        echo "round $round: the service ended with the display (status $status)" >&2
        cat "$work/err" >&2
        exit 1
      fi
      "$build/apps/vurn" --data-dir "$D" service status >/dev/null ||
        { echo "round $round: the service no longer answers" >&2; cat "$work/err" >&2; exit 1; }
    fi
    kill -TERM "$pid"
    wait "$pid" && status=0 || status=$?
    pid=
    if [[ $status -ne 0 ]] || [[ "$(tail -n 1 "$log")" != *"][INFO] SERVICE_STOP_COMPLETE" ]]; then
      echo "round $round: status $status, last log line: $(tail -n 1 "$log")" >&2
      cat "$work/err" >&2
      exit 1
    fi
    exit $((stop ? 10 : 11))
  ) && status=0 || status=$?
  case $status in
    10) stops=$((stops + 1)) ;;
    11) kept=$((kept + 1)) ;;
    *) exit 1 ;;
  esac
  bash "$root/scripts/test-env.sh" stop "$envdir" >/dev/null 2>&1 || true
  envdir=
done
echo "display loss: $rounds rounds; $kept served on and stopped in order, $stops stopped in order right after"
