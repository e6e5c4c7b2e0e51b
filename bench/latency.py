#!/usr/bin/env python3
"""The driver of scripts/bench-latency.sh: starts vurn-service on $D three
times (first start, after SIGTERM, after kill -9) and times health, console
status and event posts from each exec on. Standard library only."""
import http.client
import json
import os
import signal
import subprocess
import sys
import threading
import time

E = os.environ
D, SERVICE, VURN, WORK = E["D"], E["SERVICE"], E["VURN"], E["work"]
PORT, TOKEN = int(E["port"]), E["T"]
LIFE_S = float(E["DURATION"])
EARLY_S = 20.0
LOG = os.path.join(D, "logs", "vurn-service.log")

lock = threading.Lock()
timings = {"health": [], "service status": [], "POST /v1/events": []}
failures = []
refused = [0]
state = {"up": False, "started": 0.0}


def request(method, path, body=None, timeout=30):
    c = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
    h = {"Authorization": "Bearer " + TOKEN}
    if body is not None:
        h["Content-Type"] = "application/json"
    c.request(method, path, body=json.dumps(body) if body is not None else None, headers=h)
    r = c.getresponse()
    r.read()
    c.close()
    return r.status


def timed(name, f, ok):
    if not state["up"]:
        return
    t0 = time.monotonic()
    try:
        result = f()
    except ConnectionRefusedError:
        with lock:
            refused[0] += 1  # the listener is not up yet: no answer to time
        return
    except (OSError, subprocess.TimeoutExpired) as e:
        result = repr(e)[:100]
    ms = (time.monotonic() - t0) * 1000
    if not state["up"]:
        return
    with lock:
        if ok(result):
            timings[name].append((t0 - state["started"], ms))
        else:
            failures.append((name, str(result)[:100]))


def every(period, name, f, ok, stop):
    while not stop.is_set():
        timed(name, f, ok)
        time.sleep(period)


def ready_lines():
    try:
        return open(LOG, errors="replace").read().count("SERVICE_CONTROL_READY")
    except OSError:
        return 0


def start():
    before = ready_lines()
    env = dict(E, VURN_LOCAL_API_TOKEN=TOKEN, VURN_API_PORT=str(PORT))
    out = open(os.path.join(WORK, "service.out"), "ab")
    started = time.monotonic()
    proc = subprocess.Popen([SERVICE, "--data-dir", D, "--resources", E["R"]], env=env, stdout=out, stderr=out)
    while ready_lines() <= before:
        if proc.poll() is not None or time.monotonic() - started > 60:
            sys.exit("vurn-service did not become ready: see %s/service.out" % WORK)
        time.sleep(0.005)
    state["started"] = started
    state["up"] = True
    return proc


def percentile(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, int(q * len(v)))] if v else float("nan")


def main():
    stop = threading.Event()
    n = [0]

    def post():
        with lock:
            n[0] += 1
            i = n[0]
        return request("POST", "/v1/events", {"title": "Build %d" % i, "text": "Build %d finished" % i})

    # Under the local API's limits: 180 requests a minute from one address,
    # 120 for one source (health and posts share the token).
    probes = [(1.0, "health", lambda: request("GET", "/v1/health"), lambda s: s == 200),
              (0.5, "service status",
               lambda: subprocess.run([VURN, "--data-dir", D, "service", "status"], capture_output=True,
                                      timeout=30).returncode, lambda rc: rc == 0)]
    probes += [(2.2, "POST /v1/events", post, lambda s: s == 202)] * 2
    threads = [threading.Thread(target=every, args=(p, name, f, ok, stop), daemon=True)
               for p, name, f, ok in probes]
    for t in threads:
        t.start()
    for sig in (signal.SIGTERM, signal.SIGKILL, signal.SIGTERM):
        proc = start()
        time.sleep(LIFE_S)
        state["up"] = False
        proc.send_signal(sig)
        proc.wait(timeout=60)
    stop.set()
    for t in threads:
        t.join(timeout=60)
    print("request latency from each start (3 lives of %.0f s, %d posts offered)" % (LIFE_S, n[0]))
    for name, rows in timings.items():
        for label, part in (("first %.0f s" % EARLY_S, [ms for at, ms in rows if at < EARLY_S]),
                            ("later", [ms for at, ms in rows if at >= EARLY_S])):
            print("  %-16s %-12s n=%5d  p50 %8.1f ms  p99 %8.1f ms  max %8.1f ms" %
                  (name, label, len(part), percentile(part, 0.5), percentile(part, 0.99),
                   max(part) if part else float("nan")))
    print("  failed requests: %d %s; refused connections (listener not up): %d" %
          (len(failures), failures[:5], refused[0]))


main()
