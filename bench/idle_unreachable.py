#!/usr/bin/env python3
"""The unreachable-AI windows of scripts/bench-idle.sh, beside their anchors.

  idle_unreachable.py SECONDS FILE
      From the window lines of FILE: for each "unreachable-N" window the
      service's CPU a minute, its failed attempts and the CPU of one, beside
      dunst, `pactl subscribe` and `sleep` in the same window and the bare
      service; then "unreachable-N-after" (every job past its tries). Prints
      nothing when FILE has no such window.

Goals: the CPU of one failed attempt at 10,000 waiting at most 1.5 times its
figure at 100; with 10,000 waiting, CPU a minute at most 1.5 times the
figure at 100 at the same rate of attempts; once no attempt is due, at most
60 ms a minute.

Python's standard library only."""
import os
import sys


def main(duration, path):
    f = {}
    for line in open(path):
        name, proc, *pairs = line.split()
        for p in pairs:
            k, v = p.split("=")
            f[(name, proc, k)] = float(v)
    sizes = sorted({int(n.split("-")[1]) for (n, _, _) in f if n.startswith("unreachable-")})
    if not sizes:
        return
    per_min = 60.0 / duration
    load = open("/proc/loadavg").read().split()[:3]
    print("== AI service configured but unreachable, %d s windows (load average %s, %d cores)" % (
        duration, " ".join(load), os.cpu_count()))
    if ("bare", "service", "cpu_ms") in f:
        print("  anchor: bare service cpu %.1f ms/min" % (f[("bare", "service", "cpu_ms")] * per_min))
    per_attempt = {}
    per_minute = {}
    rate = {}
    for n in sizes:
        name = "unreachable-%d" % n
        if (name, "service", "cpu_ms") not in f:
            continue
        cpu = f[(name, "service", "cpu_ms")] * per_min
        attempts = f.get((name, "attempts", "failed"), 0.0)
        per_minute[n] = cpu
        rate[n] = attempts * per_min
        per_attempt[n] = f[(name, "service", "cpu_ms")] / attempts if attempts else float("inf")
        print("-- %s jobs waiting" % format(n, ","))
        print("  service cpu %8.1f ms/min   failed attempts %5.1f /min   cpu per failed attempt %6.2f ms   "
              "wake-ups %6.2f /s" % (cpu, rate[n], per_attempt[n], f[(name, "service", "switches")] / duration))
        for proc in ("dunst", "pactl_subscribe", "sleep"):
            print("  anchor %-16s cpu %7.1f ms/min" % (proc, f[(name, proc, "cpu_ms")] * per_min))
        after = name + "-after"
        if (after, "service", "cpu_ms") in f:
            idle = f[(after, "service", "cpu_ms")] * per_min
            per_minute[(n, "after")] = idle
            print("  after the last attempt: service cpu %.1f ms/min, wake-ups %.2f /s, attempts %d "
                  "(anchor dunst %.1f ms/min)" % (idle, f[(after, "service", "switches")] / duration,
                                                   f.get((after, "attempts", "failed"), 0.0),
                                                   f[(after, "dunst", "cpu_ms")] * per_min))
    goals = []
    if 100 in per_attempt and 10000 in per_attempt:
        goals.append(("cpu of a failed attempt at 10,000 <= 1.5x at 100 (%.2f vs %.2f ms)" % (
            per_attempt[10000], per_attempt[100]), per_attempt[10000] <= 1.5 * per_attempt[100]))
        same_rate = per_minute[100] * (rate[10000] / rate[100]) if rate.get(100) else float("inf")
        goals.append(("cpu/min at 10,000 <= 1.5x at 100 at the same attempt rate (%.1f vs %.1f ms/min)" % (
            per_minute[10000], same_rate), per_minute[10000] <= 1.5 * same_rate))
    for n in sizes:
        if (n, "after") in per_minute:
            goals.append(("after the last attempt at %s: cpu <= 60 ms/min" % format(n, ","),
                          per_minute[(n, "after")] <= 60))
    for goal, met in goals:
        print("goal %-72s %s" % (goal, "met" if met else "NOT MET"))


if __name__ == "__main__":
    main(float(sys.argv[1]), sys.argv[2])
