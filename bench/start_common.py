"""What the start benchmarks share (scripts/bench-start.sh, bench/return_start.py):
starting vurn-service on a data directory to its ready line, console calls,
listing a source in config.toml, waiting for the kept job counters, rounds
that take turns and their report. setup() names the programs first.
Standard library only."""
import os
import socket
import sqlite3
import statistics
import subprocess
import sys
import time

RUN = {}


def setup(service, vurn, work, source_toml, rounds, env=None):
    RUN.update(service=service, vurn=vurn, work=work, source_toml=source_toml, rounds=rounds,
               env=env or dict(os.environ))


def configure(data, *source):
    """Lists the source (ID KIND NAME SUMMARY [LINE...]) in the stopped service's config.toml."""
    subprocess.run(["bash", "-c", 'source "$0"; add_source_toml "$@"', RUN["source_toml"],
                    os.path.join(data, "config.toml"), *source], check=True)


def call_ms(data, method, *args, stdin=None):
    """Milliseconds of one `vurn call` (the console program's start included)."""
    t0 = time.monotonic()
    done = subprocess.run([RUN["vurn"], "--data-dir", data, "call", method, *args], input=stdin,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit("vurn call %s failed: %s" % (method, done.stderr.decode(errors="replace")))
    return (time.monotonic() - t0) * 1000


def ready_lines(data):
    try:
        with open(os.path.join(data, "logs", "vurn-service.log"), errors="replace") as f:
            return f.read().count("SERVICE_CONTROL_READY")
    except OSError:
        return 0


def free_port():
    """A local TCP port that nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def launch(data, limit=30, env=None):
    """Starts the service on `data` (with `env`, else the run's): the process
    and the milliseconds from exec to its ready line."""
    before = ready_lines(data)
    out = open(os.path.join(RUN["work"], "service.out"), "ab")
    t0 = time.monotonic()
    p = subprocess.Popen([RUN["service"], "--data-dir", data, "--resources", os.path.join(RUN["work"], "resources")],
                         stdout=out, stderr=out, env=env or RUN["env"])
    while ready_lines(data) <= before:
        if p.poll() is not None or time.monotonic() - t0 > limit:
            sys.exit("vurn-service did not become ready (see service.out)")
        time.sleep(0.0005)
    return p, (time.monotonic() - t0) * 1000


def stop(p):
    p.terminate()
    p.wait(timeout=60)


def start(data, after_ready=None):
    """Milliseconds from exec to the ready line (with what after_ready
    returns, run while the service runs); then the service is stopped."""
    p, ms = launch(data)
    extra = after_ready(data) if after_ready else None
    stop(p)
    return (ms, extra) if after_ready else ms


def kept_total(data):
    """The total of the job counters the service kept, or None."""
    try:
        db = sqlite3.connect("file:%s?mode=ro" % os.path.join(data, "vurn.sqlite"), uri=True, timeout=5)
        row = db.execute("SELECT value FROM meta WHERE key='job_counts_kept'").fetchone()
        db.close()
    except sqlite3.Error:
        return None
    return int(row[0].split()[0]) if row else None


def counted(data, total=None, limit=300):
    """Waits until this start's count of the history has ended and been kept
    (the job counters in meta), as a session left running does; with
    `total`, until the kept total is that."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        kept = kept_total(data)
        if kept is not None and (total is None or kept == total):
            return
        time.sleep(0.2)
    sys.exit("the job counters were not kept within %d s (kept total %s, expected %s)" %
             (limit, kept_total(data), total))


def turned(items, r):
    """The items in round r's order: each round starts one further on."""
    return items[r % len(items):] + items[:r % len(items)]


def interleaved(cases):
    """ROUNDS rounds of every case, each round in another order: the times."""
    times = {k: [] for k in cases}
    for r in range(RUN["rounds"]):
        for name in turned(list(cases), r):
            times[name].append(cases[name]())
    return times


def report(title, times):
    """Prints the median and range of each case; the medians."""
    med = {k: statistics.median(v) for k, v in times.items()}
    print("== %s, %d rounds (median, min..max ms)" % (title, RUN["rounds"]))
    for k, v in times.items():
        print("  %-34s %8.1f   %.1f..%.1f" % (k, med[k], min(v), max(v)))
    return med


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])
