#!/usr/bin/env bash
# Searching the message history: `vurn messages list` as a whole command
# against the running service, with 1,000 and with 100,000 stored jobs
# (vurn_seed_jobs), for a word every job holds, a word about one job in a
# hundred holds and a word no job holds, beside the same command without a
# search (the first page) as the anchor. Every round asks for another word
# of its kind (a new input each time); rounds alternate the cases. The test
# environment (PulseAudio null sink, system bus with the logind mock, Xvfb)
# as for a user's session. Prints medians, the ratios and the goal: a page
# of the newest matches at 100,000 jobs within 1.5x of the 1,000-job figure.
#
#   bash scripts/bench-search.sh [ROUNDS]     (default 15)
#
# SERVICE=path/to/vurn-service (with VURN and SEED beside it) skips the build
# (default: build/bench). HISTORIES="1000 100000" sets the seeded sizes.
# PAGED_OUT=1 times each command after what a long idle under memory
# pressure leaves: the service's mapped pages of the database paged out
# (process_madvise, as root) and the file's cached pages dropped; it also
# prints the MB the service read from the disk for each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-15}
source "$root/scripts/bench-programs.sh"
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
VURN_API_PORT=$(free_port) python3 - "$SERVICE" "$VURN" "$SEED" "$work" "$rounds" "${HISTORIES:-1000 100000}" <<'PY'
import ctypes, os, statistics, subprocess, sys, time

service, vurn, seed, work, rounds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
histories = [int(n) for n in sys.argv[6].split()]
load_before = " ".join(open("/proc/loadavg").read().split()[:3])

# Every seeded job's title holds each of these; a syllable triple of the
# seeded event bodies is held by about one job in a hundred.
TITLE = "季度预算评审会议纪要与后续安排"
common = [TITLE[i:i + 4] for i in range(len(TITLE) - 3)]
syllables = ["ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "be", "du"]
rare = [syllables[(7 * r) % 10] + syllables[(3 * r + 1) % 10] + syllables[(r + 5) % 10] for r in range(100)]


def start(data):
    log = os.path.join(data, "logs", "vurn-service.log")
    before = open(log, errors="replace").read().count("SERVICE_CONTROL_READY") if os.path.exists(log) else 0
    out = open(os.path.join(work, "service.out"), "ab")
    p = subprocess.Popen([service, "--data-dir", data, "--resources", os.path.join(work, "resources")],
                         stdout=out, stderr=out)
    t0 = time.monotonic()
    while True:
        try:
            if open(log, errors="replace").read().count("SERVICE_CONTROL_READY") > before:
                return p
        except OSError:
            pass
        if p.poll() is not None or time.monotonic() - t0 > 120:
            sys.exit("vurn-service did not become ready (see service.out)")
        time.sleep(0.01)


def listed(data, params):
    """Milliseconds of one whole `vurn messages list`, and its item count."""
    t0 = time.monotonic()
    done = subprocess.run([vurn, "--data-dir", data, "messages", "list", "--params-stdin"], input=params.encode(),
                          capture_output=True)
    ms = (time.monotonic() - t0) * 1000
    if done.returncode != 0:
        sys.exit("messages list failed: %s" % (done.stdout + done.stderr).decode(errors="replace"))
    return ms, done.stdout.count(b'"search_excerpt"')


def search(word):
    return '{"search":"%s"}' % word


paged_out = os.environ.get("PAGED_OUT") == "1"
libc = ctypes.CDLL(None, use_errno=True)
SYS_PIDFD_OPEN, SYS_PROCESS_MADVISE, MADV_PAGEOUT = 434, 440, 21


class IoVec(ctypes.Structure):
    _fields_ = [("base", ctypes.c_void_p), ("len", ctypes.c_size_t)]


def page_out(pid, data):
    """The service's mapped pages of the database paged out, and the file's
    cached pages dropped."""
    db = os.path.realpath(os.path.join(data, "vurn.sqlite"))
    pidfd = libc.syscall(SYS_PIDFD_OPEN, pid, 0)
    if pidfd < 0:
        sys.exit("pidfd_open: errno %d" % ctypes.get_errno())
    try:
        for line in open("/proc/%d/maps" % pid):
            fields = line.split()
            if len(fields) > 5 and fields[5] == db:
                start, end = (int(x, 16) for x in fields[0].split("-"))
                span = IoVec(start, end - start)
                if libc.syscall(SYS_PROCESS_MADVISE, pidfd, ctypes.byref(span), 1, MADV_PAGEOUT, 0) < 0:
                    sys.exit("process_madvise: errno %d" % ctypes.get_errno())
    finally:
        os.close(pidfd)
    fd = os.open(db, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)


def read_bytes(pid):
    for line in open("/proc/%d/io" % pid):
        if line.startswith("read_bytes:"):
            return int(line.split()[1])
    return 0


results = {}
for n in histories:
    d = os.path.join(work, "history-%d" % n)
    p = start(d)  # made by a first start
    p.terminate()
    p.wait(timeout=60)
    subprocess.run([seed, d, str(n)], check=True, stdout=subprocess.DEVNULL)
    p = start(d)
    listed(d, search("warmup"))  # the connection's first search, not counted
    cases = {
        "first page, no search": lambda r: "{}",
        "word in every job": lambda r: search(common[r % len(common)]),
        "word in 1 of 100 jobs": lambda r: search(rare[r % len(rare)]),
        "word in no job": lambda r: search("zq%dxw" % r),
    }
    names = list(cases)
    times = {k: [] for k in names}
    items = {k: 0 for k in names}
    read = {k: [] for k in names}
    for r in range(rounds):
        for name in names[r % len(names):] + names[:r % len(names)]:
            if paged_out:
                page_out(p.pid, d)
            before = read_bytes(p.pid)
            ms, count = listed(d, cases[name](r))
            read[name].append((read_bytes(p.pid) - before) / 1e6)
            times[name].append(ms)
            items[name] = count
    p.terminate()
    p.wait(timeout=60)
    results[n] = {k: statistics.median(v) for k, v in times.items()}
    print("== messages list with %d stored jobs, %d rounds (median, min..max ms)%s" %
          (n, rounds, ", each after the file was paged out" if paged_out else ""))
    for k, v in times.items():
        print("  %-26s %8.1f   %.1f..%.1f   (%d items, %.1f MB read)" %
              (k, results[n][k], min(v), max(v), items[k], statistics.median(read[k])))
    for k in names[1:]:
        print("  ratio %-20s / first page %6.2fx" % (k, results[n][k] / results[n][names[0]]))
small, large = min(histories), max(histories)
if small != large:
    for k in ("word in every job", "word in 1 of 100 jobs", "word in no job"):
        ratio = results[large][k] / results[small][k]
        print("  ratio %-22s %d / %d jobs %6.2fx   goal <= 1.5x: %s" %
              (k, large, small, ratio, "met" if ratio <= 1.5 else "NOT MET"))
print("  load average %s before, %s after, on %d cores (a shared machine)" %
      (load_before, " ".join(open("/proc/loadavg").read().split()[:3]), os.cpu_count()))
PY
