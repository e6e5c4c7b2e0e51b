#!/usr/bin/env bash
# Idle cost of the service, twice on the test environment (PulseAudio with
# its null sink, a private system bus with the logind mock, Xvfb, a session
# bus with the notification daemon, Dovecot, the calendar feed server):
#   bare: a fresh data directory as a new user's (no settings; the local API
#         on a free port);
#   every source: the same with a mail source on Dovecot's INBOX, the
#         calendar feed, desktop notifications of one application collected
#         and one automation rule (configured by a first run, then started
#         again).
#   waiting N: the bare data directory with N jobs that wait for a summary
#         (vurn_seed_jobs "waiting": a source whose summaries are off, as
#         messages collected without an AI service stay), for each N of
#         WAITING (default "1000 10000"), beside bare as the 0-job figure.
#   notified N: a fresh data directory whose user collects one application's
#         desktop notifications with its summaries off and no AI service,
#         with the session locked (the user away): N notifications posted on
#         the session bus in rounds of 500 (the capture holds the last 1,000
#         until collected), and one more 3 s later, so that the collector's
#         look back is past the flood, each kept as a job that waits for a
#         summary (the count kept is reported), then the service started
#         again, for each N of NOTIFIED (default "0 1000 10000"); notified-0
#         (one job) is their 0-job figure.
#   burst N: a fresh data directory collecting as in notified N, the session
#         locked, and N notifications shown at once (four at a time) while
#         the service runs; measured from 10 s after the last was shown,
#         without a restart, so that the collector's look back still holds
#         the burst's last 2 s. For each N of BURST (default "0 1000");
#         burst-0 (collection on, nothing shown) is their anchor. Goal: at
#         most 60 ms of CPU a minute and 3 wake-ups a second.
#   unreachable N: the bare data directory with N jobs that wait for a
#         summary of a source whose summaries are on (vurn_seed_jobs
#         "summarised"), an AI service configured (address, model and key
#         in the launch environment) that cannot be reached: a loopback port
#         where nothing listens, so each request is refused at once; for
#         each N of UNREACHABLE (default "100 1000 10000"): CPU a minute and
#         per failed attempt (the SUMMARY_ATTEMPT_FAILED lines of the
#         window); then "after": the same data directory once every job has
#         used its tries (set so while the service is stopped: failed,
#         summary_retry_exhausted), when no attempt is due.
#   held N STATE: the bare data directory with N texts posted with `vurn
#         playback speak` while the user is away (the display idle past
#         idle_seconds, set to 15) or the session locked, then the service
#         started again (counted), measured once every text waits; for each N of HELD (default "0 100
#         1000") and each STATE of HELD_STATES (default "away locked"). Goal:
#         at 1,000 held at most 1.5x the 0-text CPU and 1 wake-up a second.
#   drain W H: what a user has when the AI configuration is mended with the
#         session locked: a configured source collecting Chat's desktop
#         notifications with summaries on, W notifications collected (on the
#         session bus, in rounds of 500) while the AI service has no model
#         (each job parked with "Summary model is required"), and H texts
#         posted with `vurn playback speak` held behind the lock; then the
#         service started again with the model set, the loopback chat
#         service of scripts/chat-fixture.py answering at a steady
#         DRAIN_RATE summaries a second (default 2). Over the window, the
#         service's CPU per notification job summarised. For each W:H of
#         DRAIN (default "300:0 3000:0 3000:3000"). Goals: with 3,000 held
#         at most 1.5x the figure with none, and at 3,000 waiting at most
#         1.5x the figure at 300.
#   drain-live W H: the same without a restart, as a user meets it: the
#         service measured is the one that collected the notifications and
#         took the texts (`vurn playback speak` to the running, locked
#         service); once all are held, the model is set with `vurn settings
#         update` and the drain follows at once. For each W:H of DRAIN_LIVE
#         (default "300:0 300:3000 3000:0"), with the same goals.
# Each waits for SERVICE_CONTROL_READY and SETTLE seconds (default 5 bare and
# waiting, 60 with every source), then measures DURATION seconds (default 60): CPU
# time (all threads), context switches (voluntary and not, summed over
# /proc/PID/task/*/status), threads created, PulseAudio clients created,
# durable commits (commit frames added to the database's write-ahead log)
# and the resident set at the end. Beside it, in the same window: dunst idle
# on the same display (on a session bus of its own), an idle PulseAudio
# client on the same server (`pactl subscribe`) and `sleep`. Then the
# PulseAudio daemon's CPU over a second window of the same length with the
# service stopped. After each measured window, for COMMIT_MINUTES more
# minutes (default 5; 0 skips it) from when the user has gone away (the
# display idle for two minutes), what the service makes durable, seen from
# outside: the syncs it asks of its write-ahead log, of the database file and
# of other files (strace), and the commit frames added to the log (goal: no
# log sync and no commit frame).
#
#   bash scripts/bench-idle.sh
#
# SERVICE=path/to/vurn-service (with vurn beside it, and SEED=path/to/
# vurn_seed_jobs) skips the build; DETAIL=1 also lists each thread of the
# service; ONLY=presence (present, locked, no reader and away, on Xvfb and
# on GNOME's headless compositor: CPU, wake-ups and session-bus messages a
# minute, idle-monitor calls; goal in each: at most 1 wake-up a second, 25 ms
# of CPU and 12 messages a minute, no idle-monitor call while locked),
# ONLY=bare, ONLY=waiting, ONLY=unreachable, ONLY=notified, ONLY=burst,
# ONLY=held or ONLY=drain (each with bare, its anchor) or ONLY=sources runs
# those. The waiting and notified windows have
# no durable-commit minutes.
# The service runs in a process-id namespace of its own, so that the
# namespace's last given id counts the threads it made.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
duration=${DURATION:-60}
commit_seconds=$((${COMMIT_MINUTES:-5} * 60))
if [[ -z ${SERVICE:-} ]]; then
  bash "$root/scripts/setup.sh"
  BUILD_TARGETS="vurn-service vurn vurn_seed_jobs" bash "$root/scripts/build.sh" "$root/build/bench" \
    -DCMAKE_BUILD_TYPE=Release -DVURN_TESTS=OFF -DVURN_BENCH=ON >/dev/null
  SERVICE="$root/build/bench/apps/vurn-service"
