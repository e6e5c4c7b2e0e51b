#!/usr/bin/env python3
"""The return case of scripts/bench-start.sh (ONLY=return): a user's history (vurn_seed_jobs
... return) at each size of HISTORIES, seeded and counted while the session
is locked, then, each round on a fresh copy of it, the return start (the
first with the user present) and a later start, both timed from the ready
line for WINDOW seconds; then the searches, by every size's service
running at once. Standard library only."""
import json
import math
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from start_common import RUN, setup, configure, call_ms, free_port, launch, stop, start, counted, load, turned  # noqa: E402

E = os.environ
WORK, SEED = E["work"], E["SEED"]
HISTORIES = [int(n) for n in E.get("HISTORIES", "1000 10000 100000").split()]
ROUNDS = int(E.get("ROUNDS", "3"))
WINDOW_S = float(E.get("WINDOW", "20"))
PROBE_S = float(E.get("PROBE_MS", "20")) / 1000
LOUD = 600
CASES = ("return start", "later start")
# The report's heading of the searches, after each round's starts.
SEARCH = "search, every size's service running at once"
SCRIPTS = E["SCRIPTS"]
setup(E["SERVICE"], E["VURN"], WORK, os.path.join(SCRIPTS, "source-toml.sh"), ROUNDS)

# Every mixed job's title holds each of these; a syllable triple of the
# seeded event bodies is held by about one job in a hundred.
TITLE = "季度预算评审会议纪要与后续安排"
COMMON = [TITLE[i:i + 4] for i in range(len(TITLE) - 3)]
SYLLABLES = ["ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "be", "du"]


# Searches of each kind after the first, in each round.
AGAIN = 4
# Items a page of the rare word's searches holds at every size when asked for
# a short page: the fewest that any of its words gives at 1,000 jobs (3 to 12
# there, a full page of 50 from 10,000 on), so that the pages compared are
# alike.
SHORT_PAGE = 3


def rare(r):
    return SYLLABLES[(7 * r) % 10] + SYLLABLES[(3 * r + 1) % 10] + SYLLABLES[(r + 5) % 10]


def lock_hint(locked):
    """The session's locked hint on the logind mock: locked while the user is away."""
    subprocess.run(["gdbus", "call", "--system", "-d", "org.freedesktop.login1", "-o",
                    "/org/freedesktop/login1/session/c1", "-m", "org.freedesktop.login1.Session.SetLockedHint",
                    "true" if locked else "false"], check=True, stdout=subprocess.DEVNULL)


def keep_present():
    """The user at the computer: pointer input every 2 s on the display."""
    while True:
        subprocess.run(["xdotool", "mousemove_relative", "--", "1", "0", "mousemove_relative", "--", "-1", "0"])
        time.sleep(2)


class Monitor:
    """The null sink's monitor at 5 ms latency: the arrival of loud chunks."""

    def __init__(self):
        self.proc = subprocess.Popen(["parec", "--device=vurn_null.monitor", "--format=s16le", "--rate=16000",
                                      "--channels=1", "--raw", "--latency-msec=5"], stdout=subprocess.PIPE)
        self.loud = []
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        while True:
            data = self.proc.stdout.read(160)
            if not data:
                return
            if len(data) % 2 == 0 and any(abs(v) > LOUD for v in memoryview(data).cast("h")):
                self.loud.append(time.monotonic())

    def first_after(self, t0, timeout):
        end = t0 + timeout
        while time.monotonic() < end:
            heard = [t for t in self.loud if t >= t0]
            if heard:
                return heard[0]
            time.sleep(0.005)
        return None


def sql(data, query, *params):
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(data, "vurn.sqlite"), uri=True, timeout=10)
    try:
        row = db.execute(query, params).fetchone()
        return row[0] if row else None
    finally:
        db.close()


SHOWN = ("SELECT count(*) FROM jobs WHERE is_deleted=0 AND is_archived=0 AND id NOT IN "
         "(SELECT original_job_id FROM briefing_members)")


