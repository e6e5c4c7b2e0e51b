#!/usr/bin/env bash
# The desktop window's pages against the real service, under Xvfb with a
# window manager, PulseAudio's null sink, the private system bus and the test
# Dovecot: the desktop shell (the page driver of the tests) walks a
# newcomer's first steps through the pages' own controls (the system voice
# and its sample heard on vurn_null.monitor, Claude Code's hook registered
# on a temporary HOME, a mail account added and its connection test passed,
# a reminder created and its time shown, the history password set, used and
# the history cleared), keeps a screenshot of every page in Chinese and in
# English with sample data and again with the service stopped (Home also at
# the first run, and at its foot with its folded sections open), and checks
# that each is drawn, shows no raw record ('{"' in its visible text), asks
# for no text the page language lacks, and shows no text of the other
# language and no raw state code (tests/tools/page_language_check.js), the
# user's own texts aside. A failed mail connection test is shown in both
# languages. Markup in a source name and in a message shows as text. Everything is ended by its pid. Each check prints
# PASS or FAIL; the exit code is 1 on any FAIL. The screenshots stay in the
# directory printed at the end, with notes.txt telling what each page shows.
#
#   bash scripts/demo-desktop-pages.sh
#
# SERVICE=… DRIVER=… skip the build (default: the test build's programs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/recording.sh"
if [[ -z ${SERVICE:-} || -z ${DRIVER:-} ]]; then
  BUILD_TARGETS="vurn-service vurn vurn-desktop vurn_desktop_page_driver" \
    bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address >/dev/null
  SERVICE="$root/build/test/apps/vurn-service"
  DRIVER="$root/build/test/tests/vurn_desktop_page_driver"
fi
export SERVICE ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export ENV_PARTS="pulse bus x wm"
source "$root/scripts/speak-service.sh"
# The test Dovecot, whose sessions run as "nobody" and must reach its folder.
chmod 0711 "$work"
imapdir="$work/imap-env"
trap 'bash "$root/scripts/test-env.sh" stop "$imapdir" || true; cleanup' EXIT
bash "$root/scripts/test-env.sh" start "$imapdir" imap
# Only the mail server's entries: its XDG_RUNTIME_DIR stays out.
for name in IMAP_HOST IMAP_PORT IMAP_USER IMAP_PASSWORD IMAP_CA_FILE; do
  export "$name=$(. "$imapdir/env"; printf '%s' "${!name}")"
done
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
for program in vurn-service vurn vurn-service.runtime.json vurn.runtime.json libvurn-popups.so libvurn-vision.so; do
  cp "$build/apps/$program" "$app/$program"
done
cp "$DRIVER" "$app/vurn-desktop"
DRIVER="$app/vurn-desktop"
# Cursor is present once its program is in a search folder.
printf '#!/bin/sh\nexit 0\n' >"$home/.local/bin/cursor"
chmod 755 "$home/.local/bin/cursor"
chmod 700 "$work/run"
SSL_CERT_FILE="$IMAP_CA_FILE" VURN_LOCAL_API_TOKEN="$T" VURN_API_PORT="$port" "$app/vurn-service" --data-dir "$D" --resources "$R" \
  --gui-app "$app/vurn-desktop" >>"$work/service.out" 2>&1 &
pid=$!
for _ in $(seq 300); do
  if [[ -f $log ]] && grep -q SERVICE_CONTROL_READY "$log"; then break; fi
  sleep 0.1
done
parecord --device=vurn_null.monitor --file-format=wav "$work/heard.wav" &
rec=$!
await_recording "$work/heard.wav"

set +e
PYTHONPATH="$root/scripts" python3 - "$DRIVER" "$D" "$home" "$shots" "$pid" "$app/vurn" "$root/tests/tools/page_language_check.js" <<'PY'
import json, os, signal, subprocess, sys, time
from page_driver_client import PageDriver

driver, data_dir, home, shots, service_pid, cli, checker = sys.argv[1:8]
checker = open(checker, encoding="utf-8").read()
# The user's own texts on the pages, shown as they were written.
content = ["给植物浇水", "构建已完成", "Alice", "INBOX", "Build server zh", "Build server en"] + [os.environ[n] for n in ("IMAP_HOST", "IMAP_USER") if os.environ.get(n)]
env = {k: v for k, v in os.environ.items()}
env.update({"HOME": home, "VURN_SERVICE_DATA_DIR": data_dir, "LANG": "C.UTF-8",
            "PATH": home + "/.local/bin:/usr/bin:/bin"})