fi
VURN=${VURN:-$(dirname "$SERVICE")/vurn}
SEED=${SEED:-$(dirname "$SERVICE")/../bench/vurn_seed_jobs}

work=$(mktemp -d)
chmod 700 "$work"
envdir="$work/run"
for helper in free-port demo-env config-toml mail-source-toml; do source "$root/scripts/$helper.sh"; done
holder= service= anchor= sleeper= dunst= dunst_bus= pid=
cleanup() {
  # dbus-run-session leaves its bus running when it is ended.
  for p in $service $anchor $sleeper $dunst $dunst_bus $pid; do kill -TERM "$p" 2>/dev/null || true; done
  for p in $holder $anchor $sleeper $dunst $pid; do wait "$p" 2>/dev/null || true; done
  if [[ -d $work/gnome ]]; then bash "$root/scripts/test-env.sh" stop "$work/gnome" >/dev/null 2>&1 || true; fi
  bash "$root/scripts/test-env.sh" stop "$envdir" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

start_demo_env imap ics pulse bus x session-bus notify-daemon >/dev/null
display_started=$SECONDS
# The mail server's and the calendar feed's test authorities, both trusted.
cat "$IMAP_CA_FILE" "$SSL_CERT_FILE" >"$work/ca.pem"
export SSL_CERT_FILE="$work/ca.pem" VURN_MAIL_IDLE_PASSWORD="$IMAP_PASSWORD"
mkdir -p "$XDG_DATA_HOME/applications" "$work/dirs"
export XDG_DATA_DIRS="$work/dirs"
printf '[Desktop Entry]\nType=Application\nName=Chat\nExec=true\n' >"$XDG_DATA_HOME/applications/org.example.Chat.desktop"
port=$(free_port)
daemon=$(tr -dc '0-9' <"$envdir/pulse/pid")

# The idle anchors, started before the first window: dunst on the same
# display with a bus of its own (the notification name is taken on ours).
pactl subscribe >/dev/null 2>&1 &
anchor=$!
dbus-run-session -- dunst >/dev/null 2>&1 &
dunst=$!
for _ in $(seq 50); do pgrep -P "$dunst" -x dunst >/dev/null && break; sleep 0.1; done
dunst_pid=$(pgrep -P "$dunst" -x dunst)
dunst_bus=$(pgrep -P "$dunst" -x dbus-daemon || true)

# collecting DATA [COMMAND...]: a first run of the service on DATA writes
# its config.toml; then, stopped, it is set to collect desktop notifications
# and COMMAND edits it further; the service runs again as $pid.
collecting() {
  local data=$1
  shift
  log="$data/logs/vurn-service.log"
  VURN_API_PORT="$port" "$SERVICE" --data-dir "$data" --resources "$work/resources" >>"$work/service.out" 2>&1 &
  pid=$!
  await_ready 0
  stop_service
  set_config_toml "$data/config.toml" settings notifications_enabled true
  "$@"
  VURN_API_PORT="$port" "$SERVICE" --data-dir "$data" --resources "$work/resources" >>"$work/service.out" 2>&1 &
  pid=$!
  await_ready 1
}

# configure DATA: every source set up on a first run of the service.
configure() {
  local data=$1
  collecting "$data" add_mail_source_toml "$data/config.toml" idle-mail Mail VURN_MAIL_IDLE_PASSWORD false
  cli() { "$VURN" --data-dir "$data" "$@" --request-key "idle-$RANDOM$RANDOM" --params-stdin >/dev/null; }
  revision() {  # revision KEY.PATH COMMAND...: one number of a console answer
    local path=$1
    shift
    "$VURN" --data-dir "$data" "$@" | python3 -c 'import json, sys
v = json.load(sys.stdin)
for k in sys.argv[1].split("."): v = v[k]
print(v)' "$path"
  }
  rev=$(revision calendar_ics.revision secrets status)
  cli secrets set --expected-revision "$rev" <<<"{\"name\":\"calendar_ics\",\"value\":\"$ICS_URL\"}"
  rev=$(revision revision settings get)
  cli settings update --expected-revision "$rev" <<<'{"patch":{"calendar_enabled":true}}'
  cli sources save-notification-apps <<<'{"bundle_ids":["org.example.Chat"],"options":{"summary_enabled":false,
    "sender_only":false,"debounce_enabled":false,"debounce_seconds":3}}'
  cli automations save <<<'{"rule":{"id":"","name":"Log each message","trigger":"message.received","enabled":true,
    "executable":"/usr/bin/logger","args":["-t","vurn"],"timeout_seconds":10}}'
  stop_service
}

