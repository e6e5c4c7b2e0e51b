#!/usr/bin/env bash
# Starting the service from outside, with the real programs on the test
# environment (a private system bus with a mock logind session, Xvfb):
#   1. a development dataset: `vurn service start --resources`, already
#      running, a start while the install lock is held, stop, a start from
#      the launch record, restart; a service without its role file and one
#      that exits at once;
#   2. the beta launcher (`vurn-service --launch-beta` / `--launch-user`) on a
#      fresh HOME, from a folder with vurn-service, resources and a stand-in
#      desktop program: the dataset's service starts and opens the stand-in;
#      a locked session and two datasets are refused;
#   3. the installed launcher without an installed default: its message box
#      (a screenshot is kept);
#   4. a bound development dataset started through its user unit (run
#      directly, since no user manager runs here), changed units refused, and
#      the login start switched by the settings.
# A start through a running user manager and at login cannot be shown here.
# Each check prints PASS or FAIL; the exit code is 1 on any FAIL.
#
#   bash scripts/demo-start.sh [SCREENSHOT-FOLDER]
#
# VURN=… SERVICE=… STAND_IN=… MAKE_PACKAGE=… skip the build (default: the
# test build's programs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
shots=${1:-$root/build/demo-start}
if [[ -z ${VURN:-} || -z ${SERVICE:-} || -z ${STAND_IN:-} || -z ${MAKE_PACKAGE:-} ]]; then
  BUILD_TARGETS="vurn vurn-service vurn_desktop_stand_in vurn_make_package" \
    bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address
  VURN="$root/build/test/apps/vurn"
  SERVICE="$root/build/test/apps/vurn-service"
  STAND_IN="$root/build/test/tests/vurn_desktop_stand_in"
  MAKE_PACKAGE="$root/build/test/tests/vurn_make_package"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
work=$(mktemp -d)
work=$(cd "$work" && pwd -P)
pids=()
source "$root/scripts/demo-check.sh"
source "$root/scripts/free-port.sh"

cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null || true
  done
  bash "$root/scripts/test-env.sh" stop "$work/run" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" INT TERM

json() {  # json EXPRESSION <<< TEXT: the Python expression over the parsed value `v`
  python3 -c "import json,sys
try:
    v=json.loads(sys.stdin.read()); r=($1)
except Exception as e:
    r='unreadable: %s' % e
print(' '.join(map(str, r)) if isinstance(r, tuple) else r)"
}
# The service's pid from a start result.
service_pid() { json 'v["service"]["host"]["pid"]' <<<"$1"; }
remember() { [[ $1 =~ ^[0-9]+$ ]] && pids+=("$1"); true; }
# The names in a process's environment, one line, sorted.
env_names() { tr '\0' '\n' <"/proc/$1/environ" | sed 's/=.*//' | sort | tr '\n' ' '; }
# A role file for $1 saying the service's own identity (as the build writes).
role_file() {
  printf '{"schema":1,"sha256":"%s","identity":%s}' "$(sha256sum "$1" | cut -d' ' -f1)" \
    "$("$SERVICE" --runtime-role)" >"$1.runtime.json"
}
passthrough="HOME USER LOGNAME PATH SHELL TMPDIR LANG LC_ALL LC_CTYPE LC_MESSAGES LC_TIME LC_NUMERIC
  __CF_USER_TEXT_ENCODING SystemRoot WINDIR USERPROFILE APPDATA LOCALAPPDATA COMSPEC TEMP TMP XDG_RUNTIME_DIR
  XDG_DATA_HOME XDG_CONFIG_HOME XDG_SESSION_ID DISPLAY XAUTHORITY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  DBUS_SYSTEM_BUS_ADDRESS PULSE_SERVER SSL_CERT_FILE SSL_CERT_DIR"
# Names of $1 (a list) outside the pass-through list and the extras in $2.
foreign_names() {
  local out=
  for n in $1; do
    [[ " $(echo $passthrough) $2 " == *" $n "* ]] || out+="$n "
  done
  echo "${out:-none}"
}
lock_hint() {
  gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1/session/c1 \
    -m org.freedesktop.login1.Session.SetLockedHint "$1" >/dev/null
}

bash "$root/scripts/test-env.sh" start "$work/run" bus x >/dev/null
set -a
. "$work/run/env"
set +a
export XDG_RUNTIME_DIR="$work/run" HOME="$work/home" NOT_PASSED=1
unset XDG_DATA_HOME XDG_CONFIG_HOME
mkdir -p "$HOME" "$work/resources"
export VURN_API_PORT=$(free_port)