def served_total(data):
    """The total of the job counters the running service answers, or None."""
    return snapshot_call(data)[1]


def snapshot_call(data):
    """One `workspace.get` as the window calls it: its ms (the console
    program's start included) and the counters' total it answered."""
    with tempfile.TemporaryFile(dir=WORK) as out:  # a file, not a pipe: the answer is read after the timing
        t0 = time.monotonic()
        done = subprocess.run([RUN["vurn"], "--data-dir", data, "call", "workspace.get"], stdout=out,
                              stderr=subprocess.PIPE)
        ms = (time.monotonic() - t0) * 1000
        if done.returncode != 0:
            sys.exit("vurn call workspace.get failed: %s" % done.stderr.decode(errors="replace"))
        out.seek(0)
        try:
            return ms, json.load(out)["counts"]["total"]
        except (ValueError, KeyError, TypeError):
            return ms, None


def settled(data, t_ready, window, limit=300):
    """The ms from the ready line until the return briefings were built and
    the counters the service answers held the real total (the shown jobs; a
    return briefing stands for its members), as a session left running
    does. Asked only once the window is over: a reader of the bench's own
    during it would hold the service's log copies and share its disk. Where
    the counters were current by the window's end, the window's own calls
    tell since when; otherwise it waits as before."""
    if not sql(data, "SELECT count(*) FROM meta WHERE key='backlog_pending'"):
        shown, since = sql(data, SHOWN), None
        for t, (_, total) in window:
            since = (since or t) if total == shown else None
        if since is not None:
            return (since - t_ready) * 1000
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if not sql(data, "SELECT count(*) FROM meta WHERE key='backlog_pending'"):
            if served_total(data) == sql(data, SHOWN):
                return (time.monotonic() - t_ready) * 1000
        time.sleep(0.5)
    sys.exit("the counters did not hold the total within %d s" % limit)