lock_hint() {  # lock_hint true|false: the session's locked hint on the logind mock
  gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1/session/c1 \
    -m org.freedesktop.login1.Session.SetLockedHint "$1" >/dev/null
}
notify() {  # notify TITLE BODY: a notification of Chat on the session bus
  gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
    --method org.freedesktop.Notifications.Notify Chat 0 "" "$1" "$2" "[]" "{'desktop-entry': <'org.example.Chat'>}" \
    5000 >/dev/null
}
export -f notify
notified_sql() {  # notified_sql DATA CONDITION: how many jobs of the notification source meet it
  python3 - "$1/vurn.sqlite" "$2" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True, timeout=5)
print(db.execute("SELECT COUNT(*) FROM jobs j JOIN sources s ON s.id=j.source_id "
                 "WHERE json_extract(s.data,'$.kind')='notification' AND " + sys.argv[2]).fetchone()[0])
PY
}
job_count() { notified_sql "$1" 1; }
last_arrived() { notified_sql "$1" "json_extract(j.data,'$.title')='Last'"; }

# notified DATA N: N notifications collected while the session is locked,
# kept waiting for a summary; the service stopped after, the session left
# locked.
notified() {
  local data=$1 n=$2
  collecting "$data"
  "$VURN" --data-dir "$data" sources save-notification-apps --request-key "idle-$RANDOM$RANDOM" --params-stdin \
    >/dev/null <<<'{"bundle_ids":["org.example.Chat"],"options":{"summary_enabled":false,
    "sender_only":false,"debounce_enabled":false,"debounce_seconds":3}}'
  lock_hint true
  # In rounds of 500, each collected before the next: the capture holds the
  # last 1,000 until the collector reads them.
  local sent upto i
  for ((sent = 0; sent < n; sent = upto)); do
    upto=$((sent + 500 < n ? sent + 500 : n))
    seq "$((sent + 1))" "$upto" | xargs -P4 -I{} bash -c 'notify "Sender $1" "message $1 from the chat"' _ {}
    for ((i = 0; i < 600; i++)); do
      (($(job_count "$data") >= upto)) && break
      sleep 0.2
    done
  done
  sleep 3
  notify "Last" "the last message"
  for ((i = 0; i < 1200; i++)); do
    [[ $(last_arrived "$data") == 1 ]] && break
    sleep 0.5
  done
  if [[ $(last_arrived "$data") != 1 ]]; then
    echo "bench-idle: the last notification did not become a job" >&2
    exit 1
  fi
  # The capture holds a bounded number: a flood loses what it pushes out.
  echo "notified-$n jobs count=$(job_count "$data")" >>"$work/window"
  stop_service
}

# start_counted DATA TENTHS [VAR=VALUE...]: the service on DATA in a
# process-id namespace of its own (whose first process is a shell that only
# waits; the service is its child), with the variables given, waited for up
# to TENTHS tenths of a second until it reports SERVICE_CONTROL_READY; sets
# holder (the namespace) and service (its pid). `log` must name DATA's log.
start_counted() {
  local data=$1 tenths=$2 before
  shift 2
  before=$(ready_count)
  env VURN_API_PORT="$port" "$@" unshare --pid --fork sh -c '"$0" "$@" & wait' \
    "$SERVICE" --data-dir "$data" --resources "$work/resources" >>"$work/service.out" 2>&1 &
  holder=$!
  for _ in $(seq "$tenths"); do
    (($(ready_count) > before)) && break
    kill -0 "$holder" 2>/dev/null || break
    sleep 0.1
  done
  if (($(ready_count) <= before)); then
    echo "bench-idle: vurn-service did not report SERVICE_CONTROL_READY" >&2
    cat "$work/service.out" >&2
    exit 1
  fi
  service=$(pgrep -P "$(pgrep -P "$holder")" -x vurn-service)
}

# burst NAME DATA N: the service collecting on DATA, started as `window`
# starts it, shows N notifications at once with the session locked; the
# window is measured from 10 s after the last was shown.
burst() {
  local name=$1 data=$2 n=$3 t0 t1 i
  collecting "$data"
  "$VURN" --data-dir "$data" sources save-notification-apps --request-key "idle-$RANDOM$RANDOM" --params-stdin \
    >/dev/null <<<'{"bundle_ids":["org.example.Chat"],"options":{"summary_enabled":false,
    "sender_only":false,"debounce_enabled":false,"debounce_seconds":3}}'
  stop_service
  log="$data/logs/vurn-service.log"
  start_counted "$data" 300
  lock_hint true
  sleep "${SETTLE:-5}"
  t0=$(date +%s%N)
  if ((n > 0)); then
    seq "$n" | xargs -P4 -I{} bash -c 'notify "Sender $1" "message $1 from the chat"' _ {}
  fi
  t1=$(date +%s%N)
  for ((i = 0; i < 100; i++)); do
    (($(job_count "$data") >= n)) && break
    sleep 0.1
  done
  sleep "$(awk -v t1="$t1" -v now="$(date +%s%N)" 'BEGIN { r = 10 - (now - t1) / 1e9; print (r > 0 ? r : 0) }')"
  echo "$name shown count=$n ms=$(((t1 - t0) / 1000000)) collected=$(job_count "$data")" >>"$work/window"
  sleep $((duration + 60)) &
  sleeper=$!
  python3 "$root/bench/idle_window.py" "$name" "$duration" "$service" "$data" "pactl_subscribe=$anchor" \
    "sleep=$sleeper" "dunst=$dunst_pid" "daemon=$daemon" >>"$work/window"
  kill "$sleeper" 2>/dev/null || true
  wait "$sleeper" 2>/dev/null || true
  sleeper=
  kill -TERM "$service"
  wait "$holder" 2>/dev/null || true
  holder= service=
  lock_hint false
}

