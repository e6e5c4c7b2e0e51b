#!/usr/bin/env bash
# Speech on the null sink, heard by one recording of its monitor, against
# espeak-ng saying the same text with the same voice into the same sink,
# both playing itself (espeak-ng direct) and written out through
# `espeak-ng --stdout | pacat` with the server's default buffer, as the player:
# - first sample: from POST /v1/speak to the first loud sample, beside each
#   anchor started at that moment;
# - back to back: 10 short texts posted at once, the silences between
#   consecutive messages, beside the 10 texts played by espeak-ng processes
#   one after another;
# - after a silence: a text never spoken before, posted after 4, 10 and 60 s
#   in which the sink played nothing (SILENCES="4 10 60"), beside its anchor
#   `espeak-ng --stdout TEXT | paplay` saying the same text after the same
#   silence, in the same recording of the monitor at the server's default
#   latency (as parecord makes one), kept running: each start is the first
#   loud sample after the quiet the recording held, read on the recording's
#   own line of samples, whose unknown offset to the clock cancels between
#   the service and its anchor; goal: at most 20 ms behind. Also the first
#   text after a start of the service, after the shortest silence; and the
#   same pairs on the clock, read on a monitor at 5 ms latency by the
#   arrival of its first loud chunk (the sink then at that latency);
# - captions: the service's CPU time (/proc/PID/stat, all its threads) from
#   posting the same 10 texts until every one was heard, with caption_mode
#   "always" (each message shown while it is spoken, checked on the display)
#   beside "off", switched through the console between rounds that take
#   turns; the caption left on screen is closed (playback stop) before each.
# vurn-service runs on the test environment (PulseAudio null sink, private
# system bus with the logind mock, Xvfb) with a fresh data directory, the
# system voice, English output and the local API on a free port. Rounds
# alternate between the service and the anchor; every job must complete as
# audio and every round must hear exactly its messages. Prints medians,
# ratios against the goals and the machine's load.
#
#   bash scripts/bench-speech.sh [ROUNDS]      (default 8; back to back,
#                                               captions and after 4 or 10 s of
#                                               silence: ROUNDS/2 each; after
#                                               60 s and after a start: ROUNDS/4,
#                                               at least 2)
#
# ONLY=silence runs only the rounds after a silence.
# SERVICE=path/to/vurn-service (with vurn beside it) skips the build
# (default: the release build in build/bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-8}
if [[ -z ${SERVICE:-} ]]; then
  bash "$root/scripts/build.sh" "$root/build/bench" -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF -DVURN_BENCH=ON \
    >/dev/null
  SERVICE="$root/build/bench/apps/vurn-service"
fi
VURN=${VURN:-$(dirname "$SERVICE")/vurn}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

source "$root/scripts/free-port.sh"
source "$root/scripts/demo-env.sh"
work=$(mktemp -d)
chmod 700 "$work"
envdir="$work/run"
D="$work/data"
pid=
cleanup() {
  if [[ -n $pid ]]; then kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; fi
  bash "$root/scripts/test-env.sh" stop "$envdir" || true
  rm -rf "$work"
}
trap cleanup EXIT

start_demo_env pulse bus x
port=$(free_port)
T=$(head -c 20 /dev/urandom | od -An -tx1 | tr -d ' \n')
log="$D/logs/vurn-service.log"

start_service() {
  local before
  before=$(ready_count)
  VURN_LOCAL_API_TOKEN="$T" VURN_API_PORT="$port" "$SERVICE" --data-dir "$D" --resources "$work/resources" \
    >>"$work/service.out" 2>&1 &
  pid=$!
  await_ready "$before"
}
# set_config TABLE KEY VALUE: one existing key of a config.toml table (VALUE in TOML form).
source "$root/scripts/config-toml.sh"
set_config() { set_config_toml "$D/config.toml" "$@"; }

# The first start writes config.toml; then the system voice and English.
start_service
stop_service
set_config settings.speech provider '"system"'
set_config settings output_language '"en"'
start_service

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
BENCH_SERVICE_OUT="$work/service.out" \
BENCH_SERVICE_COMMAND=$(python3 -c 'import json, sys; print(json.dumps(sys.argv[1:]))' \
  "$SERVICE" --data-dir "$D" --resources "$work/resources") \
python3 - "$port" "$T" "$rounds" "$pid" "$VURN" "$D" <<'PY'
import atexit, http.client, json, os, random, statistics, subprocess, sys, threading, time

