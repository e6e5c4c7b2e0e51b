#!/usr/bin/env python3
"""The driver of scripts/bench-soak.sh: runs vurn-service on $D (set up by the
script), offers the mixed load for SOAK_MINUTES, restarts it once and kills it
once, lets the backlog drain for up to DRAIN_MINUTES and prints the figures
beside their goals. Reads the database read-only; listens to the null sink's
monitor for playback. Python's standard library only."""
import glob
import hashlib
import http.client
import json
import os
import random
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import wave
from concurrent.futures import ThreadPoolExecutor

E = os.environ
D, SERVICE, VURN, WORK = E["D"], E["SERVICE"], E["VURN"], E["work"]
PORT, TOKEN = int(E["port"]), E["T"]
LOAD_S = float(E["SOAK_MINUTES"]) * 60
DRAIN_S = float(E["DRAIN_MINUTES"]) * 60
LOG = os.path.join(D, "logs", "vurn-service.log")
FINAL = ("completed", "cancelled", "failed", "expired", "skipped")
# Items a minute of each kind (about 1,700 an hour with the reminder).
MIX = {"event": 8, "speak": 5, "notification": 6, "mail": 4, "hook": 4}
LANGUAGE = E.get("SOAK_LANGUAGE", "en")  # the output language the script set
RATE, CHUNK, LOUD = 16000, 80, 600

lock = threading.Lock()
t_begin = time.monotonic()


def now():
    return time.monotonic() - t_begin


def wall_ms():
    return int(time.time() * 1000)


# ---- the service ---------------------------------------------------------
class Service:
    def __init__(self):
        self.proc = None
        self.down = []          # [start, end] of each time it could not speak
        self.db_cpu_ns = 0      # the database thread's CPU over the lifetimes
        self.life_ns = 0
        self.lives = []         # (database thread CPU ns, wall ns) of each life's load
        self._db_tid = None
        self._life_start = None
        self._cpu_start = 0
        self.up_since = None    # seconds (now()) of the last ready line; None while down

    def ready_lines(self):
        try:
            return open(LOG, errors="replace").read().count("SERVICE_CONTROL_READY")
        except OSError:
            return 0

    def start(self):
        before = self.ready_lines()
        env = dict(E, VURN_LOCAL_API_TOKEN=TOKEN, VURN_API_PORT=str(PORT), VURN_SUMMARY_API_KEY=E["KEY"],
                   VURN_MAIL_DEMO_PASSWORD=E["IMAP_PASSWORD"], SSL_CERT_FILE=E["IMAP_CA_FILE"])
        out = open(os.path.join(WORK, "service.out"), "ab")
        self.proc = subprocess.Popen([SERVICE, "--data-dir", D, "--resources", E["R"]], env=env, stdout=out,
                                     stderr=out)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.ready_lines() > before and health_once() is not None:
                break
            if self.proc.poll() is not None:
                sys.exit("vurn-service ended at start: see %s/service.out" % WORK)
            time.sleep(0.05)
        else:
            sys.exit("vurn-service did not become ready")
        self.up_since = now()
        if self.down:
            self.down[-1][1] = self.up_since
        self._db_tid = None
        for task in glob.glob("/proc/%d/task/*" % self.proc.pid):
            try:
                if open(task + "/comm").read().strip() == "vurn-database":
                    self._db_tid = task
            except OSError:
                pass
        self._life_start = time.monotonic_ns()
        self._cpu_start = self._db_cpu()

    def _db_cpu(self):
        try:
            return int(open(self._db_tid + "/schedstat").read().split()[0]) if self._db_tid else 0
        except OSError:
            return 0

    def mark_load_end(self):
        """Closes the running life's share of the load; the drain that
        follows is counted in the total only."""
        self.lives.append((self._db_cpu() - self._cpu_start, time.monotonic_ns() - self._life_start))

    def _end_life(self, in_load=True):
        if in_load:
            self.mark_load_end()
        self.db_cpu_ns += self._db_cpu() - self._cpu_start
        self.life_ns += time.monotonic_ns() - self._life_start
        self.up_since = None
        self.down.append([now(), None])

    def stop(self, sig, in_load=True):
        self._end_life(in_load)
        self.proc.send_signal(sig)
        self.proc.wait(timeout=60)

    def is_up(self):
        return self.up_since is not None


