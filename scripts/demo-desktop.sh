#!/usr/bin/env bash
# The desktop program against the real service, on the test environment
# (PulseAudio null sink, private system bus with the logind mock, Xvfb with a
# window manager) and a temporary HOME whose beta dataset the service runs on:
#   1. vurn-desktop --runtime-role prints its role object;
#   2. vurn-desktop with VURN_SERVICE_DATA_DIR opens "VURN Desktop" (a
#      screenshot with import -window root), and so does the service on
#      "vurn service open" and, started without --background, at each of
#      10 starts;
#   3. the real shell driven by page scripts (the page driver, linked beside
#      the programs as the beta application's vurn-desktop): the page gets
#      {"resync_required": true}, and {"window_visible": false} once it is
#      minimised; agent_control {"action": "test"} twice gives two agent
#      jobs with two event identifiers, which the service delivers as
#      captions (shown, not spoken: vurn_null.monitor stays silent);
#      manage_mcp registers the console
#      program with Claude Code and Codex (their own programs from
#      tests/agents) and Cursor, and installs Claude Code's hooks;
#   4. the service stopped: {"connection_lost": true} about once a second and
#      the commands fail; started again: {"resync_required": true}.
# Prints one PASS or FAIL line per check; the exit code is the number of
# failures. Everything is ended by its pid.
#
#   bash scripts/demo-desktop.sh
#
# BUILD=0 uses build/test as it is.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/recording.sh"
build="$root/build/test"
if [[ ${BUILD:-1} == 1 ]]; then
  BUILD_TARGETS="vurn-service vurn vurn-desktop vurn_desktop_page_driver" \
    bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address >/dev/null || exit 1
fi
if [[ ! -x "$root/tests/agents/node_modules/.bin/claude" ]]; then
  npm ci --prefix "$root/tests/agents" --no-audit --no-fund --loglevel=error || exit 1
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

work=$(mktemp -d)
chmod 700 "$work"
envdir="$work/env"
export HOME="$work/home"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME/.local/bin" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$work/resources"
chmod 700 "$XDG_RUNTIME_DIR"
D="$XDG_DATA_HOME/VURN Beta Data"
R="$work/resources"
log="$D/logs/vurn-service.log"
# The beta application: the three programs side by side, with the modules
# they open on first use. Its vurn-desktop is the page driver, so that the
# demo can act as the page.
app="$work/app"
mkdir -p "$app"
for program in vurn-service vurn vurn-service.runtime.json vurn.runtime.json libvurn-popups.so libvurn-vision.so; do
  ln "$build/apps/$program" "$app/$program" 2>/dev/null || cp "$build/apps/$program" "$app/$program"
done
ln "$build/tests/vurn_desktop_page_driver" "$app/vurn-desktop" 2>/dev/null ||
  cp "$build/tests/vurn_desktop_page_driver" "$app/vurn-desktop"
# Cursor is present once its program is in a search folder.
printf '#!/bin/sh\nexit 0\n' >"$HOME/.local/bin/cursor"
chmod 755 "$HOME/.local/bin/cursor"

pid=
gui=
rec=
cleanup() {
  if [[ -n ${DRV_PID:-} ]]; then kill "$DRV_PID" 2>/dev/null && wait "$DRV_PID" 2>/dev/null || true; fi
  if [[ -n $gui ]]; then kill "$gui" 2>/dev/null && wait "$gui" 2>/dev/null || true; fi
  if [[ -n $rec ]]; then kill -INT "$rec" 2>/dev/null && wait "$rec" 2>/dev/null || true; fi
  if [[ -n $pid ]]; then kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; fi
  bash "$root/scripts/test-env.sh" stop "$envdir" || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check NAME EXPECTED ACTUAL
  if [[ "$2" == "$3" ]]; then
    echo "PASS: $1"
  else
    echo "FAIL: $1"
    printf '  expected: %s\n  actual:   %s\n' "$2" "$3"
    failures=$((failures + 1))
  fi
}

source "$root/scripts/demo-env.sh"
bash "$root/scripts/test-env.sh" start "$envdir" pulse bus x wm || exit 1
set -a
# shellcheck disable=SC1091
. "$envdir/env"
set +a

