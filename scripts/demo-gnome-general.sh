#!/usr/bin/env bash
# Screenshots of the General page on GNOME's Wayland session (the test
# environment's headless mutter with its Xwayland, on a private session bus),
# in Chinese and in English, at its top and at its foot (the shortcuts card).
# The window runs with the session's variables (XDG_SESSION_TYPE=wayland), so
# its pages are those of the GNOME session; it is drawn through Xwayland
# (GDK_BACKEND=x11) because only an X window can be captured here. Each check
# prints PASS or FAIL; the exit code is 1 on any FAIL. The screenshots stay in
# the directory printed at the end.
#
#   bash scripts/demo-gnome-general.sh
#
# SERVICE=… DRIVER=… skip the build (default: the test build's programs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z ${SERVICE:-} || -z ${DRIVER:-} ]]; then
  BUILD_TARGETS="vurn-service vurn vurn_desktop_page_driver" \
    bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address >/dev/null
  SERVICE="$root/build/test/apps/vurn-service"
  DRIVER="$root/build/test/tests/vurn_desktop_page_driver"
fi
work=$(mktemp -d)
envdir="$work/env"
shots=$(mktemp -d)
service=""
cleanup() {
  [[ -n $service ]] && kill "$service" 2>/dev/null && wait "$service" 2>/dev/null || true
  bash "$root/scripts/test-env.sh" stop "$envdir" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
bash "$root/scripts/test-env.sh" start "$envdir" session-bus bus wayland >/dev/null
set -a; . "$envdir/env"; set +a
export WAYLAND_DISPLAY="$envdir/$WAYLAND_DISPLAY"
export HOME="$work/home" XDG_DATA_HOME="$work/home/share" XDG_RUNTIME_DIR="$work/run" \
  VURN_SERVICE_DATA_DIR="$work/data" ASAN_OPTIONS=detect_leaks=0 LANG=C.UTF-8
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/resources"
chmod 700 "$XDG_RUNTIME_DIR"
"$SERVICE" --data-dir "$work/data" --resources "$work/resources" --background >"$work/service.out" 2>&1 &
service=$!
for _ in $(seq 300); do
  grep -q SERVICE_CONTROL_READY "$work/data/logs/vurn-service.log" 2>/dev/null && break
  sleep 0.1
done

set +e
GDK_BACKEND=x11 PYTHONPATH="$root/scripts" python3 - "$DRIVER" "$shots" <<'PY'
import json, subprocess, sys, time
from page_driver_client import PageDriver

driver, shots = sys.argv[1:3]
proc = subprocess.Popen([driver], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        stderr=open(shots + "/desktop.stderr", "w"), text=True)
driven = PageDriver(proc)
check, ask = driven.check, driven.ask


def script(body):
    return ask({"script": body}).get("ok")


def until(expression, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if script("return window.Vurn.settled() && Boolean(%s);" % expression) is True:
            return True
        time.sleep(0.2)
    return False


def window_id():
    for _ in range(100):
        found = subprocess.run(["xdotool", "search", "--name", "^VURN Desktop$"], capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.2)
    return "root"


check("the window opened with the pages", proc.stdout.readline().strip() == '"ready"')
window = window_id()
for lang in ("zh", "en"):
    snapshot = ask({"invoke": "get_snapshot", "args": {}}).get("ok") or {}
    ask({"invoke": "update_settings", "args": {"patch": {"output_language": lang},
                                              "expected_revision": snapshot.get("settings_revision")}})
    script("window.Vurn.open('system'); return true;")
    check("General (%s) shows the commands to bind on this session" % lang,
          until("document.documentElement.lang.startsWith('%s') && document.getElementById('shortcut-commands')" % lang))
    for name, target in (("top", "nav"), ("shortcuts", "#shortcut-commands")):
        script("document.querySelector(%s).closest('.card, nav').scrollIntoView({block: 'start'}); return true;" % json.dumps(target))
        time.sleep(0.5)
        shot = "%s/gnome-%s-general-%s.png" % (shots, lang, name)
        subprocess.run(["import", "-window", window, shot], check=False)
        colours = subprocess.run(["convert", shot, "-format", "%k", "info:"], capture_output=True, text=True).stdout.strip()
        check("%s drawn (%s colours)" % (shot, colours or "no"), colours.isdigit() and int(colours) > 1)
proc.stdin.close()
try:
    proc.wait(timeout=15)
except subprocess.TimeoutExpired:
    proc.terminate()
    proc.wait(timeout=15)
sys.exit(1 if driven.failures else 0)
PY
result=$?
set -e
echo "screenshots: $shots"
exit "$result"