svc = Service()


# ---- requests ------------------------------------------------------------
def request(method, path, body=None, headers=None, timeout=10):
    c = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
    h = {"Authorization": "Bearer " + TOKEN}
    if body is not None:
        h["Content-Type"] = "application/json"
    h.update(headers or {})
    c.request(method, path, body=json.dumps(body) if body is not None else None, headers=h)
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, data


def health_once():
    try:
        status, _ = request("GET", "/v1/health", timeout=2)
        return status
    except OSError:
        return None


timings = {"health": [], "service status": [], "POST /v1/events": []}
acked = []      # (kind, marker, t, extra) of every item the system acknowledged
offered = {k: 0 for k in list(MIX) + ["reminder"]}
refused = []    # (kind, what)
hooks = []      # (turn, t, delivered, up)


def timed(name, f):
    t0 = time.monotonic()
    result = f()
    ms = (time.monotonic() - t0) * 1000
    with lock:
        timings[name].append((now(), ms))
    return result


def send(kind, n):
    up = svc.is_up()
    t = now()
    with lock:
        offered[kind] += 1
    try:
        if kind in ("event", "speak"):
            marker = ("Build %d passed" if kind == "event" else "Note %d for you") % n
            path = "/v1/events" if kind == "event" else "/v1/speak"
            body = {"title": "Soak", "text": marker} if kind == "event" else {"text": marker}
            call = lambda: request("POST", path, body, {"Idempotency-Key": "soak-%d" % n})
            status, data = timed("POST /v1/events", call) if kind == "event" else call()
            if status == 202:
                acked.append((kind, marker, t, json.loads(data).get("job_id")))
            else:
                refused.append((kind, "%d %s" % (status, data[:120])))
        elif kind == "notification":
            marker = "Message %d arrived" % n
            subprocess.run(["notify-send", "-a", "Chat", "-h", "string:desktop-entry:org.example.Chat", "Chat",
                            marker], check=True)
            # Collected only while the service runs and its capture is on.
            steady = up and t - svc.up_since > 8
            acked.append((kind, marker, t, steady))
        elif kind == "mail":
            marker = "Report %d ready" % n
            mail = ("From: Dana <dana@example.com>\r\nTo: alice@example.com\r\nSubject: %s\r\nDate: %s\r\n"
                    "Message-ID: <soak-%d@example.com>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                    "The report %d is attached.\r\n" % (marker, time.strftime("%a, %d %b %Y %H:%M:%S +0000",
                                                                               time.gmtime()), n, n))
            subprocess.run(["doveadm", "-c", E["IMAP_CONFIG"], "save", "-u", E["IMAP_USER"], "-m", "INBOX"],
                           input=mail.encode(), check=True)
            acked.append((kind, marker, t, None))
        elif kind == "hook":
            # The stored activity names its session by digest.
            session = "soak-session-%d" % n
            turn = hashlib.sha256(session.encode()).hexdigest()
            stop = {"hook_event_name": "Stop", "session_id": session, "turn_id": "t%d" % n, "cwd": "/home/u/soak"}
            r = subprocess.run([VURN, "--data-dir", D, "hook", "claude"], input=json.dumps(stop).encode(),
                               capture_output=True, timeout=30)
            delivered = b"not delivered" not in r.stderr
            with lock:
                hooks.append((turn, t, delivered, up and svc.is_up()))
    except Exception as e:  # noqa: BLE001 - every failure is counted
        refused.append((kind, repr(e)[:160]))


# ---- observers -----------------------------------------------------------
class Monitor:
    """The null sink's monitor: the times of loud 5 ms chunks."""

    def __init__(self):
        self.proc = subprocess.Popen(["parec", "--device=vurn_null.monitor", "--format=s16le", "--rate=%d" % RATE,
                                      "--channels=1", "--latency-msec=5", "--raw"], stdout=subprocess.PIPE)
        self.loud = []
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        while True:
            data = self.proc.stdout.read(CHUNK * 2)
            if not data:
                return
            if len(data) % 2 == 0 and max(map(abs, memoryview(data).cast("h"))) > LOUD:
                self.loud.append(now())


