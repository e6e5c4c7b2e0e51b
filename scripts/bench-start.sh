#!/usr/bin/env bash
# Start of the service: from exec to the SERVICE_CONTROL_READY line of its
# log, with an existing data directory (made by a first start) and with a
# fresh one, beside `sqlite3` creating a WAL database with one table in a
# fresh directory of the same disk; then with 1,000, 10,000 and 100,000
# stored jobs (vurn_seed_jobs), each beside `sqlite3` opening the same file
# and counting its jobs. Rounds alternate the cases; the service is stopped
# (SIGTERM) after each of its starts. With each stored history, also the
# window's first "workspace.get" after a start (`vurn call`, from the ready
# line) beside the same call right after it. Then the ready line with 10,000
# summary jobs that used every try (failed, kept until the user acts) and
# with 10,000 waiting for their summary, beside the existing data directory.
# Every seeded job names a source that config.toml lists, as a user's do (a
# start drops the jobs of a source that is not listed).
# The test environment (PulseAudio null sink, system bus with the logind
# mock, Xvfb) as for a user's session. Prints medians, the ratios and the
# goals.
#
#   bash scripts/bench-start.sh [ROUNDS]     (default 9)
#
# ONLY=return runs instead the return after a long absence
# (bench/return_start.py, 3 rounds by default): at each size of HISTORIES
# the history a user builds (vurn_seed_jobs ... return: the mixed history
# with one job in twenty open and its mail jobs with their fetched, analysed
# mails, one job in ten more from a listed notification source waiting for
# its summary with no model, one spoken job in ten deleted), its sources
# listed in config.toml (the mail source on the test environment's
# Dovecot), seeded and counted while the session is locked until the kept
# counters hold the real total. Then each round, on a fresh copy of it,
# with the session unlocked and pointer input every 2 s: the return start
# (the first with the user present, which builds the return briefings) and
# a later start; the report's last lines give the briefings each start
# built, by their mode. From each ready line, for WINDOW s (20): the first
# `workspace.get` and one every 0.5 s after it (median, max), a text posted
# (`vurn playback speak`, the system voice) to its first sound on the null
# sink's monitor, and `vurn call operations.list` (a cheap database read)
# every PROBE_MS (20), whose longest answer beyond its median is the
# longest the database thread was held. Each start runs on until its
# briefings are built and the counters it answers hold the total again (the
# time from the ready line is a figure too, without a goal), as a session
# left running does; nothing of the bench reads the database during the
# window. After each round's starts, search: every size's service started
# again on what its later start left, all at once (each on a local API port
# of its own), and once their counters are current, each word searched at
# every size in turn, so that a kind's figures at every size come from the
# same minutes of a machine whose speed drifts (`vurn messages list`: a word
# every job holds, one of 1 in 100, none, and rare words asking for pages of
# 3 items, which every size fills alike; the first of each kind, then, as
# "search again", the median of four more words of each kind; beside them,
# a search, the service's page faults that read the disk and the processor
# time of its database thread and of its threads named after the program,
# without a goal, and the items a page of each kind held).
# Goals: each figure <= 1.5x its figure at the smallest size, a search's at
# the smallest size whose pages held alike items (the time of a page follows
# its items: the rare word's full page holds a few at 1,000 jobs and 50 from
# 10,000 on, so that it is held to its 10,000-job figure, and its pages of 3
# to their 1,000-job one); the database thread held <= 100 ms at the largest.
#
#   ONLY=return ROUNDS=3 HISTORIES="1000 10000" bash scripts/bench-start.sh
#
# SERVICE=path/to/vurn-service (with SEED=path/to/vurn_seed_jobs and
# VURN=path/to/vurn) skips the build (default: build/bench).
# HISTORIES="1000 10000" sets the seeded sizes; BACKLOG=0 leaves out the
# failed and waiting jobs. KEEP_WORK=1 keeps the work directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
default_rounds=9
if [[ ${ONLY:-} == return ]]; then default_rounds=3; fi
rounds=${1:-${ROUNDS:-$default_rounds}}
if [[ -z ${SERVICE:-} ]]; then
  BUILD_TARGETS="vurn-service vurn vurn_seed_jobs" bash "$root/scripts/build.sh" "$root/build/bench" \
    -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF -DVURN_BENCH=ON >/dev/null
  SERVICE="$root/build/bench/apps/vurn-service"
  SEED="$root/build/bench/bench/vurn_seed_jobs"