# window NAME DATA SETTLE [COMMITS]: the service on DATA, measured beside the
# anchors; with COMMITS 0 no durable-commit minutes follow.
window() {
  local name=$1 data=$2 settle=$3 commits=${4:-$commit_seconds}
  log="$data/logs/vurn-service.log"
  start_counted "$data" 300
  sleep "$settle"
  # Outlives the window and its probes; ended after it.
  sleep $((duration + 60)) &
  sleeper=$!
  python3 "$root/bench/idle_window.py" "$name" "$duration" "$service" "$data" "pactl_subscribe=$anchor" \
    "sleep=$sleeper" "dunst=$dunst_pid" "daemon=$daemon" >>"$work/window"
  kill "$sleeper" 2>/dev/null || true
  wait "$sleeper" 2>/dev/null || true
  sleeper=
  if ((commits > 0)); then
    # The user goes away once the display has been idle for idle_seconds
    # (120 by default), which marks the backlog once: a change, not idling.
    while ((SECONDS - display_started < 130)); do sleep 1; done
    python3 "$root/bench/idle_window.py" --commits "$name" "$commits" "$service" "$data" >>"$work/window"
  fi
  kill -TERM "$service"
  wait "$holder" 2>/dev/null || true
  holder= service=
}

# unreachable NAME DATA: the service on DATA with an AI service that refuses
# every connection, measured as window measures; the failed attempts of
# the measured time are counted from the log.
unreachable() {
  local name=$1 data=$2
  log="$data/logs/vurn-service.log"
  start_counted "$data" 600 VURN_SUMMARY_BASE_URL="http://127.0.0.1:$refused/v1" VURN_SUMMARY_MODEL=bench-model \
    VURN_SUMMARY_API_KEY=sk-bench-unreachable
  sleep "${SETTLE:-5}"
  sleep $((duration + 60)) &
  sleeper=$!
  local failed0 failed1
  failed0=$(grep -c SUMMARY_ATTEMPT_FAILED "$log" || true)
  python3 "$root/bench/idle_window.py" "$name" "$duration" "$service" "$data" "pactl_subscribe=$anchor" \
    "sleep=$sleeper" "dunst=$dunst_pid" "daemon=$daemon" >>"$work/window"
  failed1=$(grep -c SUMMARY_ATTEMPT_FAILED "$log" || true)
  echo "$name attempts failed=$((failed1 - failed0))" >>"$work/window"
  kill "$sleeper" 2>/dev/null || true
  wait "$sleeper" 2>/dev/null || true
  sleeper=
  kill -TERM "$service"
  wait "$holder" 2>/dev/null || true
  holder= service=
}
# summarised_source DATA: config.toml of the stopped service names the
# source of vurn_seed_jobs "summarised": Chat's notifications, summaries on.
summarised_source() {
  add_source_toml "$1/config.toml" bench-summarised notification Chat true 'bundle_id = "org.example.Chat"'
}
# past_tries DATA: every job waiting for its summary has used its tries.
past_tries() {
  python3 - "$1/vurn.sqlite" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=5)
db.execute("UPDATE jobs SET status='failed', data=json_set(data,'$.status','failed','$.wait_reason',"
           "'summary_retry_exhausted','$.summary_retry.attempts',3,'$.summary_retry.failure_kind','connection',"
           "'$.error','Provider connection failed') WHERE status='pending_summary'")
db.commit()
PY
}

: >"$work/window"
if [[ ${ONLY:-} != sources ]]; then
  window bare "$work/bare" "${SETTLE:-5}"
fi
if [[ -z ${ONLY:-} || ${ONLY:-} == waiting ]]; then
  for n in ${WAITING:-1000 10000}; do
    # The first start writes config.toml and the database; then the jobs.
    log="$work/waiting-$n/logs/vurn-service.log"
    VURN_API_PORT="$port" "$SERVICE" --data-dir "$work/waiting-$n" --resources "$work/resources" \
      >>"$work/service.out" 2>&1 &
    pid=$!
    await_ready 0
    stop_service
    "$SEED" "$work/waiting-$n" "$n" 0 waiting >/dev/null
    window "waiting-$n" "$work/waiting-$n" "${SETTLE:-5}" 0
  done