port, token, rounds = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
service_pid, vurn_program, data_dir = int(sys.argv[4]), sys.argv[5], sys.argv[6]
VOICE = "en-us"          # the voice the system voice takes for English
RATE = 16000
CHUNK = 80               # 5 ms of samples per read
LOUD = 600               # a sample above this is sound
FIRST_TEXT = "The build finished."
TEXTS = ["Build one is done", "Tests passed", "Deploy two started", "Mail from Anna",
         "Review requested", "Lint is clean", "Job four failed", "Disk almost full",
         "Backup complete", "Meeting in five minutes"]

def record_monitor(options):
    """parec of the null sink's monitor: mono samples on its standard output."""
    return subprocess.Popen(["parec", "--device=vurn_null.monitor", "--format=s16le", "--rate=%d" % RATE,
                             "--channels=1", "--raw", *options], stdout=subprocess.PIPE)

class Monitor:
    """The null sink's monitor, read in 5 ms chunks: (arrival time, loud)."""
    def __init__(self, options=("--latency-msec=5",)):
        self.proc = record_monitor(list(options))
        self.chunks = []
        self.lock = threading.Lock()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        out = self.proc.stdout
        while True:
            data = out.read(CHUNK * 2)
            if not data:
                return
            now = time.monotonic()
            loud = any(abs(v) > LOUD for v in memoryview(data).cast("h")) if len(data) % 2 == 0 else False
            with self.lock:
                self.take(now, loud, len(data) // 2)

    def take(self, now, loud, samples):
        self.chunks.append((now, loud))

    def since(self, t0):
        with self.lock:
            return [c for c in self.chunks if c[0] >= t0]

    def first_loud(self, t0, timeout=15):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for t, loud in self.since(t0):
                if loud:
                    return t
            time.sleep(0.005)
        return None

    def quiet_for(self, seconds, timeout=60):
        """Waits until the monitor has heard nothing for `seconds`."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            now = time.monotonic()
            recent = self.since(now - seconds)
            if recent and not any(l for _, l in recent) and recent[0][0] < now - seconds + 0.05:
                return True
            time.sleep(0.05)
        return False

    def segments(self, t0, t1, count):
        """The `count` messages heard between t0 and t1: the loud chunks split
        at the count-1 longest quiet runs. Also the longest quiet run inside
        a message, to check that the split is clear."""
        loud = [t for t, l in self.since(t0) if l and t <= t1]
        if len(loud) < count:
            return [], 0.0
        runs = sorted(range(1, len(loud)), key=lambda i: loud[i] - loud[i - 1], reverse=True)
        cuts = sorted(runs[:count - 1])
        inner = loud[runs[count - 1]] - loud[runs[count - 1] - 1] if len(runs) >= count else 0.0
        bounds = [0] + cuts + [len(loud)]
        return [[loud[a], loud[b - 1]] for a, b in zip(bounds, bounds[1:])], inner

sent = []  # when each request to the local API went

def make_room(count):
    """Waits until `count` more requests fit in the local API's limit of 120
    a minute for one source."""
    while True:
        recent = [t for t in sent if t > time.monotonic() - 60]
        if len(recent) + count <= 110:
            return
        time.sleep(recent[0] + 60.5 - time.monotonic())

def post(text):
    sent.append(time.monotonic())
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    c.request("POST", "/v1/speak", body=json.dumps({"text": text}),
              headers={"Authorization": "Bearer " + token, "Content-Type": "application/json"})
    r = c.getresponse()
    body = r.read()
    c.close()
    if r.status != 202:
        sys.exit("POST /v1/speak answered %d: %s" % (r.status, body[:200]))
    return json.loads(body)["job_id"]

def job(job_id):
    sent.append(time.monotonic())
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    c.request("GET", "/v1/jobs/" + job_id, headers={"Authorization": "Bearer " + token})
    r = c.getresponse()
    body = r.read()
    c.close()
    return json.loads(body) if r.status == 200 else {}

def await_completed(ids, timeout=30):
    """Every job completed as audio; asked sparingly (the local API admits
    180 requests a minute from one address, 120 of one source)."""
    end = time.monotonic() + timeout
    pending = list(ids)
    while pending and time.monotonic() < end:
        view = job(pending[0])
        if view.get("status") == "completed":
            if view.get("delivery_mode") != "audio":
                sys.exit("job %s completed without audio: %s" % (pending[0], json.dumps(view)[:300]))
            pending.pop(0)
        elif view.get("status") in ("failed", "cancelled", "expired"):
            sys.exit("job %s ended: %s" % (pending[0], json.dumps(view)[:300]))
        else:
            time.sleep(0.3)
    if pending:
        view = job(pending[0])
        sys.exit("%d jobs not completed within %d s; the first: %s" % (
            len(pending), timeout, {k: view.get(k) for k in ("status", "wait_reason", "error")}))

def anchor(text):
    return subprocess.Popen(["/bin/bash", "-c",
                             'espeak-ng -v "$0" --stdout "$1" | pacat --file-format=wav --device=vurn_null',
                             VOICE, text])

def direct(text):
    """espeak-ng playing itself into the same sink."""
    return subprocess.Popen(["espeak-ng", "-v", VOICE, text], env=dict(os.environ, PULSE_SINK="vurn_null"))

def keep_present():
    """The user stays at the computer: the pointer moves every few seconds."""
    step = 1
    while True:
        subprocess.run(["xdotool", "mousemove_relative", "--", str(step), "0"])
        step = -step
        time.sleep(5)

threading.Thread(target=keep_present, daemon=True).start()
mon = Monitor()
time.sleep(0.5)

def first_service():
    mon.quiet_for(0.3)
    t0 = time.monotonic()
    ident = post(FIRST_TEXT)
    t = mon.first_loud(t0)
    mon.quiet_for(0.4)
    await_completed([ident])
    if t is None:
        sys.exit("the service's speech was not heard")
    return (t - t0) * 1000

def first_of(start, what):
    mon.quiet_for(0.3)
    t0 = time.monotonic()
    p = start(FIRST_TEXT)
    t = mon.first_loud(t0)
    if p.wait() != 0 or t is None:
        sys.exit("the %s speech was not heard" % what)
    return (t - t0) * 1000

def first_anchor():
    return first_of(anchor, "anchor's")

def first_direct():
    return first_of(direct, "direct espeak-ng's")

def gaps_of(t0, t1, what):
    segs, inner = mon.segments(t0, t1, len(TEXTS))
    if not segs:
        sys.exit("%s: did not hear %d messages" % (what, len(TEXTS)))
    gaps = [(segs[i + 1][0] - segs[i][1]) * 1000 for i in range(len(segs) - 1)]
    # Each gap between messages must be longer than any pause inside one.
    if min(gaps) <= inner * 1000:
        sys.exit("%s: the messages cannot be told apart (shortest gap %.0f ms, a pause inside one %.0f ms)"
                 % (what, min(gaps), inner * 1000))
    speech = sum(e - s for s, e in segs)
    return gaps, speech / (segs[-1][1] - segs[0][0]), inner * 1000

def burst_service():
    mon.quiet_for(0.5)
    t0 = time.monotonic()
    ids = [post(t) for t in TEXTS]
    time.sleep(1)
    mon.quiet_for(0.6)
    await_completed(ids)
    return gaps_of(t0, time.monotonic(), "service")

def burst_anchor():
    mon.quiet_for(0.5)
    t0 = time.monotonic()
    for t in TEXTS:
        if anchor(t).wait() != 0:
            sys.exit("espeak-ng | pacat failed")
    mon.quiet_for(0.5)
    return gaps_of(t0, time.monotonic(), "anchor")

def service_cpu():
    """User and system time of every thread the service has run, in seconds."""
    with open("/proc/%d/stat" % service_pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

def vurn(*args, stdin=None):
    r = subprocess.run([vurn_program, "--data-dir", data_dir, *args], input=stdin, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("vurn %s failed: %s" % (" ".join(args), (r.stderr or r.stdout)[:300]))
    return r.stdout

def set_captions(mode):
    revision = json.loads(vurn("settings", "get"))["revision"]
    vurn("settings", "update", "--params-stdin", "--expected-revision", str(revision),
         "--request-key", "bench-captions-%d" % time.monotonic_ns(),
         stdin=json.dumps({"patch": {"caption_mode": mode}}))

def caption_shown():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "VurnWinCaptionHudV1"],
                       capture_output=True)
    return r.returncode == 0 and bool(r.stdout.strip())

def captions_round(mode):
    """The service's CPU seconds and the wall seconds from posting the texts
    until all were heard, and the median gap between the messages (ms); a
    caption must be seen exactly when they are on."""
    set_captions(mode)
    vurn("playback", "stop", "--request-key", "bench-stop-%d" % time.monotonic_ns())
    end = time.monotonic() + 10
    while caption_shown() and time.monotonic() < end:
        time.sleep(0.1)
    mon.quiet_for(0.5)
    seen = []
    done = threading.Event()
    def watch():
        while not done.is_set():
            if caption_shown():
                seen.append(True)
            time.sleep(0.2)
    make_room(3 * len(TEXTS))
    c0, t0 = service_cpu(), time.monotonic()
    ids = [post(t) for t in TEXTS]
    watcher = threading.Thread(target=watch)
    watcher.start()
    time.sleep(1)
    # Jobs play in order: all were heard once the last has completed and
    # the sink is quiet (a pause between messages may also be quiet).
    end = time.monotonic() + 60
    while True:
        mon.quiet_for(0.6)
        if job(ids[-1]).get("status") == "completed" or time.monotonic() > end:
            break
    c1, t1 = service_cpu(), time.monotonic()
    done.set()
    watcher.join()
    await_completed(ids)
    if bool(seen) != (mode == "always"):
        sys.exit("captions %s: a caption was %s" % (mode, "seen" if seen else "never seen"))
    gaps, _, _ = gaps_of(t0, t1, "captions " + mode)
    return c1 - c0, t1 - t0, statistics.median(gaps)

def med(v):
    return statistics.median(v)

def p90(v):
    v = sorted(v)
    return v[min(len(v) - 1, len(v) * 9 // 10)]

if os.environ.get("ONLY") != "silence":
    # One warm-up of each, not counted (voice data, first connections).
    first_service()
    first_anchor()
    first_direct()

    # Each round runs the three in a turned order.
    svc, anc, dir_ = [], [], []
    firsts = [(first_service, svc), (first_direct, dir_), (first_anchor, anc)]
    for i in range(rounds):
        for f, into in firsts[i % 3:] + firsts[:i % 3]:
            into.append(f())
    svc_gaps, anc_gaps, svc_fill, anc_fill, inner = [], [], [], [], []
    for i in range(max(1, rounds // 2)):
        order = (burst_service, burst_anchor) if i % 2 == 0 else (burst_anchor, burst_service)
        for f in order:
            gaps, fill, pause = f()
            inner.append(pause)
            if f is burst_service:
                svc_gaps += gaps
                svc_fill.append(fill)
            else:
                anc_gaps += gaps
                anc_fill.append(fill)

    cpu = {"always": [], "off": []}
    walls = {"always": [], "off": []}
    cap_gaps = {"always": [], "off": []}
    for i in range(max(1, rounds // 2)):
        for mode in (("always", "off") if i % 2 == 0 else ("off", "always")):
            used, wall, gap = captions_round(mode)
            cpu[mode].append(used)
            walls[mode].append(wall)
            cap_gaps[mode].append(gap)
    set_captions("always")

    print("speech on the null sink, milliseconds (median / p90 / min..max)")
    print("  first sample, POST /v1/speak         %7.1f / %7.1f / %.1f..%.1f  (%d rounds)"
          % (med(svc), p90(svc), min(svc), max(svc), len(svc)))
    print("  first sample, espeak-ng direct       %7.1f / %7.1f / %.1f..%.1f"
          % (med(dir_), p90(dir_), min(dir_), max(dir_)))
    print("  first sample, espeak-ng | pacat      %7.1f / %7.1f / %.1f..%.1f"
          % (med(anc), p90(anc), min(anc), max(anc)))
    r1 = med(svc) / med(dir_)
    print("  ratio to espeak-ng direct %.2f (goal <= 1.1)%s" % (r1, "" if r1 <= 1.1 else "  MISSED"))
    print("  ratio to espeak-ng | pacat %.2f" % (med(svc) / med(anc)))
    print("  gap between messages, service        %7.1f / %7.1f / %.1f..%.1f  (%d gaps, speech %.0f %% of the time)"
          % (med(svc_gaps), p90(svc_gaps), min(svc_gaps), max(svc_gaps), len(svc_gaps), 100 * med(svc_fill)))
    print("  gap between messages, espeak-ng      %7.1f / %7.1f / %.1f..%.1f  (%d gaps, speech %.0f %% of the time)"
          % (med(anc_gaps), p90(anc_gaps), min(anc_gaps), max(anc_gaps), len(anc_gaps), 100 * med(anc_fill)))
    print("  longest pause inside a message          %7.1f" % max(inner))
    r2 = med(svc_gaps) / med(anc_gaps)
    print("  ratio %.2f (goal <= 0.35)%s" % (r2, "" if r2 <= 0.35 else "  MISSED"))
    print("service CPU over the %d back-to-back messages, seconds (median / min..max, %d rounds each)"
          % (len(TEXTS), len(cpu["off"])))
    for mode, label in (("always", "captions shown"), ("off", "no captions   ")):
        print("  %s  %6.2f / %.2f..%.2f  (%.1f s of wall time, gap between messages %.0f ms)"
              % (label, med(cpu[mode]), min(cpu[mode]), max(cpu[mode]), med(walls[mode]), med(cap_gaps[mode])))
    r3 = med(cpu["always"]) / med(cpu["off"]) if med(cpu["off"]) > 0 else float("inf")
    print("  ratio %.2f (goal <= 1.2)%s" % (r3, "" if r3 <= 1.2 else "  MISSED"))
    mon.proc.terminate()
else:
    mon.proc.terminate()

class Recording(Monitor):
    """The monitor recorded at the server's default latency, which the sink
    then runs at (as parecord records it). Its data comes late and in large
    pieces, so a sample's time on the clock is known only up to an offset
    that differs from one recording to the next; a start is read on the
    recording's own line of samples and set beside its anchor's in the same
    recording, where the offset cancels."""
    def __init__(self):
        self.samples = 0
        self.loud = []   # the first sample of each loud chunk
        super().__init__(())

    def take(self, now, loud, samples):
        if loud:
            self.loud.append(self.samples)
        self.samples += samples

    def mark(self):
        """(samples delivered, the last loud one or -1)."""
        with self.lock:
            return self.samples, (self.loud[-1] if self.loud else -1)

    def quiet_for(self, seconds, timeout=120):
        """Waits until the recording holds `seconds` without sound after its
        last loud sample (the sink was quiet at least that long); the
        recording's end then."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            delivered, last = self.mark()
            if delivered - max(last, 0) >= seconds * RATE:
                return delivered
            time.sleep(0.02)
        sys.exit("after a silence: the sink did not fall quiet")

    def onset_after(self, delivered, timeout=20):
        """The first loud sample past `delivered`, whenever it comes: no
        window hides an early or a late start."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                for n in self.loud:
                    if n >= delivered:
                        return n
            time.sleep(0.02)
        return None

    def quiet_mark(self, seconds):
        return self.quiet_for(seconds)

    def onset(self, mark):
        n = self.onset_after(mark)
        return None if n is None else n / RATE

    def stop(self):
        self.proc.terminate()
        self.proc.wait()

class Arrival(Monitor):
    """The monitor at 5 ms latency, read on the clock: a start is the arrival
    of its first loud chunk."""
    def quiet_mark(self, seconds):
        if not self.quiet_for(seconds):
            sys.exit("after a silence: the sink did not fall quiet")
        return time.monotonic()

    def onset(self, mark):
        return self.first_loud(mark)

counter = [0]
WORDS = ["amber", "river", "stone", "cloud", "maple", "seven", "window", "forest", "paper", "silver",
         "orange", "mountain", "harbor", "violet", "candle", "meadow"]

def new_text():
    """A text never spoken before in this run."""
    counter[0] += 1
    rnd = random.Random(time.monotonic_ns())
    return "%s %s, message %d of %d" % (rnd.choice(WORDS), rnd.choice(WORDS), counter[0], rnd.randint(100, 999))

def start_after(rec, silence, start, text):
    """One start of `text` after `silence` seconds without sound: the seconds
    from the request to its first loud sample, on the reader's line (for a
    Recording the same unknown offset in every start of it)."""
    mark = rec.quiet_mark(silence)
    t0 = time.monotonic()
    done = start(text)
    at = rec.onset(mark)
    done()
    if at is None:
        sys.exit("after a silence: the speech was not heard")
    return at - t0

def service_start(text):
    ident = post(text)
    return lambda: await_completed([ident])

def paplay_start(text):
    """The anchor: espeak-ng written out and played by paplay."""
    p = subprocess.Popen(["/bin/bash", "-c",
                          'espeak-ng -v "$0" --stdout "$1" | paplay --device=vurn_null',
                          VOICE, text])
    def done():
        if p.wait() != 0:
            sys.exit("espeak-ng | paplay failed")
    return done

def paired_round(rec, silence, first):
    """The service and its anchor, each after the same silence in the same
    recording, `first` going first: the service's start behind the
    anchor's, ms. Both say the same text, new to the service: the first
    loud sample of a text lies up to 45 ms into its sound (a "p" or "c"
    starts with its closure's silence), which two different texts would add
    to the difference."""
    text = new_text()
    if first == "service":
        s = start_after(rec, silence, service_start, text)
        a = start_after(rec, silence, paplay_start, text)
    else:
        a = start_after(rec, silence, paplay_start, text)
        s = start_after(rec, silence, service_start, text)
    return (s - a) * 1000

service_cmd = json.loads(os.environ["BENCH_SERVICE_COMMAND"])
service_log = os.path.join(data_dir, "logs", "vurn-service.log")
own_service = [None]

def ready_lines():
    try:
        with open(service_log, errors="replace") as f:
            return f.read().count("SERVICE_CONTROL_READY")
    except FileNotFoundError:
        return 0

def gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True

def restart_service():
    """Stops the running service and starts it again, as the script does."""
    global service_pid
    os.kill(service_pid, 15)
    end = time.monotonic() + 30
    while not gone(service_pid) and time.monotonic() < end:
        time.sleep(0.05)
    if own_service[0] is not None:
        own_service[0].wait()
    before = ready_lines()
    with open(os.environ["BENCH_SERVICE_OUT"], "ab") as out:
        own_service[0] = subprocess.Popen(service_cmd, stdout=out, stderr=out, env=dict(
            os.environ, VURN_LOCAL_API_TOKEN=token, VURN_API_PORT=str(port)))
    service_pid = own_service[0].pid
    end = time.monotonic() + 30
    while ready_lines() <= before:
        if own_service[0].poll() is not None or time.monotonic() > end:
            sys.exit("vurn-service did not start again")
        time.sleep(0.05)

def end_own_service():
    if own_service[0] is not None and own_service[0].poll() is None:
        own_service[0].terminate()
        own_service[0].wait()

atexit.register(end_own_service)

SILENCES = [float(s) for s in os.environ.get("SILENCES", "4 10 60").split()]
rec = Recording()
time.sleep(1)
behind = {}
for silence in SILENCES:
    count = max(2, rounds // 2 if silence <= 10 else rounds // 4)
    behind[silence] = [paired_round(rec, silence, ("service", "anchor")[i % 2]) for i in range(count)]
# The first text after a start: a new service, the same silence as the
# shortest above, then its anchor.
after_start = []
for i in range(max(2, rounds // 4)):
    restart_service()
    after_start.append(paired_round(rec, min(SILENCES), "service"))
rec.stop()

# The same pairs on the clock: a monitor at 5 ms latency, each chunk taken
# at its arrival, so that no offset between a recording's line and the
# clock is assumed (a sink that mixed seconds ahead rewrites what it had
# mixed when a stream starts). The sink then runs at that latency.
arrival = {"service": [], "anchor": []}
low = Arrival()
time.sleep(1)
for i in range(max(2, rounds // 2)):
    text = new_text()
    order = [("service", service_start), ("anchor", paplay_start)]
    for name, start in (order if i % 2 == 0 else order[::-1]):
        arrival[name].append(start_after(low, min(SILENCES), start, text) * 1000)
low.proc.terminate()
end_own_service()

print("first sample of a new text after a silence, behind espeak-ng --stdout | paplay after the same silence")
print("in the same recording (at the server's default latency, kept running), milliseconds (median / min..max)")
for silence in SILENCES:
    v = behind[silence]
    print("  after %4.0f s of silence  %7.1f / %.1f..%.1f  (%d rounds)%s"
          % (silence, med(v), min(v), max(v), len(v), "" if med(v) <= 20 else "  MISSED (goal <= 20)"))
v = after_start
print("  first text after a start, %.0f s of silence  %7.1f / %.1f..%.1f  (%d starts)%s"
      % (min(SILENCES), med(v), min(v), max(v), len(v), "" if med(v) <= 20 else "  MISSED (goal <= 20)"))
v = [s - a for s, a in zip(arrival["service"], arrival["anchor"])]
print("on the clock (monitor at 5 ms latency, arrival of the first loud chunk), after %.0f s of silence:"
      % min(SILENCES))
print("  service from its request %7.1f / %.1f..%.1f, anchor from its start %7.1f / %.1f..%.1f"
      % (med(arrival["service"]), min(arrival["service"]), max(arrival["service"]),
         med(arrival["anchor"]), min(arrival["anchor"]), max(arrival["anchor"])))
print("  service behind           %7.1f / %.1f..%.1f  (%d rounds)%s"
      % (med(v), min(v), max(v), len(v), "" if med(v) <= 20 else "  MISSED (goal <= 20)"))
PY
echo "  load average before / after: $load_before / $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
stop_service