# start_service PROGRAM GUI [foreground]: the service of the beta dataset,
# ready; in the background (it opens no window itself) unless "foreground".
start_service() {
  local before mode=(--background)
  [[ ${3:-} == foreground ]] && mode=()
  before=$(ready_count)
  "$1" --data-dir "$D" --resources "$R" --gui-app "$2" "${mode[@]}" >>"$work/service.out" 2>&1 &
  pid=$!
  await_ready "$before"
}
window_of() {  # window_of NAME TENTHS: the id of the first window so named
  local id
  for ((i = 0; i < $2; i++)); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -1)
    if [[ -n $id ]]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}

# 1. The role probe.
role=$("$build/apps/vurn-desktop" --runtime-role)
check "--runtime-role prints the role object" \
  '{"build_id":"v0.1.0-beta.4","contract":1,"desktop":true,"frontend_embedded":true,"identifier":"com.telvaro.vurn.release.client","installation_contract":0,"package_version":"0.1.0-beta.4","product":"VURN","role":"client","standalone":true}' \
  "$role"

# 2. The release program's window.
start_service "$build/apps/vurn-service" "$build/apps/vurn-desktop"
VURN_SERVICE_DATA_DIR="$D" "$build/apps/vurn-desktop" >"$work/desktop.out" 2>&1 &
gui=$!
win=$(window_of "VURN Desktop" 300) || win=
check "the window \"VURN Desktop\" appears" yes "$([[ -n $win ]] && echo yes || echo no)"
sleep 3
import -window root "$work/screen.png" 2>/dev/null
colours=$(identify -format '%k' "$work/screen.png" 2>/dev/null || echo 0)
check "the screenshot shows the page (more than 16 colours)" yes "$( ((colours > 16)) && echo yes || echo no)"
cp "$work/screen.png" "${SCREENSHOT:-/tmp/vurn-desktop-demo.png}" 2>/dev/null && \
  echo "  screenshot: ${SCREENSHOT:-/tmp/vurn-desktop-demo.png}"
kill "$gui"
wait "$gui" 2>/dev/null
gui=
for _ in $(seq 50); do [[ -z $(xdotool search --name '^VURN Desktop$' 2>/dev/null) ]] && break; sleep 0.1; done
# The service opens the window itself (vurn service open).
"$build/apps/vurn" --data-dir "$D" service open >"$work/open.out" 2>&1
win=$(window_of "VURN Desktop" 300) || win=
check "vurn service open starts the window" yes "$([[ -n $win ]] && echo yes || echo no)"
opened=$(xdotool getwindowpid "$win" 2>/dev/null)
if [[ -n $opened ]]; then kill "$opened" 2>/dev/null; fi
for _ in $(seq 50); do [[ -z $(xdotool search --name '^VURN Desktop$' 2>/dev/null) ]] && break; sleep 0.1; done
stop_service
# Started without --background, the service opens the window itself, at
# every start (it waits until the session observer knows the session).
opened_at_start=0
for _ in $(seq 10); do
  start_service "$build/apps/vurn-service" "$build/apps/vurn-desktop" foreground
  if win=$(window_of "VURN Desktop" 300); then
    opened_at_start=$((opened_at_start + 1))
    opened=$(xdotool getwindowpid "$win" 2>/dev/null)
    if [[ -n $opened ]]; then kill "$opened" 2>/dev/null; fi
    for _ in $(seq 100); do [[ -z $(xdotool search --name '^VURN Desktop$' 2>/dev/null) ]] && break; sleep 0.1; done
  fi
  stop_service
done
check "the service opens the window at start in 10 of 10 starts" 10 "$opened_at_start"
check "no GUI_LAUNCH_FAILED in the service log" 0 "$(grep -c GUI_LAUNCH_FAILED "$log")"
# The system voice speaks (espeak-ng).
source "$root/scripts/config-toml.sh"
set_config_toml "$D/config.toml" settings.speech provider '"system"'

