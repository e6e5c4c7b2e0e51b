#!/usr/bin/env bash
# The caption window and the verification-code alert on the test
# environment's X display: vurn-service on a fresh data directory with
# caption_mode "only", texts posted to the local HTTP API, the windows found
# and clicked with xdotool, measured with xwininfo and a screenshot, the
# clipboard read with xclip; the code alert comes from vurn_popup_probe.
# Prints one PASS or FAIL line per check; the exit code is the number of
# failures.
#
#   bash scripts/demo-captions.sh
#
# SERVICE=path/to/vurn-service and PROBE=path/to/vurn_popup_probe skip the
# build (default: build/test's).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z ${PROBE:-} ]]; then
  if [[ -z ${SERVICE:-} ]]; then
    bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address >/dev/null
    SERVICE="$root/build/test/apps/vurn-service"
  fi
  cmake --build "$root/build/test" --target vurn_popup_probe >/dev/null
  PROBE="$root/build/test/tests/vurn_popup_probe"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
set -e
source "$root/scripts/speak-service.sh"
set +e

failures=0
check() {  # check NAME COMMAND...: PASS when the command succeeds
  local name=$1
  shift
  if "$@"; then echo "PASS: $name"; else echo "FAIL: $name"; failures=$((failures + 1)); return 1; fi
}

start_service
stop_service
set_config settings caption_mode '"only"'
start_service

# Geometry of a window: sets X Y W H.
geometry() {
  local info
  info=$(xwininfo -id "$1" 2>/dev/null) || return 1
  X=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
  Y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
  W=$(awk '/Width:/ {print $2}' <<<"$info")
  H=$(awk '/Height:/ {print $2}' <<<"$info")
}
mapped() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
# visible CLASS TENTHS: prints the id of the mapped window of that class.
visible() {
  local id
  for ((i = 0; i < $2; i++)); do
    for id in $(xdotool search --class "$1" 2>/dev/null); do
      if mapped "$id"; then echo "$id"; return 0; fi
    done
    sleep 0.1
  done
  return 1
}
# unmapped ID TENTHS
unmapped() {
  for ((i = 0; i < $2; i++)); do
    mapped "$1" || return 0
    sleep 0.1
  done
  return 1
}
click_at() { xdotool mousemove "$1" "$2" click 1; sleep 0.3; xdotool mousemove 1 1; }
now_ms() { date +%s%3N; }
pixel() { convert "$work/shot.png" -format "%[pixel:p{$1,$2}]" info:; }
database() { echo "$D/vurn.sqlite"; }

# 1. A spoken text shows as a caption at the bottom centre.
xdotool mousemove 1 1
job=$(speak "Build finished")
win=$(visible VurnWinCaptionHudV1 20)
check "a caption window is mapped within 2 s" test -n "$win"
if [[ -n $win ]] && geometry "$win"; then
  echo "caption $W x $H at ($X, $Y)"
  check "the caption is 480 wide at x 400 with its bottom at y 990" test "$W" = 480 -a "$X" = 400 -a $((Y + H)) = 990
  sleep 0.8
  import -window root "$work/shot.png"
  top_pixel=$(pixel 640 $((Y + 4)))
  colours=$(convert "$work/shot.png" -crop "${W}x${H}+${X}+${Y}" +repage -unique-colors -format '%w' info:)
  echo "pixel (640, $((Y + 4))) = $top_pixel, $colours colours"
  check "the caption's background is (33, 32, 40)" test "$top_pixel" = "srgb(33,32,40)"
  check "the caption holds more than two colours" test "${colours:-0}" -gt 2
fi
check "the job plays as a subtitle" await_view "$job" 50 '"status":"playing"' '"delivery_mode":"subtitle_only"'
await_view "$job" 200 '"status":"completed"'
completed=$?
finished_at=$(now_ms)
check "the job completes" test $completed = 0
if [[ -n $win ]]; then
  unmapped "$win" 120
  gone=$?
  after=$(($(now_ms) - finished_at))
  echo "unmapped ${after} ms after the job completed"
  check "the window unmaps about 5 s after the caption finished" test $gone = 0 -a $after -ge 3500 -a $after -le 7500