fi
if [[ -z ${ONLY:-} || ${ONLY:-} == unreachable ]]; then
  refused=$(free_port)  # nothing listens there
  for n in ${UNREACHABLE:-100 1000 10000}; do
    log="$work/unreachable-$n/logs/vurn-service.log"
    VURN_API_PORT="$port" "$SERVICE" --data-dir "$work/unreachable-$n" --resources "$work/resources" \
      >>"$work/service.out" 2>&1 &
    pid=$!
    await_ready 0
    stop_service
    summarised_source "$work/unreachable-$n"
    "$SEED" "$work/unreachable-$n" "$n" 0 summarised >/dev/null
    unreachable "unreachable-$n" "$work/unreachable-$n"
    past_tries "$work/unreachable-$n"
    unreachable "unreachable-$n-after" "$work/unreachable-$n"
  done
fi
if [[ -z ${ONLY:-} || ${ONLY:-} == notified ]]; then
  for n in ${NOTIFIED:-0 1000 10000}; do
    notified "$work/notified-$n" "$n"
    window "notified-$n" "$work/notified-$n" "${SETTLE:-5}" 0
    lock_hint false
  done
fi
if [[ -z ${ONLY:-} || ${ONLY:-} == burst ]]; then
  for n in ${BURST:-0 1000}; do
    burst "burst-$n" "$work/burst-$n" "$n"
  done
fi
# first_run DATA: a first start writes DATA's config.toml and database.
first_run() {
  log="$1/logs/vurn-service.log"
  VURN_API_PORT="$port" "$SERVICE" --data-dir "$1" --resources "$work/resources" >>"$work/service.out" 2>&1 &
  pid=$!
  await_ready 0
  stop_service
}
jobs_sql() {  # jobs_sql DATA CONDITION: how many jobs meet it
  python3 - "$1/vurn.sqlite" "$2" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True, timeout=5)
print(db.execute("SELECT COUNT(*) FROM jobs WHERE " + sys.argv[2]).fetchone()[0])
PY
}
# wait_jobs DATA CONDITION N TENTHS: until N jobs meet CONDITION.
wait_jobs() {
  local i
  for ((i = 0; i < $4; i++)); do
    (($(jobs_sql "$1" "$2") >= $3)) && return 0
    sleep 0.1
  done
  echo "bench-idle: $(jobs_sql "$1" "$2") of $3 jobs met $2" >&2
  exit 1
}
measure() {  # measure NAME DATA: the window beside the anchors, then the service stopped
  sleep $((duration + 60)) &
  sleeper=$!
  python3 "$root/bench/idle_window.py" "$1" "$duration" "$service" "$2" "pactl_subscribe=$anchor" \
    "sleep=$sleeper" "dunst=$dunst_pid" "daemon=$daemon" >>"$work/window"
  kill "$sleeper" 2>/dev/null || true
  wait "$sleeper" 2>/dev/null || true
  sleeper=
}
stop_counted() {
  kill -TERM "$service"
  wait "$holder" 2>/dev/null || true
  holder= service=
}
# presence NAME DATA [VAR=VALUE...]: the bare service as the user leaves it
# in one presence state, measured as window measures, with the session-bus
# messages it sends or is sent (dbus-monitor; the service's connections are
# its unique names, looked up by pid before, during and after the window, so
# that one opened and closed in it counts too) and its calls on the idle
# monitor over the same window. PRESENCE_BEFORE, when set, is run (as a
# command) after the settling, before the window.
presence() {
  local name=$1 data=$2
  shift 2
  log="$data/logs/vurn-service.log"
  start_counted "$data" 300 "$@"
  sleep "${SETTLE:-5}"
  if [[ -n ${PRESENCE_BEFORE:-} ]]; then $PRESENCE_BEFORE; fi
  sleep $((duration + 60)) &
  sleeper=$!
  python3 - "$service" "$work/$name.names" "$((duration + 2))" <<'PY' &
import subprocess, sys, time
pid, path, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
def gdbus(*args):
    return subprocess.run(["gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus",
                           "-m"] + list(args), capture_output=True, text=True).stdout
seen, mine = set(), set()
end = time.monotonic() + seconds
while True:
    for n in (w.strip("'[](), \n") for w in gdbus("org.freedesktop.DBus.ListNames").split(",")):
        if n.startswith(":") and n not in seen:
            seen.add(n)
            if gdbus("org.freedesktop.DBus.GetConnectionUnixProcessID", n).strip().strip("(),").replace(
                    "uint32 ", "") == pid:
                mine.add(n)
                with open(path, "a") as out:
                    out.write(n + "\n")
    if time.monotonic() > end:
        break
    time.sleep(0.2)
PY
  local names=$!
  dbus-monitor --session --profile >"$work/$name.bus" 2>/dev/null &
  local monitor=$!
  python3 "$root/bench/idle_window.py" "$name" "$duration" "$service" "$data" "pactl_subscribe=$anchor" \
    "sleep=$sleeper" "dunst=$dunst_pid" "daemon=$daemon" >>"$work/window"
  kill "$monitor" 2>/dev/null || true
  wait "$monitor" 2>/dev/null || true
  wait "$names" 2>/dev/null || true
  python3 - "$name" "$work/$name.names" "$work/$name.bus" "$duration" <<'PY' >>"$work/window"
import sys
name, names, path, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
try:
    mine = set(open(names).read().split())
except OSError:
    mine = set()
messages = monitor_calls = 0
for line in open(path, errors="replace"):
    fields = line.rstrip("\n").split("\t")
    if len(fields) < 5 or fields[0] not in ("mc", "mr", "err", "sig"):
        continue
    if fields[3] in mine or fields[4] in mine:
        messages += 1
        # A call on the idle monitor, whichever name it is sent to.
        monitor_calls += fields[0] == "mc" and len(fields) > 6 and fields[6] == "org.gnome.Mutter.IdleMonitor"
print("%s bus connections=%d messages_per_min=%.1f idle_monitor_calls=%d" % (
    name, len(mine), messages * 60 / seconds, monitor_calls))
PY
  kill "$sleeper" 2>/dev/null || true
  wait "$sleeper" 2>/dev/null || true
  sleeper=
  kill -TERM "$service"
  wait "$holder" 2>/dev/null || true
  holder= service=
}