fi
SEED=${SEED:-$(dirname "$SERVICE")/../bench/vurn_seed_jobs}
VURN=${VURN:-$(dirname "$SERVICE")/vurn}
source "$root/scripts/free-port.sh"
source "$root/scripts/demo-env.sh"
work=$(mktemp -d)
chmod 700 "$work"
envdir="$work/run"
cleanup() {
  bash "$root/scripts/test-env.sh" stop "$envdir" >/dev/null 2>&1 || true
  if [[ -n ${KEEP_WORK:-} ]]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
if [[ ${ONLY:-} == return ]]; then
  start_demo_env pulse bus x imap >/dev/null
  export work SERVICE VURN SEED ROUNDS=$rounds SCRIPTS="$root/scripts" VURN_API_PORT=$(free_port)
  cat "$IMAP_CA_FILE" "${SSL_CERT_FILE:-/etc/ssl/certs/ca-certificates.crt}" >"$work/ca.pem"
  export SSL_CERT_FILE="$work/ca.pem" VURN_MAIL_BENCH_PASSWORD=$IMAP_PASSWORD
  python3 "$root/bench/return_start.py"
  exit
fi
start_demo_env pulse bus x >/dev/null
VURN_API_PORT=$(free_port) python3 - "$SERVICE" "$work" "$rounds" "$SEED" "${HISTORIES:-1000 10000 100000}" \
  "$VURN" "${BACKLOG:-1}" "$root/scripts/source-toml.sh" <<'PY'
import os, sqlite3, statistics, subprocess, sys, tempfile, time

service, work, rounds, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
histories = [int(n) for n in sys.argv[5].split()]
vurn, backlog, source_toml = sys.argv[6], sys.argv[7] != "0", sys.argv[8]
sys.path.insert(0, os.path.join(os.path.dirname(source_toml), "..", "bench"))
from start_common import setup, configure, call_ms, start, counted, interleaved, report  # noqa: E402
setup(service, vurn, work, source_toml, rounds)


def first_snapshot(data):
    """The first workspace.get after the ready line, then the same call again."""
    return call_ms(data, "workspace.get"), call_ms(data, "workspace.get")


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
        configure(d, "bench", "local", "Bench", "true")
        subprocess.run([seed, d, str(n), str(n // 20)], check=True, stdout=subprocess.DEVNULL)
        start(d, counted)
        seeded[n] = d
    cases = {}
    for n, d in seeded.items():
        cases["%d stored jobs" % n] = (lambda d=d: start(d))
        cases["sqlite3 opening %d" % n] = (lambda d=d: sqlite_open(d))
    med = report("start to the ready line with stored jobs", interleaved(cases))
    for n in histories:
        print("  ratio %d stored jobs / sqlite3 opening the file %6.1fx" %
              (n, med["%d stored jobs" % n] / med["sqlite3 opening %d" % n]))
    small, large = min(histories), max(histories)
    if small != large:
        ratio = med["%d stored jobs" % large] / med["%d stored jobs" % small]
        print("  ratio %d / %d stored jobs %6.2fx   goal <= 1.5x: %s" % (large, small, ratio,
                                                                      "met" if ratio <= 1.5 else "NOT MET"))

    # The window's first snapshot after a start, beside the same call right after.
    calls = {}
    def snapshot_case(d):
        _, (first, second) = start(d, first_snapshot)
        calls.setdefault(d, []).append(second)
        return first
    times = interleaved({"%d stored jobs, first" % n: (lambda d=d: snapshot_case(d)) for n, d in seeded.items()})
    for n, d in seeded.items():
        times["%d stored jobs, the call after" % n] = calls[d]
    med = report("the first workspace.get after a start (vurn call)", times)
    if small != large:
        ratio = med["%d stored jobs, first" % large] / med["%d stored jobs, first" % small]
        print("  ratio first snapshot %d / %d stored jobs %6.2fx   goal <= 1.5x: %s" %
              (large, small, ratio, "met" if ratio <= 1.5 else "NOT MET"))

if backlog:
    # 10,000 summary jobs kept failed (every try used) or waiting.
    def with_summary_jobs(name, failed):
        d = os.path.join(work, name)
        start(d)
        configure(d, "bench-summarised", "notification", "Chat", "true", 'bundle_id = "org.example.Chat"')
        subprocess.run([seed, d, "10000", "0", "summarised"], check=True, stdout=subprocess.DEVNULL)
        if failed:
            db = sqlite3.connect(os.path.join(d, "vurn.sqlite"), timeout=5)
            db.execute("UPDATE jobs SET status='failed', data=json_set(data,'$.status','failed','$.wait_reason',"
                       "'summary_retry_exhausted','$.summary_retry.attempts',3,'$.summary_retry.failure_kind',"
                       "'connection','$.error','Provider connection failed') WHERE status='pending_summary'")
            db.commit()
            db.close()
        start(d, counted)
        kept = sqlite3.connect("file:%s?mode=ro" % os.path.join(d, "vurn.sqlite"), uri=True).execute(
            "SELECT count(*) FROM jobs WHERE source_id='bench-summarised'").fetchone()[0]
        if kept != 10000:
            sys.exit("%s: %d of the 10000 seeded jobs are left after a start" % (name, kept))
        return d

    cases = {"no summary jobs": lambda: start(existing),
             "10000 failed summary jobs": (lambda d=with_summary_jobs("failed-10000", True): start(d)),
             "10000 waiting summary jobs": (lambda d=with_summary_jobs("waiting-10000", False): start(d))}
    med = report("start to the ready line with summary jobs", interleaved(cases))
    ratio = med["10000 failed summary jobs"] / med["no summary jobs"]
    print("  ratio 10000 failed / none %6.2fx   goal <= 1.5x: %s" % (ratio, "met" if ratio <= 1.5 else "NOT MET"))
print("  load average %s on %d cores (a shared machine)" % (" ".join(open("/proc/loadavg").read().split()[:3]),
                                                           os.cpu_count()))
PY