echo "== development dataset"
D="$work/dev"
out=$("$VURN" --data-dir "$D" service start --resources "$work/resources" 2>&1 || true)
P=$(json 'v["pid"]' <<<"$out")
remember "$P"
check "a fresh dataset starts: pid, service, started" "True True True 3" \
  "$(json '"pid" in v, "service" in v, v["started"], len(v)' <<<"$out")"
check "the child leads a session of its own" "$P" "$(ps -o sid= -p "$P" | tr -d ' ')"
check "its environment holds only the pass-through variables (and the VURN_ settings)" "none" \
  "$(foreign_names "$(env_names "$P")" "VURN_API_PORT")"
out=$("$VURN" --data-dir "$D" service start --resources "$work/resources" 2>&1 || true)
check "a second start finds it running" "True True" "$(json 'v["already_running"], "service" in v' <<<"$out")"
check "a start while the install lock is held" \
  "VURN: Installation or removal is in progress; no executor was started" \
  "$(flock "$D/windows-install.lock" "$VURN" --data-dir "$D" service start --resources "$work/resources" 2>&1 || true)"
check "service stop" "stopped" "$("$VURN" --data-dir "$D" service stop 2>&1 | json 'v["state"]')"
out=$("$VURN" --data-dir "$D" service start 2>&1 || true)
P2=$(json 'v["pid"]' <<<"$out")
remember "$P2"
check "a start without --resources uses control/launch.json" "True --data-dir $D --resources $work/resources --background" \
  "$(json 'v["started"]' <<<"$out") $(tr '\0' ' ' <"/proc/$P2/cmdline" | cut -d' ' -f2- | sed 's/ $//')"
out=$("$VURN" --data-dir "$D" service restart 2>&1 || true)
P3=$(json 'v["pid"]' <<<"$out")
remember "$P3"
# Gone, or a zombie that nobody reaps in a container without an init.
gone() { [[ ! -e /proc/$1 ]] || [[ $(ps -o stat= -p "$1" 2>/dev/null) == Z* ]]; }
check "service restart stops and starts it" "True new gone" \
  "$(json 'v["started"]' <<<"$out") $([[ $P3 != "$P2" ]] && echo new) $(gone "$P2" && echo gone || echo alive)"
"$VURN" --data-dir "$D" service stop >/dev/null 2>&1 || true
mkdir -p "$work/bin1" "$work/bin2"
printf '#!/bin/sh\nexit 0\n' >"$work/bin1/vurn-service"
printf '#!/bin/sh\nexit 3\n' >"$work/bin2/vurn-service"
chmod 700 "$work/bin1/vurn-service" "$work/bin2/vurn-service"
role_file "$work/bin2/vurn-service"
check "a service binary without its role file" \
  "VURN: Runtime role metadata unavailable; build the independent Windows artifacts first" \
  "$("$VURN" --data-dir "$D" service start --resources "$work/resources" --service-binary "$work/bin1/vurn-service" 2>&1 || true)"
check "a child that exits 3 at once" "VURN: Service exited before ready (code 3); inspect its private logs" \
  "$("$VURN" --data-dir "$D" service start --resources "$work/resources" --service-binary "$work/bin2/vurn-service" 2>&1 || true)"

echo "== beta launcher"
B="$work/beta"
mkdir -p "$B/resources"
objcopy --strip-debug "$SERVICE" "$B/vurn-service"
role_file "$B/vurn-service"
cp "$STAND_IN" "$B/vurn-desktop"
printf '{"schema":1,"sha256":"%s","identity":%s}' "$(sha256sum "$B/vurn-desktop" | cut -d' ' -f1)" \
  "$(python3 -c 'import json,sys; d=json.loads(sys.argv[1]); d.update(role="client", desktop=True, identifier="com.telvaro.vurn.release.client", frontend_embedded=True); print(json.dumps(d, separators=(",",":"), sort_keys=True))' "$("$SERVICE" --runtime-role)")" \
  >"$B/vurn-desktop.runtime.json"
set +e
"$B/vurn-service" --launch-beta >"$work/beta.out" 2>&1
code=$?
set -e
legacy="$HOME/.vurn"
BP=$("$VURN" --data-dir "$legacy" service status 2>/dev/null | json 'v["host"]["pid"]')
remember "$BP"
check "--launch-beta on a fresh HOME exits 0 (it uses the legacy dataset .vurn)" "0" "$code$(grep -v '^$' "$work/beta.out" | head -3)"
for _ in $(seq 50); do [[ -s $B/desktop-stand-in.log ]] && break; sleep 0.1; done
log=$(cat "$B/desktop-stand-in.log" 2>/dev/null || true)
check "the stand-in ran in its own folder" "cwd=$B" "$(grep '^cwd=' <<<"$log" | head -1)"
check "with VURN_SERVICE_DATA_DIR set to the dataset" "env=VURN_SERVICE_DATA_DIR=$legacy" \
  "$(grep '^env=VURN_SERVICE_DATA_DIR=' <<<"$log" | head -1)"