# held NAME DATA N STATE: N texts posted (`vurn playback speak`) while the
# user is away or the session locked, kept waiting across a start of the
# counted service, measured once every one waits with its reason.
held() {
  local name=$1 data=$2 n=$3 state=$4 i ready
  first_run "$data"
  set_config_toml "$data/config.toml" settings idle_seconds 15
  [[ $state == locked ]] && lock_hint true
  # No input reaches the display: it has been idle past 15 s.
  ready=$(ready_count)
  VURN_API_PORT="$port" "$SERVICE" --data-dir "$data" --resources "$work/resources" >>"$work/service.out" 2>&1 &
  pid=$!
  await_ready "$ready"
  sleep 3  # the first reading of presence
  for ((i = 0; i < n; i++)); do
    "$VURN" --data-dir "$data" playback speak --params-stdin --request-key "held-$i-$RANDOM" >/dev/null \
      <<<"{\"text\":\"held text $i\"}"
  done
  wait_jobs "$data" "status='queued' AND json_extract(data,'\$.wait_reason') IS NOT NULL" "$n" 1200
  stop_service
  start_counted "$data" 600
  echo "$name held count=$(jobs_sql "$data" "status='queued'") spoken=$(jobs_sql "$data" \
    "status IN ('completed','playing','synthesizing')")" >>"$work/window"
  sleep "${SETTLE:-5}"
  measure "$name" "$data"
  stop_counted
  lock_hint false
}

# drain_backlog DATA W H: on the running service, W notifications collected
# and parked by an AI service without a model and H texts held behind the
# lock, the session left locked.
drain_backlog() {
  local data=$1 w=$2 h=$3 sent upto i
  local parked="j.status='pending_summary' AND json_extract(j.data,'\$.wait_reason')='Summary model is required'"
  "$VURN" --data-dir "$data" sources save-notification-apps --request-key "drain-$RANDOM$RANDOM" --params-stdin \
    >/dev/null <<<'{"bundle_ids":["org.example.Chat"],"options":{"summary_enabled":true,
    "sender_only":false,"debounce_enabled":false,"debounce_seconds":3}}'
  lock_hint true
  # In rounds of 500, each collected before the next: the capture holds the
  # last 1,000 until the collector reads them.
  for ((sent = 0; sent < w; sent = upto)); do
    upto=$((sent + 500 < w ? sent + 500 : w))
    seq "$((sent + 1))" "$upto" | xargs -P4 -I{} bash -c 'notify "Sender $1" "message $1 from the chat"' _ {}
    for ((i = 0; i < 600; i++)); do
      (($(notified_sql "$data" "$parked") >= upto)) && break
      sleep 0.2
    done
  done
  seq "$h" | VURN=$VURN xargs -r -P4 -I{} bash -c '"$VURN" --data-dir "$0" playback speak --params-stdin \
    --request-key "held-$1-$RANDOM" >/dev/null <<<"{\"text\":\"held text $1\"}"' "$data" {}
  wait_jobs "$data" "status='queued' AND json_extract(data,'\$.wait_reason') IS NOT NULL" "$h" 3000
  for ((i = 0; i < 600; i++)); do
    (($(notified_sql "$data" "$parked") >= w)) && break
    sleep 0.2
  done
}

# drain_window NAME DATA: once the drain is under way, the window on the
# counted service, counting the notification jobs summarised in it.
drain_window() {
  local name=$1 data=$2 i before after
  # Under way: the first jobs are summarised before the window opens.
  for ((i = 0; i < 600; i++)); do
    (($(notified_sql "$data" "j.status<>'pending_summary'") >= 10)) && break
    sleep 0.1
  done
  echo "$name held count=$(jobs_sql "$data" "status='queued' AND json_extract(data,'\$.wait_reason') IS NOT NULL") \
waiting=$(notified_sql "$data" "j.status='pending_summary'")" >>"$work/window"
  before=$(notified_sql "$data" "j.status<>'pending_summary'")
  measure "$name" "$data"
  after=$(notified_sql "$data" "j.status<>'pending_summary'")
  echo "$name drained count=$((after - before)) left=$(notified_sql "$data" "j.status='pending_summary'")" \
    >>"$work/window"
  stop_counted
  lock_hint false
}