errors = open(os.path.join(shots, "desktop.stderr"), "w")
proc = subprocess.Popen([driver], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors, env=env, text=True)
notes = open(os.path.join(shots, "notes.txt"), "w")
driven = PageDriver(proc)
check, ask = driven.check, driven.ask


def script(body):
    return ask({"script": body})


def invoke(name, args=None):
    return ask({"invoke": name, "args": args or {}})


def until(expression, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        got = script("return window.Vurn.settled() && Boolean(%s);" % expression)
        if got.get("ok") is True:
            return True
        time.sleep(0.2)
    return False


def open_page(page):
    script("window.Vurn.open(%s); return true;" % json.dumps(page))
    return until("document.querySelector('#page h1') && !document.querySelector('#page .loading')")


def fill(control, value):
    until("document.getElementById(%s)" % json.dumps(control))
    script("const e = document.getElementById(%s); e.value = %s; e.dispatchEvent(new Event('input', {bubbles: true}));"
           " return true;" % (json.dumps(control), json.dumps(value)))


def click(control):
    until("document.getElementById(%s)" % json.dumps(control))
    script("document.getElementById(%s).click(); return true;" % json.dumps(control))


def text(selector):
    got = script("const e = document.querySelector(%s); return e ? e.innerText : '';" % json.dumps(selector))
    return got.get("ok") or ""


def console(*words):
    ran = subprocess.run([cli, "--data-dir", data_dir] + list(words), capture_output=True, text=True, env=env)
    return ran.stdout + ran.stderr


def console_until(needle, *words, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if needle in console(*words):
            return True
        time.sleep(0.3)
    return False


def shoot(name, lang, stopped, window="root"):
    shot = os.path.join(shots, name + ".png")
    # Two frames drawn after the last change, so that the picture is the page as it now is.
    script("await Promise.race([new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))),"
           " new Promise((done) => setTimeout(done, 2000))]); return true;")
    subprocess.run(["import", "-window", window, shot], env=env, check=False)
    colours = subprocess.run(["convert", shot, "-format", "%k", "info:"], capture_output=True, text=True).stdout.strip()
    visible = text("body")
    missing = script("return [...window.Vurn.missing].join(' | ');").get("ok")
    title = text("#page h1")
    check("%s drawn (%s colours), no raw record, all in %s" % (shot, colours or "no", lang),
          colours.isdigit() and int(colours) > 1 and '{"' not in visible and not missing and bool(title),
          json.dumps([visible[:300], missing], ensure_ascii=False))
    faults = script("const LANGUAGE = %s, CONTENT = %s;\n%s" % (json.dumps(lang), json.dumps(content, ensure_ascii=False),
                                                                checker)).get("ok")
    check("%s: only %s, no state codes" % (name, lang), faults == [], json.dumps(faults, ensure_ascii=False)[:600])
    lines = [line for line in text("main").split("\n") if line.strip()]
    notes.write("%s%s: %s\n" % (name, " (service stopped)" if stopped else "", " / ".join(lines[:14])[:600]))


ready = proc.stdout.readline().strip()
check("the window opened with the pages", ready == '"ready"', ready)
if ready != '"ready"':
    proc.wait(timeout=15)
    print(open(os.path.join(shots, "desktop.stderr")).read()[-2000:])
    sys.exit(1)

# A newcomer's first steps, in Chinese.
snapshot = invoke("get_snapshot").get("ok") or {}
invoke("update_settings", {"patch": {"output_language": "zh"}, "expected_revision": snapshot.get("settings_revision")})
open_page("home")
check("Home: the first-run steps offer the voice, a mail account and a coding agent",
      until("document.getElementById('step-voice') && document.getElementById('step-mail')"
            " && document.getElementById('step-agent')"), text("#first-run")[:300])
# Home at the first run, in both languages.
for lang in ["en", "zh"]:
    snapshot = invoke("get_snapshot").get("ok") or {}
    invoke("update_settings", {"patch": {"output_language": lang}, "expected_revision": snapshot.get("settings_revision")})
    until("document.documentElement.lang.startsWith(%s) && document.getElementById('step-agent')" % json.dumps(lang))
    time.sleep(0.4)
    shoot("first-run-%s-home" % lang, lang, False)
click("step-voice-sample")
check("Home: the system voice chosen by the first-run step",
      console_until('"provider": "system"', "settings", "get"))
time.sleep(5)
click("step-agent-claude")
report = invoke("manage_mcp").get("ok") or {}
hook = ((report.get("hooks") or {}).get("claude") or {})
check("Home: Claude Code's hook registered from the first-run step (%s)" % hook.get("status"),
      hook.get("status") == "installed" and os.path.exists(hook.get("path", "")), json.dumps(hook)[:300])

# Mail account on the test Dovecot: the connection test, then the save.
open_page("mail-accounts")
fill("mail-name", "Alice")
fill("mail-host", os.environ.get("IMAP_HOST", "localhost"))
fill("mail-port", os.environ.get("IMAP_PORT", "993"))
fill("mail-username", os.environ.get("IMAP_USER", "alice"))
fill("mail-password", os.environ.get("IMAP_PASSWORD", ""))
click("mail-test")
passed = until("document.getElementById('mail-outcome').textContent.includes('连接测试通过')", 40)
check("Mail accounts: the connection test passed (%s)" % text("#mail-outcome"), passed)
click("mail-save")
check("Mail accounts: the account saved as a mail source", console_until('"kind": "mail"', "sources", "list", seconds=40),
      text("#mail-outcome"))

# A reminder with its time.
open_page("reminders")
fill("reminder-text", "给植物浇水")
script("const e = document.getElementById('reminder-at'); e.value = window.Vurn.localInput(Date.now() + 7200000);"
       " e.dispatchEvent(new Event('input', {bubbles: true})); return true;")
click("reminder-create")
check("Reminders: created through the form", console_until("给植物浇水", "reminders", "list"))
until("[...document.querySelectorAll('#reminder-list .reminder-time')].some((e) => e.textContent !== '')")
check("Reminders: the list shows its time (%s)" % text("#reminder-list .reminder-time"),
      ":" in text("#reminder-list .reminder-time"))

# Sample data for the screenshots, markup in a name and a message.
markup = "<img src=x onerror=\"window.__pwned=1\">Mail"
content.append(markup)
invoke("create_source", {"name": markup, "kind": "webhook"})
message = "<img src=x onerror=\"window.__pwned=2\">Subject"
content.append(message)
invoke("submit_speech", {"text": message})
invoke("submit_speech", {"text": "构建已完成"})
time.sleep(3)
open_page("sources")
shown = until("[...document.querySelectorAll('#source-list .source-name')].some((c) => c.textContent === %s)"
              % json.dumps(markup))
injected = script("return document.querySelectorAll('#page img').length + (window.__pwned ? 100 : 0);").get("ok")
check("Sources: markup in a source name shows as text and runs nothing", shown and injected == 0)
open_page("home")
shown = until("[...document.querySelectorAll('#messages .subject')].some((c) => c.textContent.includes(%s))"
              % json.dumps(message))
injected = script("return document.querySelectorAll('#page img').length + (window.__pwned ? 100 : 0);").get("ok")
check("Home: markup in a message shows as text and runs nothing", shown and injected == 0)

pages = ["home", "sources", "mail-accounts", "mail-review", "speech", "ai", "reminders", "automation", "agents",
         "presence", "privacy", "system"]
for lang in ["zh", "en"]:
    snapshot = invoke("get_snapshot").get("ok") or {}
    invoke("update_settings", {"patch": {"output_language": lang}, "expected_revision": snapshot.get("settings_revision")})
    until("document.documentElement.lang.startsWith(%s)" % json.dumps(lang))
    for page in pages:
        open_page(page)
        time.sleep(0.4)
        shoot("%s-%s" % (lang, page), lang, False)
    # The foot of Home, and its folded sections opened.
    open_page("home")
    script("for (const d of document.querySelectorAll('#page details')) d.open = true;"
           " document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight; return true;")
    time.sleep(0.4)
    shoot("%s-home-end" % lang, lang, False)
    # A mail connection test refused by the server, then passed: each
    # outcome in the page language.
    open_page("mail-accounts")
    click("mail-new")
    for control, value in [("mail-name", "Alice"), ("mail-host", os.environ.get("IMAP_HOST", "localhost")),
                           ("mail-port", os.environ.get("IMAP_PORT", "993")),
                           ("mail-username", os.environ.get("IMAP_USER", "alice"))]:
        fill(control, value)
    for password, mark, outcome in [("not the password", "✗", "refused"), (os.environ.get("IMAP_PASSWORD", ""), "✓", "passed")]:
        fill("mail-password", password)
        click("mail-test")
        shown = until("document.getElementById('mail-outcome').textContent.includes(%s)" % json.dumps(mark), 40)
        check("Mail accounts (%s): the %s test is reported (%s)" % (lang, outcome, text("#mail-outcome")), shown)
        shoot("%s-mail-test-%s" % (lang, outcome), lang, False)
    # A webhook added in the page: its token once, with the address to post
    # to and an example request that, run as it stands, is accepted.
    open_page("sources")
    fill("new-source-name", "Build server " + lang)
    click("source-create")
    until("document.querySelector('#new-source-token pre')")
    script("document.getElementById('new-source-token').scrollIntoView(); return true;")
    time.sleep(0.4)
    shoot("%s-sources-token" % lang, lang, False)
    example = text("#new-source-token pre")
    posted = subprocess.run(["sh", "-c", example + " -s -o /dev/null -w '%{http_code}'"], capture_output=True, text=True,
                            env=env).stdout
    check("Sources (%s): the new webhook's example request shows its address and token (%s)" % (lang, example[:60]),
          "/v1/events" in example and "Authorization: Bearer " in example)
    check("Sources (%s): the example request, run as shown, reaches the local API (HTTP %s)" % (lang, posted),
          posted in ("202", "400", "401"))

# The window at its smallest size with the text at 200 %: every page still
# fits its width (nothing runs off to the side).
found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)], capture_output=True,
                       text=True, env=env).stdout.split()
