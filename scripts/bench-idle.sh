#!/usr/bin/env bash
# Idle cost of the service: starts the test environment (PulseAudio with its
# null sink, a private system bus with the logind mock, Xvfb), runs
# vurn-service on a fresh data directory as a new user would (no settings;
# the local API on a free port), waits for SERVICE_CONTROL_READY and SETTLE
# seconds (default 5), then measures DURATION seconds (default 60): CPU time
# (all threads), context switches (voluntary and not, summed over
# /proc/PID/task/*/status), threads created and PulseAudio clients created.
# Beside it, in the same window: an idle PulseAudio client on the same server
# (`pactl subscribe`) and `sleep`. Then the PulseAudio daemon's CPU over a
# second window of the same length with the service stopped.
#
#   bash scripts/bench-idle.sh
#
# SERVICE=path/to/vurn-service skips the build; DETAIL=1 also lists each
# thread of the service. The service runs in a process-id namespace of its
# own, so that the namespace's last given id counts the threads it made.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
duration=${DURATION:-60}
settle=${SETTLE:-5}
if [[ -z ${SERVICE:-} ]]; then
  bash "$root/scripts/setup.sh"
  bash "$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF
  SERVICE="$root/build/release/apps/vurn-service"
fi

source "$root/scripts/free-port.sh"
source "$root/scripts/demo-env.sh"
work=$(mktemp -d)
chmod 700 "$work"
envdir="$work/run"
holder= service= anchor= sleeper=
cleanup() {
  for p in $service $anchor $sleeper; do kill -TERM "$p" 2>/dev/null || true; done
  for p in $holder $anchor $sleeper; do wait "$p" 2>/dev/null || true; done
  bash "$root/scripts/test-env.sh" stop "$envdir" || true
  rm -rf "$work"
}
trap cleanup EXIT

start_demo_env pulse bus x
port=$(free_port)
daemon=$(tr -dc '0-9' <"$envdir/pulse/pid")

# The idle anchors, connected before the window.
pactl subscribe >/dev/null 2>&1 &
anchor=$!
log="$work/data/logs/vurn-service.log"
# The namespace's first process is a shell that only waits; the service is its child.
VURN_API_PORT="$port" unshare --pid --fork sh -c '"$0" "$@" & wait' \
  "$SERVICE" --data-dir "$work/data" --resources "$work/resources" >"$work/service.out" 2>&1 &
holder=$!
for _ in $(seq 300); do
  if [[ -f $log ]] && grep -q SERVICE_CONTROL_READY "$log"; then break; fi
  if ! kill -0 "$holder" 2>/dev/null; then break; fi
  sleep 0.1
done
if ! [[ -f $log ]] || ! grep -q SERVICE_CONTROL_READY "$log"; then
  echo "bench-idle: vurn-service did not report SERVICE_CONTROL_READY" >&2
  cat "$work/service.out" >&2
  exit 1
fi
service=$(pgrep -P "$(pgrep -P "$holder")" -x vurn-service)
sleep "$settle"
sleep $((duration + 1)) &
sleeper=$!

python3 - "$duration" "$service" "$anchor" "$sleeper" "$daemon" <<'PY' >"$work/window"
import glob, os, re, subprocess, sys, time

duration = float(sys.argv[1])
service, anchor, sleeper, daemon = (int(a) for a in sys.argv[2:6])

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

def last_id():
    # Reading it takes one more id.
    return int(subprocess.run(["nsenter", "-t", str(service), "-p", "cat", "/proc/sys/kernel/ns_last_pid"],
                              capture_output=True, text=True).stdout)

def last_client():
    lines = subprocess.run(["pactl", "list", "clients", "short"], capture_output=True, text=True).stdout.split("\n")
    return max(int(l.split()[0]) for l in lines if l.strip())

pids = {"service": service, "pactl subscribe": anchor, "sleep": sleeper, "daemon": daemon}
# The probes (a PulseAudio client each) stand outside the measured window.
client0 = last_client()
id0 = last_id()
before = {k: (tasks(p), cpu_ticks_ns(p)) for k, p in pids.items()}
time.sleep(duration)
after = {k: (tasks(p), cpu_ticks_ns(p)) for k, p in pids.items()}
id1 = last_id()
client1 = last_client()