def db():
    c = sqlite3.connect("file:%s?mode=ro" % os.path.join(D, "vurn.sqlite"), uri=True, timeout=10)
    return c


waiting = []    # (t, jobs queued and ready, jobs unfinished) every half second
# Jobs a crash left for the user to continue by hand: the interrupted ones
# and the members of an interrupted briefing. Not the service's backlog.
HELD = ("(status='interrupted' OR id IN (SELECT bm.original_job_id FROM briefing_members bm JOIN jobs b"
        " ON b.id=bm.briefing_job_id WHERE b.status='interrupted'))")
stop_sampling = threading.Event()
first_rowid = 0


def sample_queue():
    c = db()
    while not stop_sampling.is_set():
        try:
            w, u = c.execute(
                "SELECT SUM(status='queued' AND COALESCE(json_extract(data,'$.ready_at'),0)<=?1 AND "
                "COALESCE(json_extract(data,'$.merge_until'),0)<=?1 AND NOT %s), SUM(status NOT IN %s AND NOT %s)"
                " FROM jobs WHERE rowid>?2" % (HELD, str(FINAL), HELD), (wall_ms(), first_rowid)).fetchone()
            waiting.append((now(), w or 0, u or 0))
        except sqlite3.Error:
            pass
        time.sleep(0.5)


def probe_health():
    while not stop_sampling.is_set():
        if svc.is_up():
            try:
                status = timed("health", lambda: request("GET", "/v1/health", timeout=5)[0])
                if status != 200:
                    refused.append(("health", str(status)))
            except OSError as e:
                if svc.is_up():
                    refused.append(("health", repr(e)[:120]))
        time.sleep(1)


def probe_status():
    while not stop_sampling.is_set():
        if svc.is_up():
            r = timed("service status", lambda: subprocess.run([VURN, "--data-dir", D, "service", "status"],
                                                                capture_output=True, timeout=30))
            if r.returncode != 0 and svc.is_up():
                refused.append(("service status", r.stderr[:120].decode(errors="replace")))
        time.sleep(5)


def keep_present():
    step = 1
    while not stop_sampling.is_set():
        subprocess.run(["xdotool", "mousemove_relative", "--", str(step), "0"])
        step = -step
        time.sleep(3)


def vurn_cli(family, action, params, key):
    r = subprocess.run([VURN, "--data-dir", D, family, action, "--params-stdin", "--request-key", key],
                       input=json.dumps(params).encode(), capture_output=True, timeout=30)
    if r.returncode != 0:
        sys.exit("vurn %s %s: %s %s" % (family, action, r.stdout[:300], r.stderr[:300]))
    return r.stdout


def collection_ready():
    r = subprocess.run([VURN, "--data-dir", D, "service", "status"], capture_output=True, timeout=30)
    return b'"notification_collection"' in r.stdout and re.search(
        rb'"notification_collection"\s*:\s*\{[^}]*"state"\s*:\s*"ready"', r.stdout) is not None


# ---- the run -------------------------------------------------------------
def percentile(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, int(q * len(v)))] if v else float("nan")