check("the window found on the display", bool(found))
if found:
    window = found[-1]
    subprocess.run(["xdotool", "windowsize", window, "1000", "680"], env=env, check=False)
    time.sleep(1)
    script("document.documentElement.style.fontSize = '200%'; return true;")
    size = script("return [window.innerWidth, window.innerHeight];").get("ok")
    for lang in ["en", "zh"]:
        snapshot = invoke("get_snapshot").get("ok") or {}
        invoke("update_settings", {"patch": {"output_language": lang},
                                   "expected_revision": snapshot.get("settings_revision")})
        until("document.documentElement.lang.startsWith(%s)" % json.dumps(lang))
        for page in pages:
            open_page(page)
            time.sleep(0.4)
            shoot("large-%s-%s" % (lang, page), lang, False, window)
            # The overflow and, measured at the same moment, what reaches
            # past the page's right edge: the innermost elements, the texts
            # that run out of their element, and the elements whose content
            # is wider than they are.
            got = script("const m = document.querySelector('main'); const edge = m.getBoundingClientRect().right;"
                         " const wide = [document.body.scrollWidth - window.innerWidth, m.scrollWidth - m.clientWidth];"
                         " const name = (e) => e.tagName + (e.id ? '#' + e.id : '') + (e.className ? '.' + e.className : '');"
                         " const out = [...m.querySelectorAll('*')].filter((e) =>"
                         " e.getBoundingClientRect().right > edge + 1 && ![...e.children].some((c) =>"
                         " c.getBoundingClientRect().right > edge + 1)).slice(0, 5).map((e) =>"
                         " name(e) + ' ' + Math.round(e.getBoundingClientRect().width) + ' ' + (e.textContent || '').slice(0, 60));"
                         " const walker = document.createTreeWalker(m, NodeFilter.SHOW_TEXT);"
                         " for (let n = walker.nextNode(); n; n = walker.nextNode()) { const r = document.createRange();"
                         " r.selectNodeContents(n); const b = r.getBoundingClientRect();"
                         " if (b.right > edge + 1) out.push('text in ' + name(n.parentElement) + ' ' + Math.round(b.right - edge)"
                         " + ' ' + n.textContent.slice(0, 60)); }"
                         " for (const e of m.querySelectorAll('*')) if (e.scrollWidth > e.clientWidth + 1"
                         " && !['INPUT', 'TEXTAREA'].includes(e.tagName)) out.push('wider ' + name(e) + ' '"
                         " + (e.scrollWidth - e.clientWidth));"
                         " return [wide, out.slice(0, 12)];").get("ok")
            wide = got[0] if isinstance(got, list) else None
            fits = isinstance(wide, list) and max(wide) <= 1
            check("large-%s-%s: fits %s at 200 %% text (overflow %s)" % (lang, page, size, wide), fits,
                  json.dumps(got[1] if isinstance(got, list) else got, ensure_ascii=False))
    script("document.documentElement.style.fontSize = ''; return true;")
    subprocess.run(["xdotool", "windowsize", window, "1100", "760"], env=env, check=False)