# drain NAME DATA W H: the backlog made, then the service started again
# with the model set.
drain() {
  local name=$1 data=$2 ready
  local ai=(VURN_SUMMARY_BASE_URL="http://127.0.0.1:$chat_port/v1" VURN_SUMMARY_API_KEY=sk-bench-drain)
  first_run "$data"
  set_config_toml "$data/config.toml" settings notifications_enabled true
  ready=$(ready_count)
  env "${ai[@]}" VURN_API_PORT="$port" "$SERVICE" --data-dir "$data" --resources "$work/resources" \
    >>"$work/service.out" 2>&1 &
  pid=$!
  await_ready "$ready"
  drain_backlog "$data" "$3" "$4"
  stop_service
  # Mended: the model is set.
  start_counted "$data" 600 "${ai[@]}" VURN_SUMMARY_MODEL=bench-model
  drain_window "$name" "$data"
}

# drain_live NAME DATA W H: the backlog made on the measured service, which
# then gets its model through the console, without a restart. The console
# reaches it, so it runs in the user's process-id namespace (its threads
# created are not counted).
drain_live() {
  local name=$1 data=$2 rev ready
  first_run "$data"
  set_config_toml "$data/config.toml" settings notifications_enabled true
  ready=$(ready_count)
  env VURN_SUMMARY_BASE_URL="http://127.0.0.1:$chat_port/v1" VURN_SUMMARY_API_KEY=sk-bench-drain \
    VURN_API_PORT="$port" "$SERVICE" --data-dir "$data" --resources "$work/resources" >>"$work/service.out" 2>&1 &
  pid=$!
  await_ready "$ready"
  service=$pid holder=$pid
  drain_backlog "$data" "$3" "$4"
  rev=$("$VURN" --data-dir "$data" settings get | python3 -c 'import json, sys; print(json.load(sys.stdin)["revision"])')
  "$VURN" --data-dir "$data" settings update --expected-revision "$rev" --request-key "drain-$RANDOM$RANDOM" \
    --params-stdin >/dev/null <<<'{"patch":{"summary":{"model":"bench-model"}}}'
  drain_window "$name" "$data"
}

if [[ -z ${ONLY:-} || ${ONLY:-} == held ]]; then
  for state in ${HELD_STATES:-away locked}; do
    for n in ${HELD:-0 100 1000}; do
      held "held-$n-$state" "$work/held-$n-$state" "$n" "$state"
    done
  done
fi
if [[ -z ${ONLY:-} || ${ONLY:-} == drain ]]; then
  source "$root/scripts/chat-fixture.sh"
  start_chat_fixture "pace $(awk -v r="${DRAIN_RATE:-2}" 'BEGIN { print 1 / r }')"
  for pair in ${DRAIN-300:0 3000:0 3000:3000}; do
    drain "drain-${pair%%:*}-${pair##*:}" "$work/drain-${pair%%:*}-${pair##*:}" "${pair%%:*}" "${pair##*:}"
  done
  for pair in ${DRAIN_LIVE-300:0 300:3000 3000:0}; do
    drain_live "drain-live-${pair%%:*}-${pair##*:}" "$work/drain-live-${pair%%:*}-${pair##*:}" "${pair%%:*}" \
      "${pair##*:}"
  done
  kill "$fixture" 2>/dev/null || true
  wait "$fixture" 2>/dev/null || true
fi
# mutter_idle_ms: the idle time the compositor's monitor gives.
mutter_idle_ms() {
  gdbus call --session -d org.gnome.Mutter.IdleMonitor -o /org/gnome/Mutter/IdleMonitor/Core \
    -m org.gnome.Mutter.IdleMonitor.GetIdletime | sed -n 's/.*uint64 \([0-9]*\).*/\1/p'
}
if [[ -z ${ONLY:-} || ${ONLY:-} == presence ]]; then
  # Xvfb. present: the X server's idle time read (input made just before);
  # locked: logind's lock; no reader: a Wayland display name where nothing
  # answers; away (idle_seconds 15): no input for longer.
  xdotool mousemove 5 5 >/dev/null 2>&1 || true
  presence presence-present "$work/bare"
  lock_hint true
  presence presence-locked "$work/bare"
  lock_hint false
  presence presence-no-reader "$work/bare" DISPLAY= WAYLAND_DISPLAY=bench-no-reader
  set_config_toml "$work/bare/config.toml" settings idle_seconds 15
  xdotool mousemove 9 9 >/dev/null 2>&1 || true
  sleep 16  # nothing else makes input on Xvfb
  presence presence-away "$work/bare"
  set_config_toml "$work/bare/config.toml" settings idle_seconds 120
  # GNOME: the headless compositor (mutter with Xwayland and its idle
  # monitor) on the same session bus, the service in its display session;
  # input through its remote-desktop interface. no reader: the compositor
  # killed once read (its monitor and Xwayland gone with it).
  gnome_dir="$work/gnome"
  # The compositor reads its settings' schemas from the system's data folders.
  env -u XDG_DATA_DIRS TEST_ENV_SESSION_BUS="$DBUS_SESSION_BUS_ADDRESS" bash "$root/scripts/test-env.sh" start \
    "$gnome_dir" wayland >/dev/null
  gnome=()
  while IFS= read -r line; do gnome+=("$line"); done < <(set +u; set -a; . "$gnome_dir/env"; set +a
    for v in WAYLAND_DISPLAY DISPLAY XAUTHORITY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP; do echo "$v=${!v}"; done)
  gnome+=("XDG_RUNTIME_DIR=$gnome_dir")
  gnome_input() { bash "$root/scripts/test-env.sh" input "$gnome_dir" move >/dev/null; }
  gnome_input
  presence presence-gnome-present "$work/bare" "${gnome[@]}"
  lock_hint true
  presence presence-gnome-locked "$work/bare" "${gnome[@]}"
  lock_hint false
  set_config_toml "$work/bare/config.toml" settings idle_seconds 15
  gnome_input
  while (($(mutter_idle_ms) < 16000)); do sleep 1; done
  presence presence-gnome-away "$work/bare" "${gnome[@]}"
  set_config_toml "$work/bare/config.toml" settings idle_seconds 120
  gnome_kill() { kill -KILL "$(cat "$gnome_dir/mutter.pid")"; sleep 3; }
  gnome_input
  PRESENCE_BEFORE=gnome_kill presence presence-gnome-no-reader "$work/bare" "${gnome[@]}"
  bash "$root/scripts/test-env.sh" stop "$gnome_dir" >/dev/null 2>&1 || true
