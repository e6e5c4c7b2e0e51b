#!/usr/bin/env bash
# The status icon, its menu and the global shortcuts of vurn-service on the
# test environment: a private session bus with a status notifier watcher
# (the panel's side), Xvfb for the key grabs. The item is read with gdbus,
# its menu clicked with dbusmenu's Event, keys pressed with xdotool, and a
# combination taken by another client with vurn_grab_key. Prints one PASS
# or FAIL line per check; the exit code is the number of failures.
#
#   bash scripts/demo-tray.sh
#
# SERVICE=path/to/vurn-service VURN=path/to/vurn CALL=path/to/vurn_control_call
# GRAB=path/to/vurn_grab_key skip the build (default: build/test's).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z ${SERVICE:-} || -z ${VURN:-} || -z ${GRAB:-} || -z ${CALL:-} ]]; then
  BUILD_TARGETS="vurn-service vurn vurn_grab_key vurn_control_call" \
    bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address >/dev/null
  SERVICE="$root/build/test/apps/vurn-service"
  VURN="$root/build/test/apps/vurn"
  GRAB="$root/build/test/tests/vurn_grab_key"
  CALL="$root/build/test/tests/vurn_control_call"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export ENV_PARTS="pulse bus x session-bus tray-host"
set -e
source "$root/scripts/speak-service.sh"
source "$root/scripts/demo-check.sh"
set +e
grabber=
watcher=
finish() {
  if [[ -n $grabber ]]; then kill "$grabber" 2>/dev/null; wait "$grabber" 2>/dev/null; fi
  if [[ -n $watcher ]]; then kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null; fi
  cleanup
}
trap finish EXIT

vurn() { "$VURN" --data-dir "$D" "$@" 2>&1 || true; }
now_ms() { date +%s%3N; }
snapshot() { "$CALL" "$D" get_snapshot '{}' - 2>&1 | sed -n 's/^ok //p'; }
json() {  # json EXPRESSION < TEXT : the Python expression over the parsed value `v`
  python3 -c "import json,sys; v=json.loads(sys.stdin.read()); r=($1); print(' '.join(map(str, r)) if isinstance(r, tuple) else r)" 2>&1
}
item="org.kde.StatusNotifierItem-"
# The watcher keeps the items of earlier runs: the running service's is the one
# named by its pid.
item_name() { gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher \
  -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null |
  grep -o "${item}$pid-1" | head -1; }
prop() { gdbus call --session -d "$name" -o /StatusNotifierItem -m org.freedesktop.DBus.Properties.Get \
  org.kde.StatusNotifierItem "$1" 2>&1; }
