#!/usr/bin/env bash
# What holds speech back, on the test environment and a real vurn-service
# with the system voice: a session lock stops a long text and the unlock
# (with a mouse move) lets it finish; quiet hours around now keep a new job
# queued; kill -9 during a long text leaves the job "interrupted" after the
# restart. Each check prints PASS or FAIL with the job's view; the exit code
# is the number of failures.
#
#   bash scripts/demo-hold.sh
#
# SERVICE=path/to/vurn-service skips the build (default: build/test's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/speak-service.sh"

failures=0
check() {  # check NAME JOB TENTHS PATTERN...
  local name=$1 job=$2
  shift 2
  if await_view "$job" "$@"; then
    printf 'PASS %s\n  %s\n' "$name" "$view"
  else
    printf 'FAIL %s\n  %s\n' "$name" "$view"
    failures=$((failures + 1))
  fi
}
lock_hint() {
  gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1/session/c1 \
    -m org.freedesktop.login1.Session.SetLockedHint "$1" >/dev/null
}
long_text="The nightly build finished on the main branch. All four hundred tests passed. \
The release notes were written. The package was signed and uploaded. \
The staging servers took the new version without errors. Nothing else needs your attention tonight."

start_service
stop_service
set_config settings.speech provider '"system"'
start_service

echo "== a lock stops the long text, the unlock lets it finish"
job=$(speak "$long_text")
check "playing" "$job" 300 '"status":"playing"'
lock_hint true
check "locked: back in the queue" "$job" 100 '"wait_reason":"电脑已锁屏或休眠"'
lock_hint false
DISPLAY=$DISPLAY xdotool mousemove 30 30
check "unlocked: completed" "$job" 900 '"status":"completed"' '"delivery_mode":"audio"'

echo "== quiet hours around now keep a new job queued"
stop_service
set_config settings quiet_schedule_enabled true
set_config settings quiet_start "\"$(date -d '-1 minute' +%H:%M)\""
set_config settings quiet_end "\"$(date -d '+3 minutes' +%H:%M)\""
start_service
quiet=$(speak "Quiet please")
check "quiet hours" "$quiet" 100 '"status":"queued"' '"wait_reason":"勿扰时段，消息继续积累"'

echo "== kill -9 during a long text, then a restart"
stop_service
set_config settings quiet_schedule_enabled false
start_service
job=$(speak "$long_text")
check "playing" "$job" 300 '"status":"playing"'
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=
start_service
check "interrupted after the restart" "$job" 100 '"status":"interrupted"' \
  '上次语音片段已中断，已完成片段保留；请继续未完成片段'

stop_service
echo "$failures failed"
exit "$failures"