# 3. The page driver as the beta application's desktop program.
start_service "$app/vurn-service" "$app/vurn-desktop"
coproc DRV { VURN_SERVICE_DATA_DIR="$D" PATH="$root/tests/agents/node_modules/.bin:$PATH" "$app/vurn-desktop" 2>"$work/driver.err"; }
drv_in=${DRV[1]}
drv_out=${DRV[0]}
echo 0 >"$work/next-id"
# ask JSON: sends one request and prints the answer's JSON line (the id
# counter lives in a file: ask runs in command substitutions).
ask() {
  local line id
  id=$(($(cat "$work/next-id") + 1))
  echo "$id" >"$work/next-id"
  printf '%s\n' "$(python3 -c 'import json,sys; d=json.loads(sys.argv[1]); d["id"]=int(sys.argv[2]); print(json.dumps(d))' "$1" "$id")" >&"$drv_in"
  while IFS= read -r -t 60 line <&"$drv_out"; do
    if [[ $line == *"\"id\":$id"[,}]* ]]; then printf '%s\n' "$line"; return 0; fi
  done
  echo '{"error":"no answer"}'
}
field() { python3 -c 'import json,sys; v=json.loads(sys.argv[1]); [v := (v.get(k) if isinstance(v, dict) else None) for k in sys.argv[2:]]; print(v if isinstance(v, str) else json.dumps(v))' "$@"; }
# events_until PATTERN SECONDS: collects the page's events until one matches; prints them all.
events_until() {
  local all="" got deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    got=$(field "$(ask '{"events":true}')" ok)
    all+="$got"
    if [[ $got == *"$1"* ]]; then printf '%s' "$all"; return 0; fi
    sleep 0.3
  done
  printf '%s' "$all"
  return 1
}
IFS= read -r -t 90 first <&"$drv_out" || first=
check "the page loads in the real shell" '"ready"' "$first"
events_until '"resync_required": true' 20 >/dev/null
check "the page gets {\"resync_required\": true}" 0 "$?"

