#!/usr/bin/env bash
# The desktop window's pages against the real service, under Xvfb with a
# window manager, PulseAudio's null sink and the private system bus: the
# desktop shell (the page driver of the tests) opens every page and keeps one
# screenshot of each, and makes one real change where the service side
# exists: mute and a typed speech heard on vurn_null.monitor (State), the
# system voice saved with the snapshot's revision and the new revision shown
# (Speech), Cursor's MCP registration on a temporary HOME (Coding agents),
# and a source whose name holds markup shown as text (Sources). Everything
# is ended by its pid. Each check prints PASS or FAIL; the exit code is 1 on
# any FAIL. The screenshots stay in the directory printed at the end.
#
#   bash scripts/demo-desktop-pages.sh
#
# SERVICE=… DRIVER=… skip the build (default: the test build's programs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z ${SERVICE:-} || -z ${DRIVER:-} ]]; then
  BUILD_TARGETS="vurn-service vurn vurn-desktop vurn_desktop_page_driver" \
    bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address >/dev/null
  SERVICE="$root/build/test/apps/vurn-service"
  DRIVER="$root/build/test/tests/vurn_desktop_page_driver"
fi
export SERVICE ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export ENV_PARTS="pulse bus x wm"
source "$root/scripts/speak-service.sh"
shots=$(mktemp -d)
failures=0

# The beta application: the programs side by side on a temporary HOME, its
# vurn-desktop the page driver, the service on the beta dataset (the speech
# provider left as it comes: the Speech page chooses the system voice).
home="$work/home"
export HOME="$home" XDG_DATA_HOME="$home/.local/share"
D="$XDG_DATA_HOME/VURN Beta Data"
log="$D/logs/vurn-service.log"
app="$work/app"
mkdir -p "$app" "$XDG_DATA_HOME" "$home/.local/bin"
build=$(dirname "$(dirname "$SERVICE")")
for program in vurn-service vurn vurn-service.runtime.json vurn.runtime.json; do
  cp "$build/apps/$program" "$app/$program"
done
cp "$DRIVER" "$app/vurn-desktop"
DRIVER="$app/vurn-desktop"
# Cursor is present once its program is in a search folder.
printf '#!/bin/sh\nexit 0\n' >"$home/.local/bin/cursor"
chmod 755 "$home/.local/bin/cursor"
chmod 700 "$work/run"
VURN_LOCAL_API_TOKEN="$T" VURN_API_PORT="$port" "$app/vurn-service" --data-dir "$D" --resources "$R" \
  --gui-app "$app/vurn-desktop" >>"$work/service.out" 2>&1 &
pid=$!
for _ in $(seq 300); do
  if [[ -f $log ]] && grep -q SERVICE_CONTROL_READY "$log"; then break; fi
  sleep 0.1
done
parecord --device=vurn_null.monitor --file-format=wav "$work/heard.wav" &
rec=$!

set +e
python3 - "$DRIVER" "$D" "$home" "$shots" <<'PY'
import json, os, subprocess, sys, time

driver, data_dir, home, shots = sys.argv[1:5]
env = {k: v for k, v in os.environ.items()}
env.update({"HOME": home, "VURN_SERVICE_DATA_DIR": data_dir, "LANG": "C.UTF-8",
            "PATH": home + "/.local/bin:/usr/bin:/bin"})
errors = open(os.path.join(shots, "desktop.stderr"), "w")
proc = subprocess.Popen([driver], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors, env=env, text=True)
failures = 0
next_id = 0


def check(name, ok, detail=""):
    global failures
    print(("PASS " if ok else "FAIL ") + name + ("" if ok or not detail else ": " + detail), flush=True)
    failures += 0 if ok else 1


def ask(request):
    global next_id
    next_id += 1
    request["id"] = next_id
    proc.stdin.write(json.dumps(request) + "\n")
    proc.stdin.flush()
    while True:
        line = proc.stdout.readline()
        if not line:
            return {"error": "driver ended"}
        answer = json.loads(line)
        if isinstance(answer, dict) and answer.get("id") == next_id:
            return answer


def script(body):
    return ask({"script": body})


def invoke(name, args=None):
    return ask({"invoke": name, "args": args or {}})