def figures(name):
    t0, ticks0 = before[name]
    t1, ticks1 = after[name]
    sw = sum(v[0] - t0.get(tid, (0, 0))[0] for tid, v in t1.items())
    ns = sum(v[1] - t0.get(tid, (0, 0))[1] for tid, v in t1.items())
    # Threads that came or went in the window: their time is in the process's
    # (10 ms) ticks only.
    if set(t0) != set(t1):
        ns = max(ns, ticks1 - ticks0)
    return ns / 1e6, sw, len(t1)

if os.environ.get("DETAIL"):
    t0, t1 = before["service"][0], after["service"][0]
    for tid, v in sorted(t1.items()):
        try:
            comm = open("/proc/%d/task/%d/comm" % (service, tid)).read().strip()
        except OSError:
            comm = "?"
        old = t0.get(tid, (0, 0))
        print("thread %s switches=%d cpu_ms=%.2f" % (comm.replace(" ", "_"), v[0] - old[0], (v[1] - old[1]) / 1e6),
              file=sys.stderr)
for name in ("service", "pactl subscribe", "sleep", "daemon"):
    ms, sw, n = figures(name)
    print("%s cpu_ms=%.1f switches=%d threads=%d" % (name.replace(" ", "_"), ms, sw, n))
print("service threads_created=%d" % (id1 - id0 - 1))
# The second probe is itself one new client.
print("service pulse_clients_created=%d" % (client1 - client0 - 1))
PY

kill -TERM "$service"
wait "$holder" 2>/dev/null || true
holder= service=
python3 - "$duration" "$daemon" <<'PY' >>"$work/window"
import glob, sys, time
duration, daemon = float(sys.argv[1]), int(sys.argv[2])
def ns():
    return sum(int(open(d + "/schedstat").read().split()[0]) for d in glob.glob("/proc/%d/task/*" % daemon))
time.sleep(2)  # the service's goodbye
a = ns(); time.sleep(duration); b = ns()
print("daemon_stopped cpu_ms=%.1f" % ((b - a) / 1e6))
PY

python3 - "$duration" "$work/window" <<'PY'
import re, sys, os
duration = float(sys.argv[1])
f = {}
for line in open(sys.argv[2]):
    name, *pairs = line.split()
    for p in pairs:
        k, v = p.split("=")
        f[(name, k)] = float(v)
per_min = 60.0 / duration
svc_cpu = f[("service", "cpu_ms")] * per_min
wakes = f[("service", "switches")] / duration
load = open("/proc/loadavg").read().split()[:3]
print("== idle, %d s after ready (load average %s, %d cores)" % (duration, " ".join(load), os.cpu_count()))
for name in ("service", "pactl_subscribe", "sleep"):
    print("%-16s cpu %7.1f ms/min   wake-ups %6.2f /s   threads %d" % (
        name, f[(name, "cpu_ms")] * per_min, f[(name, "switches")] / duration, f[(name, "threads")]))
print("service threads (or processes) created %d, PulseAudio clients created %d" % (
    f[("service", "threads_created")], f[("service", "pulse_clients_created")]))
d_idle = f[("daemon", "cpu_ms")] * per_min
d_stop = f[("daemon_stopped", "cpu_ms")] * per_min
ratio = d_idle / d_stop if d_stop > 0 else float("inf") if d_idle > 0 else 1.0
print("PulseAudio daemon cpu %.1f ms/min with the service idle, %.1f ms/min with it stopped: %.2fx" % (
    d_idle, d_stop, ratio))
goals = [
    ("service cpu <= 60 ms/min", svc_cpu <= 60),
    ("service wake-ups <= 3 /s", wakes <= 3),
    ("no thread created", f[("service", "threads_created")] == 0),
    ("no PulseAudio client created", f[("service", "pulse_clients_created")] == 0),
    ("daemon cpu <= 1.5x stopped", ratio <= 1.5 or d_idle - d_stop < 1.0),
]
for goal, met in goals:
    print("goal %-30s %s" % (goal, "met" if met else "NOT MET"))
PY