# Minimised, the window no longer shows what is spoken, and the page hears
# of it.
win=$(window_of "VURN Desktop" 100) || win=
xdotool windowminimize "$win" 2>/dev/null
events_until '"window_visible": false' 10 >/dev/null
check "minimising the window gives the page {\"window_visible\": false}" 0 "$?"
parecord --device=vurn_null.monitor "$work/heard.wav" &
rec=$!
await_recording "$work/heard.wav"
for _ in $(seq 50); do [[ -n $(pactl list short source-outputs 2>/dev/null) ]] && break; sleep 0.1; done
one=$(ask '{"invoke":"agent_control","args":{"change":{"action":"test"}}}')
two=$(ask '{"invoke":"agent_control","args":{"change":{"action":"test"}}}')
check "agent_control test is accepted" "yes yes" "$([[ $one == *'"ok"'* ]] && echo yes || echo no) $([[ $two == *'"ok"'* ]] && echo yes || echo no)"
printf '  %s\n  %s\n' "$one" "$two"
# The agent jobs: "kind status event_id" per line (read-only).
agent_jobs() {
  python3 - "$D/vurn.sqlite" <<'PY'
import sqlite3, sys
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
for kind, status, event in db.execute(
        "SELECT json_extract(a.data,'$.kind'), j.status, json_extract(a.data,'$.event_id') FROM agent_activity a "
        "JOIN jobs j ON j.id=a.job_id ORDER BY a.occurred_at, a.rowid"):
    print(f"{kind} {status} {event}")
PY
}
agent_modes() {
  python3 - "$D/vurn.sqlite" <<'PY'
import sqlite3, sys
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
for (mode,) in db.execute(
        "SELECT json_extract(j.data,'$.delivery_mode') FROM agent_activity a JOIN jobs j ON j.id=a.job_id "
        "ORDER BY a.occurred_at, a.rowid"):
    print(mode)
PY
}
deadline=$((SECONDS + 40))
while ((SECONDS < deadline)) && [[ $(agent_jobs 2>/dev/null | grep -c ' completed ') -lt 2 ]]; do sleep 0.3; done
sleep 0.5
agent_jobs | sed 's/^/  job: /'
check "two test signals with two event identifiers" 2 "$(agent_jobs | awk '{print $3}' | sort -u | wc -l)"
kill -INT "$rec"
wait "$rec" 2>/dev/null
rec=
rms=$(sox "$work/heard.wav" -n stat 2>&1 | awk -F: '/RMS +amplitude/ { gsub(/ /, "", $2); print $2 }')
# The service delivers the system's own test signal as a caption only
# (delivery mode "subtitle_only"): it is shown, and nothing is spoken.
printf '  recorded RMS amplitude %s on vurn_null.monitor (a caption test is not spoken)\n' "${rms:-none}"
check "the test signals are delivered as captions" "subtitle_only subtitle_only" "$(agent_modes | tr '\n' ' ' | sed 's/ $//')"
caption=
for _ in $(seq 50); do
  for id in $(xdotool search --class VurnWinCaptionHudV1 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && caption=$id
  done
  [[ -n $caption ]] && break
  sleep 0.1
done
check "the caption window shows it" yes "$([[ -n $caption ]] && echo yes || echo no)"
focus=$(field "$(ask '{"invoke":"agent_control","args":{"change":{"action":"focus","id":"nobody"}}}')" error)
printf '  focus: %s\n' "$focus"
check "an unknown name is refused naming it" 'Command `Get_snapshot` not found' \
  "$(field "$(ask '{"invoke":"Get_snapshot","args":{}}')" error)"
check "a command of the pages reaches the service (get_snapshot)" yes \
  "$(a=$(ask '{"invoke":"get_snapshot","args":{}}'); [[ $a == *'"ok":'* && $a == *settings_revision* ]] && echo yes || echo no)"

for agent in claude codex cursor; do
  answer=$(ask "{\"invoke\":\"manage_mcp\",\"args\":{\"change\":{\"client\":\"$agent\",\"install\":true}}}")
  check "manage_mcp registers $agent" installed "$(field "$answer" ok "$agent")"
  [[ $answer == *'"ok"'* ]] || printf '  %s\n' "$answer"
done
answer=$(ask '{"invoke":"manage_mcp","args":{"hook":{"client":"claude","install":true}}}')
check "manage_mcp installs the Claude Code hooks" installed "$(field "$answer" ok hooks claude status)"
check "~/.claude.json holds the server under vurn" \
  "{\"args\": [\"--data-dir\", \"$D\", \"mcp\"], \"command\": \"$app/vurn\", \"env\": {}, \"type\": \"stdio\"}" \
  "$(python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["mcpServers"]["vurn"], sort_keys=True))' "$HOME/.claude.json" 2>/dev/null)"
check "Codex's config.toml holds its table" yes "$(grep -q '^\[mcp_servers.vurn\]' "$HOME/.codex/config.toml" && echo yes || echo no)"
check "~/.cursor/mcp.json holds its entry" "$app/vurn" \
  "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["mcpServers"]["vurn"]["command"])' "$HOME/.cursor/mcp.json" 2>/dev/null)"
answer=$(ask '{"invoke":"manage_mcp","args":{"change":{"client":"claude","install":false}}}')
check "manage_mcp removes claude again" available "$(field "$answer" ok claude)"

# 4. The service stopped and started again.
ask '{"events":true}' >/dev/null
stop_service
lost=$(events_until '"connection_lost": true' 10)
check "with the service stopped the page gets {\"connection_lost\": true}" yes "$([[ $lost == *connection_lost* ]] && echo yes || echo no)"
sleep 3
got=$(ask '{"events":true}')
count=$(grep -o connection_lost <<<"$got" | wc -l)
check "about once a second (2 to 5 in 3 s)" yes "$( ((count >= 2 && count <= 5)) && echo yes || echo no)"
check "a command fails with the connection text" "Service is stopped or unavailable; no automatic start was attempted" \
  "$(field "$(ask '{"invoke":"agent_control","args":{"change":{"action":"test"}}}')" error)"
check "set_dock_preference answers without the service (or is not built yet)" yes \
  "$(a=$(ask '{"invoke":"set_dock_preference","args":{"show_in_dock":true}}'); [[ $a == *'"ok":null'* || $a == *'not available'* ]] && echo yes || echo no)"
start_service "$app/vurn-service" "$app/vurn-desktop"
events_until '"resync_required": true' 20 >/dev/null
check "after the restart the page gets {\"resync_required\": true} again" 0 "$?"

exec {drv_in}>&-
wait "$DRV_PID" 2>/dev/null
DRV_PID=
stop_service
echo "$failures failure(s)"
exit "$failures"
