#!/usr/bin/env bash
# Start of the service: from exec to the SERVICE_CONTROL_READY line of its
# log, with an existing data directory (made by a first start) and with a
# fresh one, beside `sqlite3` creating a WAL database with one table in a
# fresh directory of the same disk; then with 1,000, 10,000 and 100,000
# stored jobs (vurn_seed_jobs), each beside `sqlite3` opening the same file
# and counting its jobs. Rounds alternate the cases; the service is stopped
# (SIGTERM) after each of its starts. The test environment
# (PulseAudio null sink, system bus with the logind mock, Xvfb) as for a
# user's session. Prints medians, the ratios and the goals.
#
#   bash scripts/bench-start.sh [ROUNDS]     (default 9)
#
# SERVICE=path/to/vurn-service (with SEED=path/to/vurn_seed_jobs) skips the
# build (default: build/bench). HISTORIES="1000 10000" sets the seeded sizes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-9}
if [[ -z ${SERVICE:-} ]]; then
  BUILD_TARGETS="vurn-service vurn_seed_jobs" bash "$root/scripts/build.sh" "$root/build/bench" \
    -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF -DVURN_BENCH=ON >/dev/null
  SERVICE="$root/build/bench/apps/vurn-service"
  SEED="$root/build/bench/bench/vurn_seed_jobs"
fi
SEED=${SEED:-$(dirname "$SERVICE")/../bench/vurn_seed_jobs}
source "$root/scripts/free-port.sh"
source "$root/scripts/demo-env.sh"
work=$(mktemp -d)
chmod 700 "$work"
envdir="$work/run"
cleanup() {
  bash "$root/scripts/test-env.sh" stop "$envdir" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
start_demo_env pulse bus x >/dev/null
VURN_API_PORT=$(free_port) python3 - "$SERVICE" "$work" "$rounds" "$SEED" "${HISTORIES:-1000 10000 100000}" <<'PY'
import os, statistics, subprocess, sys, tempfile, time

service, work, rounds, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
histories = [int(n) for n in sys.argv[5].split()]


def start(data):
    """Milliseconds from exec to the ready line; then the service is stopped."""
    log = os.path.join(data, "logs", "vurn-service.log")
    before = open(log, errors="replace").read().count("SERVICE_CONTROL_READY") if os.path.exists(log) else 0
    out = open(os.path.join(work, "service.out"), "ab")
    t0 = time.monotonic()
    p = subprocess.Popen([service, "--data-dir", data, "--resources", os.path.join(work, "resources")],
                         stdout=out, stderr=out)
    while True:
        try:
            if open(log, errors="replace").read().count("SERVICE_CONTROL_READY") > before:
                ms = (time.monotonic() - t0) * 1000
                break
        except OSError:
            pass
        if p.poll() is not None or time.monotonic() - t0 > 30:
            sys.exit("vurn-service did not become ready (see service.out)")
        time.sleep(0.0005)
    p.terminate()
    p.wait(timeout=30)
    return ms


def sqlite_wal():
    d = tempfile.mkdtemp(dir=work)
    t0 = time.monotonic()
    subprocess.run(["sqlite3", os.path.join(d, "a.sqlite"),
                    "PRAGMA journal_mode=WAL; CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT);"],
                   check=True, stdout=subprocess.DEVNULL)
    return (time.monotonic() - t0) * 1000


existing = os.path.join(work, "existing")
start(existing)  # made by a first start, not counted
cases = {"existing data directory": lambda: start(existing),
         "fresh data directory": lambda: start(tempfile.mkdtemp(dir=work)),
         "sqlite3 creating a WAL database": sqlite_wal}
times = {k: [] for k in cases}
names = list(cases)
for r in range(rounds):
    for name in names[r % 3:] + names[:r % 3]:
        times[name].append(cases[name]())
med = {k: statistics.median(v) for k, v in times.items()}
print("== start to the ready line, %d rounds (median, min..max ms)" % rounds)
for k, v in times.items():
    print("  %-34s %8.1f   %.1f..%.1f" % (k, med[k], min(v), max(v)))
anchor = med["sqlite3 creating a WAL database"]
for k, goal in (("existing data directory", 60), ("fresh data directory", 120)):
    print("  ratio %-28s / sqlite3 %6.1fx   goal <= %d ms: %s" % (k, med[k] / anchor, goal,
                                                               "met" if med[k] <= goal else "NOT MET"))

# Stored histories: a data directory made by a first start, seeded while the
# service is stopped, then started once more (not counted) so that a start
# after an upgrade does its one-time work before the timed ones.
def sqlite_open(data):
    t0 = time.monotonic()
    subprocess.run(["sqlite3", os.path.join(data, "vurn.sqlite"), "SELECT count(*) FROM jobs;"],
                   check=True, stdout=subprocess.DEVNULL)
    return (time.monotonic() - t0) * 1000


if histories:
    seeded = {}
    for n in histories:
        d = os.path.join(work, "history-%d" % n)
        start(d)
        subprocess.run([seed, d, str(n), str(n // 20)], check=True, stdout=subprocess.DEVNULL)
        start(d)
        seeded[n] = d
    cases = {}
    for n, d in seeded.items():
        cases["%d stored jobs" % n] = (lambda d=d: start(d))
        cases["sqlite3 opening %d" % n] = (lambda d=d: sqlite_open(d))
    times = {k: [] for k in cases}
    names = list(cases)
    for r in range(rounds):
        for name in names[r % len(names):] + names[:r % len(names)]:
            times[name].append(cases[name]())
    med = {k: statistics.median(v) for k, v in times.items()}
    print("== start to the ready line with stored jobs, %d rounds (median, min..max ms)" % rounds)
    for k, v in times.items():
        print("  %-34s %8.1f   %.1f..%.1f" % (k, med[k], min(v), max(v)))
    for n in histories:
        print("  ratio %d stored jobs / sqlite3 opening the file %6.1fx" %
              (n, med["%d stored jobs" % n] / med["sqlite3 opening %d" % n]))
    small, large = min(histories), max(histories)
    if small != large:
        ratio = med["%d stored jobs" % large] / med["%d stored jobs" % small]
        print("  ratio %d / %d stored jobs %6.2fx   goal <= 1.5x: %s" % (large, small, ratio,
                                                                      "met" if ratio <= 1.5 else "NOT MET"))
print("  load average %s on %d cores (a shared machine)" % (" ".join(open("/proc/loadavg").read().split()[:3]),
                                                           os.cpu_count()))
PY