def prepare(n):
    """A data directory with the history of n jobs, made by a first start,
    seeded and counted while the session is locked; the seconds it took to
    seed."""
    d = os.path.join(WORK, "history-%d" % n)
    lock_hint(True)
    start(d)
    subprocess.run(["bash", "-c", 'source "$0"; set_config_toml "$1" settings.speech provider \'"system"\'; '
                    'set_config_toml "$1" settings output_language \'"en"\'',
                    os.path.join(SCRIPTS, "config-toml.sh"), os.path.join(d, "config.toml")], check=True)
    configure(d, "bench", "local", "Bench", "true")
    subprocess.run(["bash", "-c", 'source "$0"; add_mail_source_toml "$1" bench-mail Mail VURN_MAIL_BENCH_PASSWORD true',
                    os.path.join(SCRIPTS, "mail-source-toml.sh"), os.path.join(d, "config.toml")], check=True)
    configure(d, "bench-summarised", "notification", "Chat", "true", 'bundle_id = "org.example.Chat"')
    t0 = time.monotonic()
    subprocess.run([SEED, d, str(n), "0", "return"], check=True, stdout=subprocess.DEVNULL)
    seeded = time.monotonic() - t0
    total = sql(d, SHOWN)
    start(d, lambda data: counted(data, total, limit=600))
    kept = sql(d, "SELECT count(*) FROM jobs")
    if kept != n + n // 10:
        sys.exit("%d of the %d seeded jobs are left after a start" % (kept, n + n // 10))
    return d, seeded, total


def every(period, until, f, into):
    """Calls f every `period` s (start to start) until `until`: (when, ms)."""
    while time.monotonic() < until:
        t0 = time.monotonic()
        into.append((t0, f()))
        time.sleep(max(0.0, period - (time.monotonic() - t0)))


def spoken(data, monitor, out):
    """A new text posted at the ready line: ms to its first sound."""
    text = "Build %d finished" % (time.monotonic_ns() % 100000)
    key = "bench-return-%d" % time.monotonic_ns()
    out["text"], out["posted"] = text, int(time.time() * 1000)
    t0 = time.monotonic()
    done = subprocess.run([RUN["vurn"], "--data-dir", data, "playback", "speak", "--params-stdin", "--request-key",
                           key], input=('{"text":"%s"}' % text).encode(), capture_output=True)
    if done.returncode != 0:
        sys.exit("playback speak failed: %s" % (done.stdout + done.stderr).decode(errors="replace"))
    # The job it created, which the bench's reads after the window look up by id: a scan of every stored
    # job's text would evict the caches of the service, whose search is timed next.
    try:
        created = json.loads(done.stdout)["operation"]["resources"]
        out["job"] = next(r["id"] for r in created if r.get("kind") == "job")
    except (ValueError, KeyError, TypeError, StopIteration):
        sys.exit("playback speak named no job: %s" % done.stdout.decode(errors="replace"))
    heard = monitor.first_after(t0, max(60.0, WINDOW_S))
    out["sound"] = (heard - t0) * 1000 if heard else float("nan")


def said(data, posted):
    """Once the posted text was heard, waits (after the window) until its
    job is stored as spoken, so that the service stops once it has been said."""
    end = time.monotonic() + 30
    while not math.isnan(posted["sound"]) and spoken_at(data, posted["job"]) is None and time.monotonic() < end:
        time.sleep(0.2)


def spoken_at(data, job):
    """When the job of the posted text was spoken as audio, or None."""
    return sql(data, "SELECT json_extract(data,'$.delivered_at') FROM jobs WHERE id=?1 "
               "AND json_extract(data,'$.delivery_mode')='audio'", job)


def check_heard(data, posted):
    """Says so when the posted text was not spoken, or another job was first."""
    ours = spoken_at(data, posted["job"])
    if ours is None:
        print("  the text posted at the ready line was not spoken (%.0f ms to a first sound)" % posted["sound"],
              flush=True)
        return
    first = sql(data, "SELECT group_concat(json_extract(data,'$.kind')||' '||id) FROM jobs WHERE "
                "json_extract(data,'$.delivery_mode')='audio' AND json_extract(data,'$.delivered_at') BETWEEN ?1 AND ?2",
                posted["posted"], ours - 1)
    if first:
        print("  spoken before the text posted at the ready line: %s" % first, flush=True)


def major_faults(pid):
    """The page faults of the process that read from the disk so far."""
    return int(open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[9])


# The service's threads whose processor time a search is given, by name:
# the database thread, and those named after the program (the control
# endpoint's among them).
THREADS = {"vurn-database": "database thread ms a search, ", "vurn-service": "service threads ms a search, "}
# The figure of the items a page of a search kind held.
ITEMS = "items a page, "


def thread_ms(pid):
    """ms of processor time so far of the process's threads, by their name."""
    times = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            task = "/proc/%d/task/%s/" % (pid, tid)
            with open(task + "comm") as comm, open(task + "schedstat") as stat:
                name, ns = comm.read().strip(), int(stat.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            continue  # a thread that ended meanwhile
        times[name] = times.get(name, 0) + ns / 1e6
    return times


def search_services(prepared):
    """Each size's service started again on the history its later start
    left, all at once, each on a local API port of its own, with the user
    present: the processes, once the counters of each hold the total."""
    running = {}
    try:
        for n in HISTORIES:
            env = dict(RUN["env"], VURN_API_PORT=str(free_port()))
            running[n] = launch(prepared[n], limit=120, env=env)[0], time.monotonic()
        for n, (_, t_ready) in running.items():
            settled(prepared[n], t_ready, [])
    except SystemExit:  # none is left running
        for p, _ in running.values():
            p.terminate()
        raise
    return {n: p for n, (p, _) in running.items()}


def searched(prepared, pids, r):
    """ms of `messages list` for a word every job holds, a rare one, none,
    and rare ones asking for short pages, at every size, by the services
    running at once: each word is searched at every size in turn (the order
    turning with the round, and reversed for every other word), so that the
    figures of one kind at every size come from the same minutes of a
    machine whose speed drifts. The first of each kind after the start, then
    (as "search again") the median of AGAIN more of each kind, other words,
    once the first have met the service's caches. Beside them, read outside
    the timed span: the service's page faults that read the disk during each
    search, and the processor time of its database thread and of its other
    threads (THREADS) for each search (the median of all of a kind), and
    the items a page of each kind held (their mean). The figures by size."""
    faults = {n: {} for n in prepared}
    threads = {n: {} for n in prepared}
    pages = {n: {} for n in prepared}

    def listed(n, word, kind=None, limit=None):
        data, pid = prepared[n], pids[n]
        before = major_faults(pid)
        held = thread_ms(pid)
        params = {"search": word}
        if limit:
            params["limit"] = limit
        t0 = time.monotonic()
        done = subprocess.run([RUN["vurn"], "--data-dir", data, "messages", "list", "--params-stdin"],
                              input=json.dumps(params).encode(), capture_output=True)
        ms = (time.monotonic() - t0) * 1000
        if done.returncode != 0:
            sys.exit("messages list failed: %s" % (done.stdout + done.stderr).decode(errors="replace"))
        items = len(json.loads(done.stdout)["items"])
        if limit and items != limit:
            sys.exit("a page of %d asked for %r holds %d items at %d jobs" % (limit, word, items, n))
        if kind:
            pages[n].setdefault(kind, []).append(items)
            faults[n].setdefault(kind, []).append(major_faults(pid) - before)
            after = thread_ms(pid)
            for name, label in THREADS.items():
                threads[n].setdefault(label + kind, []).append(after.get(name, 0) - held.get(name, 0))
        return ms
    order = turned(HISTORIES, r)
    for n in order:
        listed(n, "warmup")  # the connection's first search, not counted
    words = {"word in every job": lambda i: COMMON[(r + i) % len(COMMON)],
             "word in 1 of 100 jobs": lambda i: rare(r + 3 * i),
             "word in no job": lambda i: "zq%dxw" % r if i == 0 else "zq%dxw%d" % (r, i)}
    # Rare words again, each asking for a page of SHORT_PAGE items: the five
    # of the round's ten (rare() repeats after ten) that the full pages do not search.
    short = "word in 1 of 100 jobs, pages of %d" % SHORT_PAGE
    limits = {short: SHORT_PAGE}
    words[short] = lambda i: rare(r + 3 * i + 5)
    figures = {n: {} for n in prepared}
    again = {n: {kind: [] for kind in words} for n in prepared}
    for i in range(AGAIN + 1):
        for kind, word in words.items():
            for n in (order if i % 2 == 0 else order[::-1]):
                ms = listed(n, word(i), kind, limits.get(kind))
                if i == 0:
                    figures[n]["search, " + kind] = ms
                else:
                    again[n][kind].append(ms)
    for n in prepared:
        figures[n].update({"search again, " + kind: statistics.median(ms) for kind, ms in again[n].items()})
        figures[n].update({"disk-read faults a search, " + kind: sum(v) / len(v) for kind, v in faults[n].items()})
        figures[n].update({k: statistics.median(ms) for k, ms in threads[n].items()})
        figures[n].update({ITEMS + kind: statistics.mean(v) for kind, v in pages[n].items()})
    return figures


def timed_start(data, monitor):
    """One start with the user present: its figures (ms). The service is
    stopped once the counters it answers are current."""
    p, ready = launch(data, limit=120)
    t_ready = time.monotonic()
    until = t_ready + WINDOW_S
    window, probes, sound = [], [], {}
    # Nothing of the bench reads the database until the window is over.
    threads = [threading.Thread(target=every, args=(0.5, until, lambda: snapshot_call(data), window)),
               threading.Thread(target=every, args=(PROBE_S, until, lambda: call_ms(data, "operations.list"), probes)),
               threading.Thread(target=spoken, args=(data, monitor, sound))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    kept = {"counters current": settled(data, t_ready, window)}
    said(data, sound)
    calls = [ms for _, (ms, _) in window]
    probe = [ms for _, ms in probes]
    figures = {"ready line": ready, "first workspace.get": calls[0],
               "workspace.get in %.0f s, median" % WINDOW_S: statistics.median(calls[1:] or calls),
               "workspace.get in %.0f s, max" % WINDOW_S: max(calls),
               "text posted to first sound": sound["sound"],
               "counters current": kept["counters current"],
               "control probe, median": statistics.median(probe),
               "control probe, longest wait": max(probe) - statistics.median(probe),
               "control probe, waits over 100 ms": sum(ms - statistics.median(probe) > 100 for ms in probe)}
    stop(p)
    check_heard(data, sound)
    return figures


def flushed_copy(src, dst):
    """Copies a data directory and writes the copy to the disk. Left in the
    page cache, the copy (a gigabyte at 100,000 jobs) would be written back
    during the timed start, and that start's first syncs would wait behind
    it: a user's start finds its files on the disk."""
    shutil.copytree(src, dst)
    for where, _, files in os.walk(dst):
        for name in [f for f in files if os.path.isfile(os.path.join(where, f))] + ["."]:
            fd = os.open(os.path.join(where, name), os.O_RDONLY)
            try:
                os.fsync(fd)
            finally:
                os.close(fd)


def prepare_all():
    """Each size's data directory, seeded and counted, with its copy."""
    prepared = {}
    for n in HISTORIES:
        d, seeded, total = prepare(n)
        # A data directory keeps its path: each round starts from this copy.
        flushed_copy(d, d + "-seeded")
        prepared[n] = d
        print("seeded %d jobs (+%d waiting for their summary) in %.1f s; %d kept after the deletions" %
              (n, n // 10, seeded, total), flush=True)
    return prepared


def built(data):
    """The return briefings stored, by their mode: timeline (of jobs waiting
    for their summary) and ordinary: (briefings, members) of each."""
    counts = {"timeline": (0, 0), "ordinary": (0, 0)}
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(data, "vurn.sqlite"), uri=True, timeout=10)
    try:
        for mode, jobs, members in db.execute(
                "SELECT CASE WHEN json_extract(j.data,'$.summary_mode')='timeline' THEN 'timeline' ELSE 'ordinary' END,"
                " count(DISTINCT j.id), count(*) FROM jobs j JOIN briefing_members bm ON bm.briefing_job_id=j.id"
                " GROUP BY 1"):
            counts[mode] = (jobs, members)
    finally:
        db.close()
    return counts


def run_rounds(prepared, monitor):
    """ROUNDS rounds, each size in turn starting from its seeded copy: the
    figures of each (size, case), with the searches after each round's starts,
    and the briefings each start built (of the last round)."""
    results = {(n, case): {} for n in HISTORIES for case in CASES + (SEARCH,)}
    briefings = {}
    for r in range(ROUNDS):
        for n in turned(HISTORIES, r):
            d = prepared[n]
            shutil.rmtree(d)
            flushed_copy(d + "-seeded", d)
            lock_hint(False)
            before = built(d)
            for case in CASES:
                for k, v in timed_start(d, monitor).items():
                    results[(n, case)].setdefault(k, []).append(v)
                if sql(d, "SELECT count(*) FROM meta WHERE key='backlog_pending'"):
                    print("  %d jobs, round %d: the return briefings were not built in the %s" % (n, r + 1, case))
                after = built(d)
                briefings[(n, case)] = {mode: (after[mode][0] - before[mode][0], after[mode][1] - before[mode][1])
                                        for mode in after}
                before = after
            lock_hint(True)
            print("round %d of %d, %d jobs done (load %s)" % (r + 1, ROUNDS, n, load()), flush=True)
        lock_hint(False)
        procs = search_services(prepared)
        try:
            by_size = searched(prepared, {n: p.pid for n, p in procs.items()}, r)
        finally:
            for p in procs.values():
                stop(p)
        lock_hint(True)
        for n, figures in by_size.items():
            for k, v in figures.items():
                results[(n, SEARCH)].setdefault(k, []).append(v)
        print("round %d of %d, searches done (load %s)" % (r + 1, ROUNDS, load()), flush=True)
    return results, briefings


def page_items(k, n, results):
    """The mean items a page of a search's figure held at size n, or none
    for a figure of no search."""
    kind = k.split(", ", 1)[1] if k.startswith(("search, ", "search again, ")) else None
    return statistics.mean(results[(n, SEARCH)][ITEMS + kind]) if kind else None


def alike_base(k, n, results):
    """The size a search's figure at size n is held to: the smallest whose
    pages held alike items (the time of a page follows its items: a full
    page at 100,000 jobs against a few at 1,000), n itself where none
    smaller did; the smallest size for any other figure."""
    here = page_items(k, n, results)
    if here is None:
        return min(HISTORIES)
    return next(m for m in sorted(HISTORIES) if abs(page_items(k, m, results) - here) < 1)


def goal(k, n, v, case, results):
    """The goal beside a figure: <= 1.5x its figure at the smallest size (a
    search's, at the smallest whose pages held alike items); the database
    thread held <= 100 ms at the largest."""
    if k == "control probe, longest wait" and n == max(HISTORIES):
        return "goal: the longest <= 100 ms at %d jobs: %s" % (n, "met" if max(v) <= 100 else "NOT MET")
    if n == min(HISTORIES) or k.startswith("control probe"):
        return ""
    if k.startswith(("disk-read faults", ITEMS)):
        return "(no goal)"
    def ratio(m):
        base = statistics.median(results[(m, case)][k])
        return statistics.median(v) / base if base else float("inf")
    small, m = min(HISTORIES), alike_base(k, n, results)
    if m == n:
        return "%5.2fx  (no goal: no smaller size's pages held %.1f items)" % (ratio(small), page_items(k, n, results))
    if k == "counters current" or k.startswith(tuple(THREADS.values())):
        return "%5.2fx  (no goal)" % ratio(small)
    against = "" if m == small else "  (against %d jobs, whose pages held alike items; %.2fx its %d-job figure)" % (
        m, ratio(small), small)
    return "%5.2fx  %s%s" % (ratio(m), "met" if ratio(m) <= 1.5 else "NOT MET", against)


def print_report(results, briefings):
    small = min(HISTORIES)
    for case in CASES + (SEARCH,):
        alike = ", a search's at the smallest size whose pages held alike items" if case == SEARCH else ""
        print("== %s, %d rounds (median, min..max ms; goal: each <= 1.5x its %d-job figure%s)" %
              (case, ROUNDS, small, alike))
        for k in results[(small, case)]:
            for n in HISTORIES:
                v = results[(n, case)][k]
                print("  %-32s %7d jobs %9.1f   %.1f..%.1f   %s" %
                      (k, n, statistics.median(v), min(v), max(v), goal(k, n, v, case, results)))
    for (n, case), modes in briefings.items():
        print("  briefings built by the %s at %d jobs (last round): %s" %
              (case, n, ", ".join("%d %s of %d members" % (jobs, mode, members)
                                  for mode, (jobs, members) in modes.items())))
    print("  load average %s at the end, on %d cores (a shared machine)" % (load(), len(os.sched_getaffinity(0))))


def main():
    threading.Thread(target=keep_present, daemon=True).start()
    monitor = Monitor()
    print_report(*run_rounds(prepare_all(), monitor))
    monitor.proc.terminate()


main()