def main():
    global first_rowid
    svc.start()
    with db() as c:
        first_rowid = c.execute("SELECT IFNULL(MAX(rowid),0) FROM jobs").fetchone()[0]
        seeded = c.execute("SELECT COUNT(*) FROM jobs").fetchone()[0]
    vurn_cli("sources", "save-notification-apps",
             {"bundle_ids": ["org.example.Chat"],
              "options": {"summary_enabled": True, "sender_only": False, "debounce_enabled": True,
                          "debounce_seconds": 3}}, "soak-apps")
    start_at = time.strftime("%Y-%m-%dT%H:%M:00Z", time.gmtime(time.time() + 60))
    vurn_cli("reminders", "create-batch",
             {"batch": {"version": 1, "batch_id": "soak", "plans": [
                 {"key": "minute", "title": "Stretch", "text": "Time to stretch",
                  "schedule": {"kind": "interval", "start_at": start_at, "every_minutes": 1}}]}}, "soak-plan")
    deadline = time.monotonic() + 20
    while not collection_ready() and time.monotonic() < deadline:
        time.sleep(0.2)
    time.sleep(4)

    mon = Monitor()
    for f in (sample_queue, probe_health, probe_status, keep_present):
        threading.Thread(target=f, daemon=True).start()
    # The load: every item at its own random moment of the window.
    rng = random.Random(7)
    plan = sorted((rng.uniform(0, LOAD_S), kind) for kind, per_min in MIX.items()
                  for _ in range(round(per_min * LOAD_S / 60)))
    events = {LOAD_S / 3: signal.SIGTERM, 2 * LOAD_S / 3: signal.SIGKILL}
    load_start = now()
    wall_start = wall_ms()
    pool = ThreadPoolExecutor(8)
    n = 0
    for at, kind in plan:
        for when in sorted(events):
            if when <= at:
                sig = events.pop(when)
                time.sleep(max(0, load_start + when - now()))
                svc.stop(sig)
                time.sleep(1 if sig == signal.SIGKILL else 0)
                svc.start()
        time.sleep(max(0, load_start + at - now()))
        n += 1
        pool.submit(send, kind, n)
    time.sleep(max(0, load_start + LOAD_S - now()))
    pool.shutdown(wait=True)
    svc.mark_load_end()
    load_end = now()
    wall_load_end = wall_ms()
    offered["reminder"] = int((wall_load_end - wall_start) // 60000)

    at_load_end = waiting[-1][2] if waiting else -1
    # The drain: until no job made since the seed is unfinished.
    drained_at = None
    drain_deadline = now() + DRAIN_S
    while now() < drain_deadline:
        if waiting and waiting[-1][0] > now() - 1.5 and waiting[-1][2] == 0:
            drained_at = now()
            break
        time.sleep(0.5)
    time.sleep(1)
    stop_sampling.set()
    svc.stop(signal.SIGTERM, in_load=False)
    mon.proc.terminate()
    report(mon, seeded, load_start, load_end, wall_start, wall_load_end, drained_at, at_load_end)


def voice_for(text):
    """The system voice's choice: the script of most letters (a Han character
    or a Latin word each count one), else the output language's voice."""
    han = latin = units = 0
    in_word = False
    for ch in text:
        if not ch.isalpha():
            in_word = False
        elif "\u3400" <= ch <= "\u9fff" or "\uf900" <= ch <= "\ufaff":
            han += 1
            units += 1
            in_word = False
        elif not in_word:
            in_word = True
            units += 1
            latin += ch < "\u0250"
    if han * 2 > units:
        return "cmn"
    if latin * 2 > units:
        return "en-us"
    return "en-us" if LANGUAGE == "en" else "cmn"


def speaking_seconds(texts):
    """espeak-ng's own speaking time for each text, in the voice the system
    voice takes for it (the anchor)."""
    out = []
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "t.wav")
        for text in texts:
            subprocess.run(["espeak-ng", "-v", voice_for(text), "-w", path, text], check=True)
            with wave.open(path) as w:
                out.append(w.getnframes() / w.getframerate())
    return out


def longest_silence(loud, down, end):
    """The longest stretch without a loud chunk while a job was queued and
    ready, the service up: walks the half-second queue samples."""
    loud = sorted(loud)
    longest, at = 0.0, None
    j = 0
    run_start = None
    for t, w, _ in waiting:
        if t > end:
            break
        while j < len(loud) and loud[j] <= t:
            j += 1
        last_sound = loud[j - 1] if j else 0.0
        is_down = any(a <= t <= (b if b is not None else 1e18) for a, b in down)
        if w > 0 and not is_down:
            if run_start is None:
                run_start = t
            start = max(last_sound, run_start)
            if t - start > longest:
                longest, at = t - start, start
        else:
            run_start = None
    return longest, at


