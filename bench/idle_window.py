#!/usr/bin/env python3
"""The measured window of scripts/bench-idle.sh.

  idle_window.py NAME SECONDS SERVICE_PID DATA_DIR LABEL=PID...
      Measures the service and each labelled process over SECONDS and prints
      one line a process: "NAME LABEL key=value ...".
  idle_window.py --commits NAME SECONDS SERVICE_PID DATA_DIR
      Counts over SECONDS what the service makes durable, from outside: the
      syncs it asks of the database's write-ahead log, of the database file
      and of any other file (strace), and the commit frames added to the log
      (read from the file every half second, so that a checkpoint that
      restarts the log loses none). Prints "NAME durable key=value ...";
      with DETAIL each sync's time and file go to stderr.
  idle_window.py --report SECONDS FILE
      Prints the figures of FILE beside their goals.

Python's standard library only."""
import glob
import os
import re
import struct
import subprocess
import sys
import time


def tasks(pid):
    """{tid: (switches, cpu ns)} of the live threads of pid."""
    out = {}
    for d in glob.glob("/proc/%d/task/*" % pid):
        try:
            status = open(d + "/status").read()
            ns = int(open(d + "/schedstat").read().split()[0])
        except OSError:
            continue
        sw = sum(int(v) for v in re.findall(r"(?:non)?voluntary_ctxt_switches:\s+(\d+)", status))
        out[int(os.path.basename(d))] = (sw, ns)
    return out