def wait_for(body, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        got = script(body)
        if got.get("ok"):
            return got["ok"]
        time.sleep(0.2)
    return None


def snapshot():
    return invoke("get_snapshot").get("ok") or {}


ready = proc.stdout.readline().strip()
check("the window opened with the pages", ready == '"ready"', ready)
if ready != '"ready"':
    proc.wait(timeout=15)
    print(open(os.path.join(shots, "desktop.stderr")).read()[-2000:])
    sys.exit(1)

# The pages follow the snapshot's language: Chinese for the screenshots.
invoke("get_snapshot")
chinese = invoke("update_settings", {"patch": {"output_language": "zh"}})
check("the language set to Chinese", "ok" in chinese, json.dumps(chinese, ensure_ascii=False))

pages = [("state", "状态"), ("sources", "来源"), ("speech", "语音"), ("ai", "AI 服务"),
         ("mail-accounts", "邮件账户"), ("mail-review", "邮件回顾"), ("reminders", "提醒"),
         ("automation", "自动化"), ("agents", "编程助手")]
for page, title in pages:
    script("window.Vurn.open(%s); return true;" % json.dumps(page))
    shown = wait_for("const h = document.querySelector('#page h1'); "
                     "return !!h && h.textContent === %s && !document.querySelector('#page .muted') "
                     "&& h.textContent;" % json.dumps(title))
    time.sleep(0.3)
    shot = os.path.join(shots, page + ".png")
    subprocess.run(["import", "-window", "root", shot], env=env, check=False)
    colours = subprocess.run(["convert", shot, "-format", "%k", "info:"], capture_output=True, text=True).stdout.strip()
    check("page %s drawn with its title %s (%s colours in %s)" % (page, shown, colours or "no", shot),
          bool(shown) and colours.isdigit() and int(colours) > 1)

# State: mute through the page's button, then back.
script("window.Vurn.open('state'); return true;")
wait_for("return !!document.getElementById('mute');")
before = bool((snapshot().get("playback") or {}).get("muted"))
script("document.getElementById('mute').click(); return true;")
deadline = time.time() + 10
after = before
while time.time() < deadline and after == before:
    time.sleep(0.3)
    after = bool((snapshot().get("playback") or {}).get("muted"))
check("State: the mute button changed the service's mute (%s -> %s)" % (before, after), after != before)
if after:
    invoke("set_muted", {"muted": False})

# Speech: the system voice chosen and saved with the snapshot's revision.
script("window.Vurn.open('speech'); return true;")
old = wait_for("const r = document.getElementById('speech-revision'); return r && r.textContent;")
script("document.getElementById('speech-provider').value = 'system'; "
       "document.getElementById('speech-save').click(); return true;")
new = wait_for("const r = document.getElementById('speech-revision'); "
               "return r && r.textContent !== %s && r.textContent;" % json.dumps(old))
provider = ((snapshot().get("settings") or {}).get("speech") or {}).get("provider")
check("Speech: the system voice saved, revision %s -> %s, provider %s" % (old, new, provider),
      bool(new) and provider == "system")
# The page's own failure line shows the command's text unchanged.
stale = script("try { await window.Vurn.call('update_settings', {patch: {speech: {provider: 'system'}}, "
               "expected_revision: %d}); return 'saved'; } catch (text) { return text; }" % int(old or 0)).get("ok")
check("Speech: a stale revision answers the service's text (%s)" % stale,
      stale == "configuration_conflict: Settings changed; reload before saving")

# State: a typed speech, spoken by the system voice.
script("window.Vurn.open('state'); return true;")
wait_for("return !!document.getElementById('speak');")
script("document.getElementById('speech-text').value = 'Pages demonstration'; "
       "document.getElementById('speak').click(); return true;")
time.sleep(6)
listed = json.dumps(invoke("get_messages", {"query": {}}), ensure_ascii=False)
check("State: the typed speech is in the message list", "Pages demonstration" in listed, listed[:300])

# Sources: a name holding markup is shown as its characters.
markup = "<img src=x onerror=\"window.__pwned=1\">Mail"
created = invoke("create_source", {"name": markup, "kind": "webhook"})
script("window.Vurn.open('sources'); return true;")
text = wait_for("const cells = [...document.querySelectorAll('#source-list .source-name')]; "
                "const hit = cells.find((c) => c.textContent === %s); return hit ? hit.textContent : null;"
                % json.dumps(markup))
injected = script("return document.querySelectorAll('#page img').length + (window.__pwned ? 100 : 0);").get("ok")
check("Sources: markup in a source name shows as text and runs nothing",
      "ok" in created and text == markup and injected == 0, json.dumps([created, text, injected]))

# State: a message whose text holds markup is listed as its characters.
message = "<img src=x onerror=\"window.__pwned=2\">Subject"
invoke("submit_speech", {"text": message})
script("window.Vurn.open('state'); return true;")
cell = wait_for("const cells = [...document.querySelectorAll('#messages .subject')]; "
                "const hit = cells.find((c) => c.textContent.includes(%s)); return hit ? hit.textContent : null;"
                % json.dumps(message))
injected = script("return document.querySelectorAll('#page img').length + (window.__pwned ? 100 : 0);").get("ok")
check("State: markup in a message shows as text and runs nothing (%s)" % cell,
      cell is not None and message in cell and injected == 0, json.dumps([cell, injected]))

# Coding agents: Cursor's MCP server registered on the temporary HOME.
script("window.Vurn.open('agents'); return true;")
wait_for("return !!document.getElementById('mcp-install-cursor');")
script("document.getElementById('mcp-install-cursor').click(); return true;")
state = wait_for("const s = document.getElementById('mcp-state-cursor'); "
                 "return s && s.textContent === 'installed' && s.textContent;")
if state is None:
    print(json.dumps(invoke("manage_mcp", {}))[:600])
registered = os.path.exists(os.path.join(home, ".cursor", "mcp.json"))
check("Coding agents: Cursor's MCP server registered (%s) in the temporary HOME" % state,
      state == "installed" and registered)

proc.stdin.close()
proc.wait(timeout=15)
sys.exit(1 if failures else 0)
PY
status=$?
set -e
failures=$((failures + status))

kill -INT "$rec" 2>/dev/null && wait "$rec" 2>/dev/null || true
rec=
rms=$(sox "$work/heard.wav" -n stat 2>&1 | awk '/^RMS +amplitude:/ {print $3}')
if [[ -n $rms ]] && awk -v r="$rms" 'BEGIN { exit !(r > 0) }'; then
  echo "PASS State: the typed speech was heard on vurn_null.monitor (RMS $rms)"
else
  echo "FAIL State: the typed speech was not heard on vurn_null.monitor (RMS ${rms:-none})"
  failures=$((failures + 1))
fi
kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
pid=
echo "screenshots: $shots"
exit $((failures > 0))