# The history password: set, locked, unlocked with it, then the history cleared.
open_page("privacy")
fill("history-new-password", "a long password")
fill("history-new-again", "a long password")
click("history-password-save")
check("History: the password set", console_until('"enabled": true', "history", "status"))
click("history-lock")
until("document.getElementById('history-unlock')")
open_page("home")
check("Home: the locked history hides the messages", until("document.querySelector('.notice') !== null"))
# The settings pages ask to unlock in place of showing default settings.
for lang in ["zh", "en"]:
    script("window.Vurn.setLanguage(%s); return true;" % json.dumps(lang))
    for page in ["home", "speech", "ai", "presence", "system"]:
        open_page(page)
        shown = until("document.querySelector('#page .locked-settings')", 10)
        time.sleep(0.3)
        shoot("locked-%s-%s" % (lang, page), lang, False)
        check("History locked (%s): %s asks to unlock in place of its settings" % (lang, page), shown)
script("window.Vurn.setLanguage('zh'); return true;")
open_page("privacy")
fill("history-password", "a long password")
click("history-unlock")
check("History: unlocked with the password", until("document.getElementById('history-clear') !== null"),
      text("#page")[:300])
click("clear-confirm")
click("history-clear")
time.sleep(2)
listed = json.dumps(invoke("get_messages", {"query": {}}), ensure_ascii=False)
check("History: cleared (the spoken messages are gone)", "构建已完成" not in listed, listed[:300])