def cpu_ticks_ns(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1e9 / os.sysconf("SC_CLK_TCK")


def rss_kb(pid):
    return int(re.search(r"VmRSS:\s+(\d+)", open("/proc/%d/status" % pid).read()).group(1))


def last_id(service):
    # Reading it takes one more id.
    return int(subprocess.run(["nsenter", "-t", str(service), "-p", "cat", "/proc/sys/kernel/ns_last_pid"],
                              capture_output=True, text=True).stdout)


def last_client():
    lines = subprocess.run(["pactl", "list", "clients", "short"], capture_output=True, text=True).stdout.split("\n")
    return max(int(l.split()[0]) for l in lines if l.strip())


def wal_commits(path):
    """(salts, commit frames) of the write-ahead log as it stands: the frames
    that carry the log's current salts, in order, counted where they end a
    transaction. A checkpoint that restarts the log changes the salts."""
    try:
        data = open(path, "rb").read()
    except OSError:
        return None, 0
    if len(data) < 32:
        return None, 0
    page = struct.unpack(">I", data[8:12])[0]
    salts = data[16:24]
    commits = 0
    at = 32
    while at + 24 + page <= len(data):
        header = data[at:at + 24]
        if header[8:16] != salts:
            break
        if struct.unpack(">I", header[4:8])[0] != 0:
            commits += 1
        at += 24 + page
    return salts, commits


def durable(name, duration, service, data):
    wal = os.path.join(data, "vurn.sqlite-wal")
    trace = os.path.join(data, "..", "durable-%s.strace" % name)
    tracer = subprocess.Popen(["strace", "-f", "-qq", "-y", "-ttt", "-e", "trace=fsync,fdatasync,sync_file_range",
                               "-o", trace, "-p", str(service)], stderr=subprocess.DEVNULL)
    time.sleep(1)  # attached to every thread
    salts, seen = wal_commits(wal)
    frames = 0
    end = time.time() + duration
    while time.time() < end:
        time.sleep(0.5)
        now_salts, now_seen = wal_commits(wal)
        if now_salts != salts:
            frames += now_seen + (1 if salts and now_seen == 0 else 0)
        else:
            frames += max(0, now_seen - seen)
        salts, seen = now_salts, now_seen
    tracer.terminate()
    tracer.wait()
    syncs = {"log": 0, "database": 0, "other": 0}
    for line in open(trace):
        m = re.search(r"^\d+\s+([\d.]+) (\w+)\(\d+<([^>]*)>", line)
        if not m:
            continue
        path = m.group(3)
        kind = "log" if path.endswith("vurn.sqlite-wal") else "database" if path.endswith("vurn.sqlite") else "other"
        syncs[kind] += 1
        if os.environ.get("DETAIL"):
            print("  %s sync at %s of %s (%s)" % (name, m.group(1), path, m.group(2)), file=sys.stderr)
    os.remove(trace)
    print("%s durable log_syncs=%d database_syncs=%d other_syncs=%d commit_frames=%d" % (
        name, syncs["log"], syncs["database"], syncs["other"], frames))


def measure(name, duration, service, data, labelled):
    pids = {"service": service}
    for item in labelled:
        label, pid = item.split("=")
        pids[label] = int(pid)
    wal = os.path.join(data, "vurn.sqlite-wal")
    # The probes (a PulseAudio client each) stand outside the measured window.
    client0 = last_client()
    id0 = last_id(service)
    salts0, commits0 = wal_commits(wal)
    before = {k: (tasks(p), cpu_ticks_ns(p)) for k, p in pids.items()}
    time.sleep(duration)
    after = {k: (tasks(p), cpu_ticks_ns(p)) for k, p in pids.items()}
    salts1, commits1 = wal_commits(wal)
    id1 = last_id(service)
    client1 = last_client()
    for label, pid in pids.items():
        t0, ticks0 = before[label]
        t1, ticks1 = after[label]
        sw = sum(v[0] - t0.get(tid, (0, 0))[0] for tid, v in t1.items())
        ns = sum(v[1] - t0.get(tid, (0, 0))[1] for tid, v in t1.items())
        # Threads that came or went in the window: their time is in the
        # process's (10 ms) ticks only.
        if set(t0) != set(t1):
            ns = max(ns, ticks1 - ticks0)
        print("%s %s cpu_ms=%.1f switches=%d threads=%d rss_kb=%d" % (name, label, ns / 1e6, sw, len(t1),
                                                                    rss_kb(pid)))
    # A restarted log: at least its new commits.
    commits = commits1 - commits0 if salts0 == salts1 else commits1 + (1 if salts0 else 0)
    # The second probe is itself one new client.
    print("%s created threads=%d pulse_clients=%d commits=%d" % (name, id1 - id0 - 1, client1 - client0 - 1,
                                                                 commits))
    if os.environ.get("DETAIL"):
        t0, t1 = before["service"][0], after["service"][0]
        for tid, v in sorted(t1.items()):
            try:
                comm = open("/proc/%d/task/%d/comm" % (service, tid)).read().strip()
            except OSError:
                comm = "?"
            old = t0.get(tid, (0, 0))
            print("  %s thread %s switches=%d cpu_ms=%.2f" % (name, comm.replace(" ", "_"), v[0] - old[0],
                                                            (v[1] - old[1]) / 1e6), file=sys.stderr)


def report(duration, path, commit_seconds=0.0):
    f = {}
    for line in open(path):
        name, proc, *pairs = line.split()
        for p in pairs:
            k, v = p.split("=")
            f[(name, proc, k)] = float(v)
    per_min = 60.0 / duration
    load = open("/proc/loadavg").read().split()[:3]
    waiting = sorted({n for (n, proc, k) in f if n.startswith(("waiting-", "notified-"))},
                     key=lambda n: (n.split("-")[0] != "waiting", int(n.split("-")[1])))
    bursts = sorted({n for (n, proc, k) in f if n.startswith("burst-")}, key=lambda n: int(n.split("-")[1]))
    names = [n for n in ["bare"] + waiting + bursts + ["sources"] if (n, "service", "cpu_ms") in f]
    print("== idle, %d s windows (load average %s, %d cores, a shared machine)" % (duration, " ".join(load),
                                                                                  os.cpu_count()))
    goals = []
    for name in names:
        count = format(int(name.split("-")[1]), ",") if "-" in name else ""
        what = ("bare service" if name == "bare" else "every source configured" if name == "sources" else
                "bare service, %s jobs waiting for a summary" % count if name.startswith("waiting-") else
                "session locked, collecting, nothing shown" if name == "burst-0" else
                "session locked, from 10 s after %s notifications shown while collecting" % count
                if name.startswith("burst-") else
                "session locked, %s collected notifications waiting for a summary" % count)
        print("-- %s" % what)
        for proc in ("service", "dunst", "pactl_subscribe", "sleep"):
            print("  %-16s cpu %7.1f ms/min   wake-ups %6.2f /s   threads %2d   RSS %7.1f MiB" % (
                proc, f[(name, proc, "cpu_ms")] * per_min, f[(name, proc, "switches")] / duration,
                f[(name, proc, "threads")], f[(name, proc, "rss_kb")] / 1024))
        print("  service: threads (or processes) created %d, PulseAudio clients created %d, durable commits %d" % (
            f[(name, "created", "threads")], f[(name, "created", "pulse_clients")], f[(name, "created", "commits")]))
        cpu = f[(name, "service", "cpu_ms")] * per_min
        wakes = f[(name, "service", "switches")] / duration
        dunst_cpu = f[(name, "dunst", "cpu_ms")] * per_min
        dunst_wakes = f[(name, "dunst", "switches")] / duration
        ratio = lambda a, b: "%.2fx" % (a / b) if b else "- (dunst 0)"
        print("  ratio service / dunst: cpu %s, wake-ups %s" % (ratio(cpu, dunst_cpu), ratio(wakes, dunst_wakes)))
        if (name, "jobs", "count") in f:
            print("  jobs kept: %d" % f[(name, "jobs", "count")])
        if f.get((name, "shown", "count")):
            print("  shown in %.1f s, collected %d" % (f[(name, "shown", "ms")] / 1000,
                                                       f[(name, "shown", "collected")]))
        if name == "notified-0":
            pass  # the anchor of the notified windows
        elif name == "burst-0":
            pass  # the anchor of the burst windows
        elif name.startswith("burst-"):
            if ("burst-0", "service", "cpu_ms") in f:
                print("  ratio to the 0-notification figure (burst-0): cpu %s, wake-ups %s" % (
                    ratio(cpu, f[("burst-0", "service", "cpu_ms")] * per_min),
                    ratio(wakes, f[("burst-0", "service", "switches")] / duration)))
            goals += [("%s: cpu <= 60 ms/min" % name, cpu <= 60), ("%s: wake-ups <= 3 /s" % name, wakes <= 3)]
        elif name.startswith(("waiting-", "notified-")):
            anchor = "notified-0" if name.startswith("notified-") else "bare"
            if (anchor, "service", "cpu_ms") in f:
                bare_cpu = f[(anchor, "service", "cpu_ms")] * per_min
                bare_wakes = f[(anchor, "service", "switches")] / duration
                print("  ratio to the 0-job figure (%s): cpu %s, wake-ups %s" % (anchor, ratio(cpu, bare_cpu),
                                                                               ratio(wakes, bare_wakes)))
                if name.endswith("-10000"):
                    goals.append(("%s: cpu <= 1.5x %s" % (name, anchor), cpu <= 1.5 * bare_cpu))
            if name.endswith("-10000"):
                goals.append(("%s: cpu <= 60 ms/min" % name, cpu <= 60))
        elif name == "bare":
            rss = f[(name, "service", "rss_kb")] / f[(name, "dunst", "rss_kb")]
            print("  ratio RSS service / dunst %.2fx" % rss)
            goals += [("bare: wake-ups <= 1 /s", wakes <= 1), ("bare: RSS <= 2x dunst's", rss <= 2)]
        else:
            goals += [("sources: cpu <= 60 ms/min", cpu <= 60), ("sources: wake-ups <= 3 /s", wakes <= 3),
                      ("sources: 0 threads created", f[(name, "created", "threads")] == 0),
                      ("sources: 0 durable commits", f[(name, "created", "commits")] == 0)]
        goals.append(("%s: no PulseAudio client created" % name, f[(name, "created", "pulse_clients")] == 0))
    for name in names:
        if (name, "durable", "log_syncs") not in f:
            continue
        what = "bare service" if name == "bare" else "every source configured"
        counts = {k: int(f[(name, "durable", k)]) for k in ("log_syncs", "database_syncs", "other_syncs",
                                                              "commit_frames")}
        print("durable writes in %d quiet minutes, %s: log syncs %d, commit frames %d, database file syncs %d, "
              "other file syncs %d" % (round(commit_seconds / 60), what, counts["log_syncs"],
                                       counts["commit_frames"], counts["database_syncs"], counts["other_syncs"]))
        goals.append(("%s: 0 durable commits in %d min" % (name, round(commit_seconds / 60)),
                      counts["log_syncs"] == 0 and counts["commit_frames"] == 0))
    d_stop = f[("stopped", "daemon", "cpu_ms")] * per_min
    for name in names:
        d_idle = f[(name, "daemon", "cpu_ms")] * per_min
        ratio = d_idle / d_stop if d_stop > 0 else float("inf") if d_idle > 0 else 1.0
        print("PulseAudio daemon cpu %.1f ms/min with the %s service idle, %.1f ms/min with it stopped: %.2fx" % (
            d_idle, name, d_stop, ratio))
        goals.append(("%s: daemon cpu <= 1.5x stopped" % name, ratio <= 1.5 or d_idle - d_stop < 1.0))
    for goal, met in goals:
        print("goal %-36s %s" % (goal, "met" if met else "NOT MET"))


if __name__ == "__main__":
    if sys.argv[1] == "--report":
        report(float(sys.argv[2]), sys.argv[3], float(sys.argv[4]) if len(sys.argv) > 4 else 0.0)
    elif sys.argv[1] == "--commits":
        durable(sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
    else:
        measure(sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5:])