def report(mon, seeded, load_start, load_end, wall_start, wall_load_end, drained_at, unfinished_at_load_end):
    c = db()
    rows = c.execute("SELECT id,status,data FROM jobs WHERE rowid>?1", (first_rowid,)).fetchall()
    jobs = {r[0]: (r[1], json.loads(r[2])) for r in rows}
    events = [json.loads(r[0]) for r in c.execute("SELECT data FROM events WHERE created_at>=?1", (wall_start - 60000,))]
    activity = [r[0] for r in c.execute("SELECT data FROM agent_activity")]
    minutes = (load_end - load_start) / 60
    total_offered = sum(offered.values())

    def delivered(j):
        return j.get("delivered_at")

    spoken = [j for s, j in jobs.values() if s == "completed" and j.get("delivery_mode") == "audio"]
    in_load = [j for j in spoken if delivered(j) and wall_start <= delivered(j) <= wall_load_end]
    texts = [j.get("text", "") for j in spoken if j.get("text")]
    sample = texts[:: max(1, len(texts) // 60)][:60]
    secs = speaking_seconds(sample) if sample else []
    mean_s = sum(secs) / len(secs) if secs else float("nan")
    # The demand: every job the load made that is spoken on its own (a
    # briefing's members through their briefing), at the voice's pace; a job
    # still without its text counts at the mean of the others.
    members = {r[0] for r in c.execute("SELECT original_job_id FROM briefing_members")}
    units = [j for i, (s, j) in jobs.items() if i not in members and s != "briefing_member"
             and wall_start <= (j.get("created_at") or 0) <= wall_load_end]
    unit_texts = [j.get("text", "") for j in units if j.get("text")]
    unit_sample = unit_texts[:: max(1, len(unit_texts) // 200)][:200]
    unit_secs = speaking_seconds(unit_sample) if unit_sample else []
    unit_mean = sum(unit_secs) / len(unit_secs) if unit_secs else float("nan")
    demand = len(units) / minutes * unit_mean
    print("== soak: %.1f min of load (%d items offered, %.0f an hour), %d jobs stored before, drain up to %.0f min"
          % (minutes, total_offered, total_offered / minutes * 60, seeded, DRAIN_S / 60))
    print("  offered: " + ", ".join("%s %d" % kv for kv in offered.items()))
    print("  spoken jobs a minute during the load %6.1f   (all spoken %d of %d jobs made)" % (
        len(in_load) / minutes, len(spoken), len(jobs)))
    print("  system voice's capacity, same texts   %6.1f a minute (espeak-ng: %.2f s a text, %d texts)" % (
        60 / mean_s, mean_s, len(secs)))
    print("  demand %.1f s of speech a minute against the voice's 60 s (%.1f jobs a minute to speak x %.2f s,"
          " espeak-ng over %d of their texts)" % (demand, len(units) / minutes, unit_mean, len(unit_secs)))
    # Playback on the air: loud chunks less than half a second apart joined.
    on_air, last = 0.0, None
    for t in sorted(x for x in mon.loud if load_start <= x <= load_end):
        if last is not None and t - last < 0.5:
            on_air += t - last
        last = t
    print("  playback on the air %.0f %% of the load" % (100 * on_air / (load_end - load_start)))
    print("  unfinished jobs at the end of the load %d" % unfinished_at_load_end)
    share = svc.db_cpu_ns / svc.life_ns if svc.life_ns else float("nan")
    goals = []
    print("  database thread CPU                   %6.2f %% of a core        goal <= 10 %%" % (100 * share))
    goals.append(("database thread <= 10 % of a core", share <= 0.10))
    # Each life of the load (the restart and the kill -9 divide it in three):
    # a share that grows with the backlog shows here.
    shares = [cpu / wall for cpu, wall in svc.lives if wall]
    print("  database thread CPU each life of the load: %s   goal each <= 10 %%, last / first <= 1.3" % (
        " -> ".join("%.2f %% (%.1f min)" % (100 * x, wall / 6e10) for x, (_, wall) in zip(shares, svc.lives))))
    if len(shares) >= 2 and shares[0] > 0:
        growth = shares[-1] / shares[0]
        print("    last / first %.2f" % growth)
        goals.append(("database thread each life <= 10 %, last / first <= 1.3",
                      max(shares) <= 0.10 and growth <= 1.3))
    for name, limit in (("health", 50), ("service status", 200), ("POST /v1/events", 100)):
        ms = [m for _, m in timings[name]]
        p99 = percentile(ms, 0.99)
        print("  %-22s p50 %7.1f ms  p99 %7.1f ms  (%d)   goal p99 <= %d ms" % (
            name, percentile(ms, 0.5), p99, len(ms), limit))
        goals.append(("%s p99 <= %d ms" % (name, limit), p99 <= limit))
        slow = sorted(timings[name], key=lambda x: -x[1])[:3]
        print("    slowest: " + ", ".join("%.0f ms at %.0f s (%.0f s after a start)" % (
            m, t - load_start, t - max([0.0] + [b for _, b in svc.down if b is not None and b <= t])) for t, m in slow))
    gap, gap_at = longest_silence(mon.loud, svc.down, drained_at or now())
    print("  longest stretch without playback while a job waited %.1f s%s   goal <= 2 s" % (
        gap, " (at %.0f s)" % (gap_at - load_start) if gap_at is not None else ""))
    goals.append(("no silence over 2 s while a job may be spoken", gap <= 2))
    print("  down (restart, kill -9): " + ", ".join("%.1f s" % (b - a) for a, b in svc.down if b is not None))

    # Hooks: "not delivered" while up, and for a turn that was stored anyway.
    stored_turns = {t for t, *_ in hooks if any(t in a for a in activity)}
    not_delivered = [h for h in hooks if not h[2]]
    false_report = [h for h in not_delivered if h[0] in stored_turns]
    lost = [h for h in hooks if h[2] and h[0] not in stored_turns]
    print("  hook calls %d: not delivered %d (%d while the service was up), for a stored turn %d   goal 0;"
          " reported delivered but not stored %d" % (
              len(hooks), len(not_delivered), sum(1 for h in not_delivered if h[3]), len(false_report), len(lost)))
    goals.append(("0 hook calls \"not delivered\" for a stored turn", not false_report))
    goals.append(("every delivered hook turn stored", not lost))

    # Every acknowledged item stored once (its event) and spoken at most once.
    text_of = [json.dumps(e, ensure_ascii=False) for e in events]
    missing, doubled, unchecked = [], [], 0
    for kind, marker, t, extra in acked:
        count = sum(1 for e in text_of if marker in e)
        if kind == "notification" and not extra:
            unchecked += 1
            if count > 1:
                doubled.append((kind, marker, count))
            continue
        if count == 0:
            missing.append((kind, marker))
        elif count > 1:
            doubled.append((kind, marker, count))
    twice = [(i, j.get("playback_history", {}).get("successes")) for i, (s, j) in jobs.items()
             if (j.get("playback_history", {}).get("successes") or 0) > 1]
    api_jobs = [extra for kind, _, _, extra in acked if kind in ("event", "speak")]
    api_missing = [j for j in api_jobs if j not in jobs]
    reminders = [j for s, j in jobs.values() if j.get("kind") == "reminder"]
    print("  acknowledged %d items (%d notifications near a start not checked): missing %d, stored twice %d,"
          " API jobs missing %d" % (len(acked), unchecked, len(missing), len(doubled), len(api_missing)))
    for m in (missing + doubled)[:8]:
        print("    %s" % (m,))
    print("  jobs spoken more than once %d; reminder jobs %d over %.1f min" % (len(twice), len(reminders), minutes))
    goals.append(("every acknowledged item stored once", not missing and not doubled and not api_missing))
    goals.append(("every job spoken at most once", not twice))
    if refused:
        kinds = {}
        for k, _ in refused:
            kinds[k] = kinds.get(k, 0) + 1
        print("  refused or failed: %s; first: %s" % (kinds, refused[0]))
    left = waiting[-1][2] if waiting else -1
    held = c.execute("SELECT COUNT(*), SUM(status='interrupted') FROM jobs WHERE rowid>?1 AND " + HELD,
                     (first_rowid,)).fetchone()
    print("  left by the kill -9 for the user to continue by hand: %d jobs (%d interrupted, the rest members of"
          " an interrupted briefing)" % (held[0], held[1] or 0))
    if drained_at is not None:
        print("  backlog drained to zero %.0f s after the load   goal within %.0f min" % (
            drained_at - load_end, DRAIN_S / 60))
    else:
        print("  backlog NOT drained: %d jobs unfinished %.0f min after the load" % (left, DRAIN_S / 60))
    goals.append(("backlog drains to zero", drained_at is not None))
    for goal, met in goals:
        print("  goal %-52s %s" % (goal, "met" if met else "NOT MET"))


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        main()
    finally:
        if svc.proc and svc.proc.poll() is None:
            svc.proc.terminate()
            svc.proc.wait(timeout=30)