names=$(grep '^env=' <<<"$log" | sed 's/^env=//; s/=.*//' | sort -u | tr '\n' ' ')
check "and no variable beyond the pass-through list" "none" "$(foreign_names "$names" "VURN_SERVICE_DATA_DIR")"
set +e
"$B/vurn-service" --launch-user >"$work/user.out" 2>&1
code=$?
set -e
check "--launch-user does the same (the service already runs)" "0 2" "$code $(grep -c '^end$' "$B/desktop-stand-in.log")"
lock_hint true
set +e
env -u DISPLAY "$B/vurn-service" --launch-beta >"$work/locked.out" 2>&1
code=$?
set -e
lock_hint false
check "a locked session" "1 VURN service: User session is locked or inactive" "$code $(tail -1 "$work/locked.out")"
mkdir -p "$HOME/.local/share/VURN Beta Data"
before=$(ls -a "$legacy" "$HOME/.local/share/VURN Beta Data" | md5sum)
set +e
env -u DISPLAY "$B/vurn-service" --launch-beta >"$work/both.out" 2>&1
code=$?
set -e
check "both datasets present: the notice, nothing changed" \
  "1 VURN service: 同时发现 .vurn 和 VURN Beta Data 两份数据。请先确认要保留使用哪一份；两个目录均未改动。 same" \
  "$code $(tail -1 "$work/both.out") $([[ $(ls -a "$legacy" "$HOME/.local/share/VURN Beta Data" | md5sum) == "$before" ]] && echo same)"
rmdir "$HOME/.local/share/VURN Beta Data"
"$VURN" --data-dir "$legacy" service stop >/dev/null 2>&1 || true

echo "== installed launcher"
mkdir -p "$shots"
"$SERVICE" >"$work/launcher.out" 2>&1 &
lp=$!
pids+=("$lp")
shown=
for _ in $(seq 100); do
  if xdotool search --name '^VURN$' >/dev/null 2>&1; then shown=yes; break; fi
  sleep 0.1
done
sleep 0.5
import -window root "$shots/installed-launcher.png" 2>/dev/null || true
check "the box captioned VURN is shown" "yes" "$shown"
if command -v tesseract >/dev/null; then
  check "the screenshot holds the text" "yes" \
    "$(tesseract "$shots/installed-launcher.png" - 2>/dev/null | tr '\n' ' ' | grep -q 'No installed default' && echo yes)"
fi
xdotool search --name '^VURN$' windowfocus --sync key Return 2>/dev/null || xdotool key Return || true
set +e
for _ in $(seq 50); do kill -0 "$lp" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$lp" 2>/dev/null; then kill "$lp"; fi
wait "$lp"
code=$?
set -e
check "OK closes it; exit 1 with the text" \
  "1 VURN service: No installed default; supply --data-dir for development or installation" \
  "$code $(tail -1 "$work/launcher.out")"
echo "   screenshot: $shots/installed-launcher.png"

echo "== bound development dataset"
pkg="$work/package"
BD="$work/bound"
unit=$("$MAKE_PACKAGE" "$pkg" "$BD" "$SERVICE" "$VURN" --unit)
check "systemd-analyze --user verify accepts the unit" "0" \
  "$(systemd-analyze --user verify "$unit" >"$work/verify.out" 2>&1; echo $?)"
check "systemctl --user is-system-running" "offline" "$(systemctl --user is-system-running 2>/dev/null || true)"
cp "$unit" "$work/unit.good"
changed() {  # changed SED-EXPRESSION: the unit changed, a start refused, nothing started
  sed "$1" "$work/unit.good" >"$unit"
  local got
  got=$("$VURN" --data-dir "$BD" service start 2>&1 || true)
  local lock=free
  if ! flock -n "$BD/instance.lock" true 2>/dev/null; then lock=held; fi
  echo "$got $lock"
}
content="VURN: Task executable/arguments/data path changed; not run or modified free"
check "one extra space in the arguments" "$content" "$(changed 's/"--background"/"--background" /')"
check "a second WantedBy" "VURN: Task triggers changed free" "$(changed 's/^WantedBy=graphical-session.target/&\nWantedBy=timers.target/')"
check "WantedBy=multi-user.target" "VURN: Task must have only its user logon trigger free" \
  "$(changed 's/^WantedBy=graphical-session.target/WantedBy=multi-user.target/')"