fi
# The shown caption counts once in the week's usage, read back through the console.
shown=$("${VURN:-$root/build/test/apps/vurn}" --data-dir "$D" call workspace.get 2>/dev/null | python3 -c '
import json, sys
print(json.load(sys.stdin)["usage_7d"]["subtitle_only_deliveries"])' 2>/dev/null)
echo "caption deliveries in the week's usage: ${shown:-none}"
check "the shown caption counts once in the week's usage" test "${shown:-0}" = 1

# 2. "稍后提醒我" then "取消" brings the normal buttons back; "跳过" skips.
job=$(speak "Second build finished")
win=$(visible VurnWinCaptionHudV1 20)
if [[ -n $win ]] && geometry "$win"; then
  row=$((Y + H - 40 + 13))
  click_at $((X + 16 + 20)) "$row"  # later
  click_at $((X + W - 156 + 20)) "$row"  # cancel
  sleep 0.3
  check "取消 keeps the caption and reports nothing" bash -c "xwininfo -id $win | grep -q IsViewable"
  check "the job still plays after 取消" await_view "$job" 5 '"status":"playing"'
  click_at $((X + W - 160 + 20)) "$row"  # skip, back in its place
  check "跳过 skips the job" await_view "$job" 50 '"status":"skipped"'
  check "跳过 unmaps the window" unmapped "$win" 20
else
  check "a second caption is mapped" false
fi

# 3. "稍后提醒我", "10 分钟后", "确定": a reminder about 10 minutes later.
job=$(speak "Third build finished")
win=$(visible VurnWinCaptionHudV1 20)
if [[ -n $win ]] && geometry "$win"; then
  row=$((Y + H - 40 + 13))
  click_at $((X + 16 + 20)) "$row"  # later
  # One step down the picker (entry 1): the wheel over the closed drop-down.
  xdotool mousemove $((X + 16 + 50)) "$row" click 5
  sleep 0.3
  chosen=$(now_ms)
  click_at $((X + W - 68)) "$row"  # confirm
  check "确定 closes the caption" unmapped "$win" 20
  sleep 1
  due=$(python3 - "$(database)" "$chosen" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
row = db.execute("SELECT ready_at FROM jobs WHERE json_extract(data,'$.kind')='reminder' "
                 "AND status='queued' ORDER BY created_at DESC LIMIT 1").fetchone()
print(row[0] - int(sys.argv[2]) if row else "none")
PY
)
  echo "reminder due ${due} ms after the choice"
  check "a queued reminder is due about 600000 ms later" \
    python3 -c "import sys; d=sys.argv[1]; sys.exit(0 if d != 'none' and abs(int(d) - 600000) < 5000 else 1)" "$due"
else
  check "a third caption is mapped" false
fi

# 4. Locking the session hides the caption; the job waits.
await_view "$job" 200 '"status":"completed"' >/dev/null
sleep 6
job=$(speak "Fourth build finished")
win=$(visible VurnWinCaptionHudV1 20)
if [[ -n $win ]]; then
  locked_at=$(now_ms)
  gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1/session/c1 \
    -m org.freedesktop.login1.Session.SetLockedHint true >/dev/null
  unmapped "$win" 10
  gone=$?
  echo "unmapped $(($(now_ms) - locked_at)) ms after the lock"
  check "a lock unmaps the caption within 500 ms" test $gone = 0
  # The caption's end puts the job back with "字幕展示被中断，等待恢复"; the
  # next delivery pass, a few milliseconds later, gives the queued job the
  # lock's own reason "电脑已锁屏或休眠". Either shows that it waits.
  waits_again() {
    for ((i = 0; i < 50; i++)); do
      view=$(job_view "$job")
      if [[ $view == *'"status":"queued"'* ]]; then
        [[ $view == *'字幕展示被中断，等待恢复'* ]] && { echo "waits: 字幕展示被中断，等待恢复"; return 0; }
        [[ $view == *'电脑已锁屏或休眠'* ]] && { echo "waits: 电脑已锁屏或休眠"; return 0; }
      fi
      sleep 0.1
    done
    return 1
  }
  check "the job is back in the queue, waiting" waits_again || echo "$view"
  gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1/session/c1 \
    -m org.freedesktop.login1.Session.SetLockedHint false >/dev/null
else
  check "a fourth caption is mapped" false
fi

# 5. The code alert: top right, on the clipboard, gone at expiry.
"$PROBE" alert 246810 10000 12500 >"$work/probe1.out" 2>&1 &
probe=$!
alert=$(visible VurnWinCodeAlertV1 30)
if [[ -n $alert ]] && geometry "$alert"; then
  echo "alert $W x $H at ($X, $Y)"
  check "the alert is 384 x 204 at (880, 16)" test "$W" = 384 -a "$H" = 204 -a "$X" = 880 -a "$Y" = 16
  check "the code is on the clipboard" test "$(xclip -o -selection clipboard 2>/dev/null)" = 246810
  sleep 10.8
  check "the alert is gone after its 10 s" unmapped "$alert" 5
  check "the clipboard is empty after expiry" test -z "$(xclip -o -selection clipboard 2>/dev/null)"
else
  check "the alert window is mapped" false
fi
wait "$probe" 2>/dev/null

"$PROBE" alert 135791 10000 12500 >"$work/probe2.out" 2>&1 &
probe=$!
alert=$(visible VurnWinCodeAlertV1 30)
sleep 0.5
echo other | xclip -selection clipboard -loops 1
sleep 10.8
check "text copied meanwhile stays on the clipboard" test "$(xclip -o -selection clipboard 2>/dev/null)" = other
wait "$probe" 2>/dev/null

# 6. SIGTERM while a caption shows: hidden, and the service ends at once.
sleep 6
job=$(speak "Last build finished")
win=$(visible VurnWinCaptionHudV1 20)
check "a last caption is mapped" test -n "$win"
sent=$(now_ms)
kill -TERM "$pid"
wait "$pid"
took=$(($(now_ms) - sent))
pid=
echo "the service ended ${took} ms after SIGTERM"
check "the service ends without the 2 s wait" test "$took" -lt 2000
last=$(tail -n 1 "$log")
check "SERVICE_STOP_COMPLETE is the log's last line" grep -q SERVICE_STOP_COMPLETE <<<"$last"

echo "$failures failed"
exit "$failures"