fi
if [[ -z ${ONLY:-} || ${ONLY:-} == sources ]]; then
  configure "$work/sources"
  window sources "$work/sources" "${SETTLE:-60}"
fi
python3 - "$duration" "$daemon" <<'PY' >>"$work/window"
import glob, sys, time
duration, daemon = float(sys.argv[1]), int(sys.argv[2])
def ns():
    return sum(int(open(d + "/schedstat").read().split()[0]) for d in glob.glob("/proc/%d/task/*" % daemon))
time.sleep(2)  # the service's goodbye
a = ns(); time.sleep(duration); b = ns()
print("stopped daemon cpu_ms=%.1f" % ((b - a) / 1e6))
PY
python3 "$root/bench/idle_window.py" --report "$duration" "$work/window" "$commit_seconds"
# The presence windows, as measured (goals: see ONLY=presence above).
grep '^presence-' "$work/window" || true
python3 "$root/bench/idle_unreachable.py" "$duration" "$work/window"
# The held texts and the drain, beside their anchors.
python3 - "$duration" "$work/window" <<'PY'
import sys
duration, path = float(sys.argv[1]), sys.argv[2]
f = {}
for line in open(path):
    name, proc, *pairs = line.split()
    for p in pairs:
        k, v = p.split("=")
        f[(name, proc, k)] = float(v)
per_min = 60.0 / duration
names = sorted({n for (n, _, _) in f}, key=lambda n: (n.split("-")[0], n.split("-")[-1], int(n.split("-")[1]))
               if n.startswith("held-") else ("",))
for state in ("away", "locked"):
    held = [n for n in names if n.startswith("held-") and n.endswith("-" + state)]
    if not held:
        continue
    print("== texts held, the user %s (%d s windows)" % (state, duration))
    base = f.get(("held-0-" + state, "service", "cpu_ms"))
    for n in held:
        cpu = f[(n, "service", "cpu_ms")] * per_min
        wakes = f[(n, "service", "switches")] / duration
        ratio = "%.2fx the 0-text figure" % (cpu / (base * per_min)) if base else ""
        print("  %-18s held %5d   cpu %7.1f ms/min   wake-ups %6.2f /s   %s" % (
            n, f.get((n, "held", "count"), 0), cpu, wakes, ratio))
    print("  goal: at 1,000 held at most 1.5x the 0-text CPU and 1 wake-up a second")
drains = sorted((n for n in names if n.startswith("drain-")),
                key=lambda n: (n.startswith("drain-live-"), tuple(int(p) for p in n.split("-")[-2:])))
per_job = {}
if drains:
    print("== a backlog's drain with the session locked (%d s windows)" % duration)
for n in drains:
    count = f.get((n, "drained", "count"), 0)
    cpu = f[(n, "service", "cpu_ms")]
    per_job[n] = cpu / count if count else float("nan")
    print("  %-18s waiting %5d   held %5d   summarised %4d (%.2f /s)   cpu %8.1f ms   per job %6.1f ms" % (
        n, f.get((n, "held", "waiting"), 0), f.get((n, "held", "count"), 0), count, count / duration, cpu,
        per_job[n]))
def ratio(a, b, goal):
    if a in per_job and b in per_job:
        print("  %s against %s: %.2fx (goal: at most %s)" % (a, b, per_job[a] / per_job[b], goal))
ratio("drain-3000-3000", "drain-3000-0", "1.5x: 3,000 held against none")
ratio("drain-300-3000", "drain-300-0", "1.5x: 3,000 held against none")
ratio("drain-3000-0", "drain-300-0", "1.5x: 3,000 waiting against 300")
ratio("drain-3000-3000", "drain-300-3000", "1.5x: 3,000 waiting against 300")
ratio("drain-live-300-3000", "drain-live-300-0", "1.5x: 3,000 held against none, no restart")
ratio("drain-live-3000-0", "drain-live-300-0", "1.5x: 3,000 waiting against 300, no restart")
PY