tooltip() { prop ToolTip | sed -n "s/^(<('', @a(iiay) \[\], '\(.*\)', '')>,)$/\1/p"; }
layout() { gdbus call --session -d "$name" -o /MenuBar -m com.canonical.dbusmenu.GetLayout -- 0 -1 '[]' 2>&1; }
# The menu as lines "ID<TAB>LABEL<TAB>enabled|disabled", separators as "ID<TAB>-".
menu_lines() {
  layout | python3 -c '
import re, sys
text = sys.stdin.read()
for m in re.finditer(r"\((\d+), \{([^{}]*)\}", text):
    ident, props = m.group(1), m.group(2)
    if ident == "0":
        continue
    if "separator" in props:
        print(ident + "\t-")
        continue
    label = re.search(r"'"'"'label'"'"': <'"'"'([^'"'"']*)'"'"'>", props)
    state = "disabled" if "'"'"'enabled'"'"': <false>" in props else "enabled"
    print(ident + "\t" + (label.group(1) if label else "?") + "\t" + state)
'
}
id_of() { menu_lines | awk -F'\t' -v l="$1" '$2 == l {print $1; exit}'; }
# click LABEL: the item that reads LABEL now; a missing one is reported.
click() {
  local id
  id=$(id_of "$1")
  if [[ -z $id ]]; then
    echo "no menu item reads $1" >&2
    return 1
  fi
  gdbus call --session -d "$name" -o /MenuBar -m com.canonical.dbusmenu.Event "$id" clicked '<0>' 0 >/dev/null 2>&1
}
# until TENTHS COMMAND...: polls until the command succeeds.
until_ok() {
  local tenths=$1
  shift
  for ((i = 0; i < tenths; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
tooltip_is() { [[ $(tooltip) == "$1" ]]; }
muted() { vurn settings get | json 'v["settings"]["muted"]'; }
muted_is() { [[ $(muted) == "$1" ]]; }
capability() { vurn service status | json "v[\"capabilities\"][\"$1\"][\"state\"]"; }
revision() { vurn settings get | json 'v["revision"]'; }
patch() {  # patch JSON: a settings patch under the current revision
  echo "{\"patch\":$1}" | vurn settings update --params-stdin --request-key "p$RANDOM$RANDOM" \
    --expected-revision "$(revision)"
}

# The long text of step 5 is spoken by the system voice.
start_service
stop_service
set_config settings.speech provider '"system"'
start_service
patch '{"output_language":"zh"}' >/dev/null

# 1. The item is registered and shows the service's state.
until_ok 100 test -n "$(item_name)"
name=$(item_name)
check "the watcher lists the service's item" "${item}$pid-1" "$name"
check "its Id" "(<'vurn-service'>,)" "$(prop Id)"
# A development run is an isolated test instance: its tooltip carries the
# count only, the status line is the menu's first item.
status_line() { menu_lines | head -1 | cut -f2; }
status_is() { [[ $(status_line) == "$1" ]]; }
until_ok 50 tooltip_is "VURN QA · 0"
check "the tooltip title" "VURN QA · 0" "$(tooltip)"
until_ok 50 status_is "状态：在场"
check "the status line" "状态：在场" "$(status_line)"
check "service status: tray and shortcuts" "ready ready" "$(capability tray) $(capability shortcuts)"

# 2. The menu.
expected=$(printf '%s\n' "状态：在场	disabled" "-" "打开 VURN（隔离测试）	enabled" "检查消息并播报	enabled" "暂停播报	disabled" \
  "跳过当前播报	disabled" "-" "静音	enabled" "临时静音	enabled" "30 分钟	enabled" "1 小时	enabled" \
  "直到今天结束	enabled" "-" "退出应用	enabled")
check "GetLayout in order" "$expected" "$(menu_lines | cut -f2-)"

# 3. Mute from the menu, unmute with the shortcut, a held combination once.
click "静音"
until_ok 10 status_is "状态：已静音"
check "Event clicked on 静音 mutes" "True" "$(muted)"
check "the status line within 1 s" "状态：已静音" "$(status_line)"
until_ok 10 test -n "$(id_of 取消静音并恢复播报)"
check "the item reads 取消静音并恢复播报" "yes" "$([[ -n $(id_of 取消静音并恢复播报) ]] && echo yes)"
xdotool key ctrl+alt+shift+m
until_ok 20 muted_is False
check "ctrl+alt+shift+m unmutes" "False" "$(muted)"
xdotool keydown ctrl+alt+shift+m
sleep 0.8
xdotool key --delay 50 m m m
xdotool keyup m shift alt ctrl
until_ok 20 muted_is True
sleep 0.5
check "a held combination toggles once" "True" "$(muted)"
xdotool key ctrl+alt+shift+m
until_ok 20 muted_is False

# 4. Mute for one hour.
before=$(now_ms)
click "1 小时"
until_ok 20 test "$(vurn settings get | json 'v["settings"]["muted_until"] is not None')" = True
check "1 小时 sets muted_until about now + 3600000" "True" \
  "$(vurn settings get | json "abs(v['settings']['muted_until'] - $before - 3600000) < 5000")"
# While the temporary mute lasts the item reads 取消静音并恢复播报; it ends
# the temporary mute instead of muting.
click "取消静音并恢复播报"
until_ok 20 test "$(vurn settings get | json 'v["settings"]["muted_until"] is None')" = True
check "取消静音并恢复播报 ends the temporary mute" "False None" \
  "$(vurn settings get | json 'v["settings"]["muted"], v["settings"]["muted_until"]')"

# 5. While a long text plays: the violet image, pause and skip enabled; the
#    skip shortcut.
long="$(printf 'This is a long announcement that keeps the speaker busy for a while. %.0s' {1..8})"
job=$(speak "$long")
await_view "$job" 300 '"status":"playing"'
until_ok 30 bash -c "gdbus call --session -d $name -o /StatusNotifierItem -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem IconPixmap | grep -q '0xd4, 0x9b, 0xf9'"
check "the IconPixmap holds (212, 155, 249) pixels" "yes" \
  "$(prop IconPixmap | grep -q '0xd4, 0x9b, 0xf9' && echo yes)"
controls_enabled() { [[ $(menu_lines) == *$'暂停播报\tenabled'* ]]; }
until_ok 30 controls_enabled
check "暂停播报 and 跳过当前播报 enabled" "enabled enabled" \
  "$(menu_lines | awk -F'\t' '$2 == "暂停播报" || $2 == "跳过当前播报" {printf "%s%s", s, $3; s=" "}')"
xdotool key ctrl+alt+shift+Right
await_view "$job" 50 '"status":"skipped"'
check "ctrl+alt+shift+Right skips the job" "skipped" "$(job_view "$job" | json 'v["status"]')"

# 6. Invalid combinations.
answer=$(patch '{"shortcuts":{"toggle_mute":"Shift+M"}}')
echo "Shift+M: $answer"
# The control answer keeps only the fixed texts; this one is logged.
check "Shift+M is refused" "VURN: action_failed: Action failed; inspect redacted service diagnostics" "$answer"
check "two equal combinations are refused" "yes" \
  "$(patch '{"shortcuts":{"toggle_mute":"Control+Alt+Shift+O"}}' | grep -q 'Global shortcuts must be distinct' && echo yes)"

# 7. A combination held by another client.
"$GRAB" F9 control alt shift >"$work/grab.out" 2>&1 &
grabber=$!
until_ok 50 grep -q held "$work/grab.out"
answer=$(patch '{"shortcuts":{"toggle_mute":"Control+Alt+Shift+F9"}}')
check "a held combination: its conflict code" "yes" \
  "$(grep -q 'shortcut_conflict_toggle_mute' <<<"$answer" && grep -q 'Global shortcut unavailable' <<<"$answer" && echo yes)"
xdotool key ctrl+alt+shift+m
until_ok 20 muted_is True
check "the previous bindings still work" "True" "$(muted)"
xdotool key ctrl+alt+shift+m
until_ok 20 muted_is False

# 8. Quit from the menu.
vurn events watch >"$work/events.out" 2>&1 &
watcher=$!
sleep 1
started=$(now_ms)
click "退出应用"
wait "$pid"
code=$?
ended=$(now_ms)
pid=
check "退出应用 publishes app.quit" "yes" "$(grep -q 'app.quit' "$work/events.out" && echo yes)"
check "the service ends with exit code 0" "0" "$code"
check "about 2 s later" "True" "$(python3 -c "print(1500 <= $ended - $started <= 6000)")"
check "SERVICE_STOP_COMPLETE" "yes" "$(grep -q SERVICE_STOP_COMPLETE "$log" && echo yes)"

# 9. Without a watcher, and without a display.
end_by_pid() { kill -TERM "$(cat "$1")" 2>/dev/null; sleep 0.3; }
end_by_pid "$envdir/tray-host.pid"
start_service
until_ok 50 test "$(capability tray)" = unavailable
check "without tray-host the tray is unavailable" "unavailable" "$(capability tray)"
check "and the service runs on" "yes" "$(kill -0 "$pid" 2>/dev/null && echo yes)"
stop_service
saved_display=$DISPLAY
unset DISPLAY
start_service
until_ok 50 test "$(capability shortcuts)" = unavailable
check "without DISPLAY the shortcuts are unavailable" "unavailable" "$(capability shortcuts)"
check "shortcut_error" "Native shortcut manager unavailable" \
  "$(snapshot | json 'v.get("shortcut_error")')"
check "and the service runs on" "yes" "$(kill -0 "$pid" 2>/dev/null && echo yes)"
stop_service
export DISPLAY=$saved_display

exit "$failures"