# The service stopped: every page says so in its language.
os.kill(int(service_pid), signal.SIGTERM)
for _ in range(100):
    try:
        os.kill(int(service_pid), 0)
        time.sleep(0.1)
    except OSError:
        break
for lang in ["en", "zh"]:
    script("window.Vurn.setLanguage(%s); return true;" % json.dumps(lang))
    for page in pages:
        open_page(page)
        until("!document.getElementById('service-state').hidden", 10)
        time.sleep(0.3)
        shoot("stopped-%s-%s" % (lang, page), lang, True)
    banner = text("#service-state")
    check("Service stopped (%s): the banner says so in the page language, and how to start it (%s)" % (lang, banner),
          (("not running" in banner) if lang == "en" else ("没有运行" in banner)) and "service start" in banner)

# The banner's command, run as shown in a shell whose search path lacks the
# console program, starts the service again; the window reconnects.
shown = text("#start-command")
started = subprocess.run(["sh", "-c", shown], capture_output=True, text=True, env=env, timeout=120)
check("Service stopped: the banner's command, run as shown (%s), starts the service (exit %d)" % (shown, started.returncode),
      started.returncode == 0, (started.stdout + started.stderr)[:300])
check("Service started again: the window reconnects", until("document.getElementById('service-state').hidden", 60))
stopped = subprocess.run([cli, "--data-dir", data_dir, "service", "stop"], capture_output=True, text=True, env=env, timeout=60)
check("Service started again: stopped with the console program", stopped.returncode == 0, (stopped.stdout + stopped.stderr)[:300])

proc.stdin.close()
proc.wait(timeout=15)
sys.exit(1 if driven.failures else 0)
PY
status=$?
set -e
failures=$((failures + status))

kill -INT "$rec" 2>/dev/null && wait "$rec" 2>/dev/null || true
rec=
rms=$(sox "$work/heard.wav" -n stat 2>&1 | awk '/^RMS +amplitude:/ {print $3}')
if [[ -n $rms ]] && awk -v r="$rms" 'BEGIN { exit !(r > 0) }'; then
  echo "PASS Home: the sample of the system voice was heard on vurn_null.monitor (RMS $rms)"
else
  echo "FAIL Home: the sample of the system voice was not heard on vurn_null.monitor (RMS ${rms:-none})"
  failures=$((failures + 1))
fi
kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
pid=
echo "screenshots: $shots"
cat "$shots/notes.txt"
exit $((failures > 0))