check "User=root" "VURN: Task principal differs from the interactive user free" "$(changed 's/^Type=exec/&\nUser=root/')"
check "RestartSec=120" "VURN: Task supervision policy changed free" "$(changed 's/^RestartSec=60/RestartSec=120/')"
check "ConditionACPower=true" "VURN: Task acquired an unexpected execution condition free" \
  "$(changed 's/^StartLimitBurst=4/&\nConditionACPower=true/')"
check "Environment=X=1" "$content" "$(changed 's/^Type=exec/&\nEnvironment=X=1/')"
cp "$work/unit.good" "$unit"
mkdir "$unit.d"
check "a drop-in folder" "VURN: Task acquired an unexpected execution condition" \
  "$("$VURN" --data-dir "$BD" service start 2>&1 || true)"
rmdir "$unit.d"
mv "$unit" "$(dirname "$unit")/VURN-Service.service"
check "a unit under another name" "VURN: Bound task is not registered" \
  "$("$VURN" --data-dir "$BD" service start 2>&1 || true)"
mv "$(dirname "$unit")/VURN-Service.service" "$unit"
check "explicit --resources on the bound dataset" "VURN: Installed Windows lifecycle options differ from ownership" \
  "$("$VURN" --data-dir "$BD" service start --resources "$pkg/resources" 2>&1 || true)"
out=$("$VURN" --data-dir "$BD" service start 2>&1 || true)
BP=$(service_pid "$out")
remember "$BP"
check "the verified unit starts it, not supervised" "True False False" \
  "$(json 'v["started"], v["supervised"], "pid" in v' <<<"$out")"
exec_start=$(grep '^ExecStart=' "$unit" | cut -d= -f2-)
cmdline=$(python3 -c 'import sys; words=open(sys.argv[1],"rb").read().split(b"\0")[:-1]; print(" ".join("\"%s\"" % w.decode().replace("\\","\\\\").replace("\"","\\\"") for w in words))' "/proc/$BP/cmdline")
check "its cmdline is the unit's ExecStart" "$exec_start" "$cmdline"
check "its cwd is the unit's WorkingDirectory" "$(grep '^WorkingDirectory=' "$unit" | cut -d= -f2-)" \
  "$(readlink "/proc/$BP/cwd")"
rev=$("$VURN" --data-dir "$BD" settings get | json 'v["revision"]')
echo '{"patch":{"autostart":true}}' | "$VURN" --data-dir "$BD" settings update --params-stdin --request-key a1 \
  --expected-revision "$rev" >/dev/null 2>&1 || true
check "settings autostart true: the unit is enabled" "enabled" \
  "$(systemctl --user is-enabled "$(basename "$unit")" 2>/dev/null || true)"
rev=$("$VURN" --data-dir "$BD" settings get | json 'v["revision"]')
echo '{"patch":{"autostart":false}}' | "$VURN" --data-dir "$BD" settings update --params-stdin --request-key a2 \
  --expected-revision "$rev" >/dev/null 2>&1 || true
check "settings autostart false: disabled" "disabled" \
  "$(systemctl --user is-enabled "$(basename "$unit")" 2>/dev/null || true)"
"$VURN" --data-dir "$BD" service stop >/dev/null 2>&1 || true
out=$("$VURN" --data-dir "$D" service start 2>&1 || true)
remember "$(json 'v["pid"]' <<<"$out")"
rev=$("$VURN" --data-dir "$D" settings get | json 'v["revision"]')
# The reason ("Windows installation is not bound") stays in the service;
# clients get the redacted answer of a failed action.
check "on a development dataset autostart is refused" "VURN: action_failed: Action failed; inspect redacted service diagnostics" \
  "$(echo '{"patch":{"autostart":true}}' | "$VURN" --data-dir "$D" settings update --params-stdin \
      --request-key a3 --expected-revision "$rev" 2>&1 | tail -1 || true)"
check "and nothing is saved" "False" "$("$VURN" --data-dir "$D" settings get | json 'v["settings"]["autostart"]')"
"$VURN" --data-dir "$D" service stop >/dev/null 2>&1 || true

echo
if [[ $failures -eq 0 ]]; then echo "ALL PASS"; else echo "$failures FAILED"; fi
[[ $failures -eq 0 ]]
