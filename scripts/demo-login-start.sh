#!/usr/bin/env bash
# demo-login-start.sh [BUILD]: the start at login under a real user manager.
# In a private mount namespace a tmpfs on /run/systemd with an empty
# `system` folder lets `systemd --user` run, here for a throwaway HOME and
# XDG_RUNTIME_DIR, started with only the environment a user manager gets (no
# SSL_CERT_FILE). The test environment's parts (PulseAudio's null sink, the
# system bus with logind, Xvfb, a session bus) serve as the desktop; a log-in
# imports their variables (`systemctl --user set-environment`) and starts a
# session target bound to graphical-session.target, a log-out stops it. A
# production package signed by an authority made here, given only in the
# install's SSL_CERT_FILE, is installed with the installed console program
# turning autostart and the system voice on: the service runs under the
# manager and a text is heard on the null sink; the log-out stops the
# service, the next log-in starts it and a text is heard again. Six
# log-out/log-in cycles in a row each start it, and it speaks after the
# last; four crashes of its main process give three restarts a minute apart
# and then a failed unit, which `vurn service status` reports with the
# command that starts it; the next log-in starts it all the same. Last the
# installation's entry points as the desktop starts them, with the
# session's environment alone (no SSL_CERT_FILE): the launcher entry's Exec
# (read by scripts/desktop-exec.py) opens the window, the installed window
# started on its own opens and stays, and the removal (the same program with
# --uninstall) shows its confirmation, answered Yes, and leaves only the
# data with its backup.
# BUILD (default build/test) is where the production programs are built
# (target vurn-production-programs); PRODUCTION=DIR takes them from DIR and
# builds nothing. Needs root, unshare and systemd; exits 77 (skipped) where
# they are missing. Prints PASS/FAIL lines; exits 1 on a failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
skip() { echo "SKIP $*"; exit 77; }
manager_program=/lib/systemd/systemd

if [[ ${1:-} != --in-namespace ]]; then
  ((EUID == 0)) || skip "a private mount namespace needs root"
  command -v unshare >/dev/null || skip "no unshare"
  [[ -x $manager_program ]] || skip "no systemd at $manager_program"
  command -v systemctl >/dev/null || skip "no systemctl"
  unshare -m --propagation private true 2>/dev/null || skip "no private mount namespace here"
  if [[ -z ${PRODUCTION:-} ]]; then
    build=${1:-$root/build/test}
    BUILD_TARGETS=vurn-production-programs bash "$root/scripts/build.sh" "$build" >/dev/null
    PRODUCTION=$build/apps/production
  fi
  PRODUCTION=$(cd "$PRODUCTION" && pwd)
  export PRODUCTION
  exec unshare -m --propagation private bash "$0" --in-namespace
fi

# Inside the namespace: what is mounted here is seen nowhere else.
mount -t tmpfs -o mode=755 tmpfs /run/systemd
mkdir /run/systemd/system
source "$root/scripts/demo-check.sh"
source "$root/scripts/recording.sh"
source "$root/scripts/package-signer.sh"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
work=$(mktemp -d)
chmod 700 "$work"
env_dir=$work/env run=$work/run home=$work/home
mkdir -m 700 "$run" "$home"
manager=
rec=
keeper=
cleanup() {
  [[ -n $keeper ]] && kill "$keeper" 2>/dev/null
  [[ -n $rec ]] && kill -INT "$rec" 2>/dev/null
  if [[ -n $manager ]] && kill -TERM "$manager" 2>/dev/null; then
    for _ in $(seq 300); do kill -0 "$manager" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$manager" 2>/dev/null || true
  fi
  bash "$root/scripts/test-env.sh" stop "$env_dir" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" INT TERM
bash "$root/scripts/test-env.sh" start "$env_dir" pulse bus x wm session-bus >/dev/null
part() { (set -a; . "$env_dir/env"; printf '%s' "${!1:-}"); }

# The user's own shell in the session: its home and runtime folder, the
# desktop's variables and, once made, the authority in SSL_CERT_FILE, as the
# README asks for the package's check and every later start.
trust=()
user_env() {
  user=(HOME="$home" USER=root LOGNAME=root PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$run" LANG=C.UTF-8 "${trust[@]}"
    DISPLAY="$(part DISPLAY)" PULSE_SERVER="$(part PULSE_SERVER)"
    DBUS_SESSION_BUS_ADDRESS="$(part DBUS_SESSION_BUS_ADDRESS)"
    DBUS_SYSTEM_BUS_ADDRESS="$(part DBUS_SYSTEM_BUS_ADDRESS)" ASAN_OPTIONS="$ASAN_OPTIONS")
}
as_user() { user_env; env -i "${user[@]}" "$@"; }
# The same in place of the calling (sub)shell: started with "&", $! is the
# program's own pid.
exec_as_user() { user_env; exec env -i "${user[@]}" "$@"; }
user_ctl() { as_user systemctl --user "$@"; }
# wait_for SECONDS COMMAND...: until COMMAND succeeds, at most SECONDS.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# A desktop's session target, there before the user manager starts: a
# log-in reloads nothing. Beside it a user service of the desktop that runs
# across sessions, ordered after the graphical session: it keeps the
# session's units loaded from one log-in to the next, as a user manager that
# outlives a log-out has them.
session=vurn-demo-session.target
mkdir -p "$home/.config/systemd/user"
printf '[Unit]\nDescription=A desktop session\nBindsTo=graphical-session.target\n' \
  >"$home/.config/systemd/user/$session"
printf '[Unit]\nDescription=A desktop service across sessions\nAfter=graphical-session.target\n[Service]\nExecStart=/bin/sleep infinity\n' \
  >"$home/.config/systemd/user/vurn-demo-agent.service"

# The user manager, with what its login gives it and nothing of this shell.
env -i HOME="$home" USER=root LOGNAME=root SHELL=/bin/sh XDG_RUNTIME_DIR="$run" \
  PATH=/usr/local/bin:/usr/bin:/bin "$manager_program" --user >"$work/manager.log" 2>&1 &
manager=$!
manager_up() { [[ $(user_ctl is-system-running 2>/dev/null) =~ ^(running|degraded)$ ]]; }
wait_for 120 manager_up || { echo "FAIL the user manager did not come up"; sed 's/^/  /' "$work/manager.log" | tail; exit 1; }
user_ctl start vurn-demo-agent.service
check "the user manager runs, without SSL_CERT_FILE or SSL_CERT_DIR" "" \
  "$(user_ctl show-environment | grep -E '^SSL_CERT_(FILE|DIR)=' || true)"

# A desktop's log-in (its display variables exported, its session target
# started) and log-out.
log_in() {
  user_ctl set-environment DISPLAY="$(part DISPLAY)" XDG_SESSION_TYPE=x11 PULSE_SERVER="$(part PULSE_SERVER)" \
    DBUS_SESSION_BUS_ADDRESS="$(part DBUS_SESSION_BUS_ADDRESS)" DBUS_SYSTEM_BUS_ADDRESS="$(part DBUS_SYSTEM_BUS_ADDRESS)" \
    ASAN_OPTIONS="$ASAN_OPTIONS"   # a sanitizer build's leak report at exit is not the service's
  user_ctl start "$session"
}
log_out() { user_ctl stop "$session"; }
log_in
check "log-in: graphical-session.target active" active "$(user_ctl is-active graphical-session.target || true)"

# The package, signed by an authority only the install's SSL_CERT_FILE names.
make_signer "$work/trusted"
fp=$(openssl x509 -in "$work/trusted/signer.pem" -outform DER | sha256sum | cut -d' ' -f1)
package=$work/package
PROGRAMS=$PRODUCTION bash "$root/scripts/package.sh" "$package" --sign "$work/trusted/signer.key" "$work/trusted/signer.pem" >/dev/null
data=$home/VURN code=$home/vurn-app
trust=(SSL_CERT_FILE="$work/trusted/ca.pem" SSL_CERT_DIR="$work/trusted/none")
out=$(as_user "$PRODUCTION/vurn" --data-dir "$data" service install --package "$package" --target-app "$code" 2>&1) || true
check "install: ready with its signer, started" "ready $fp true" \
  "$(json_field "$out" binding.phase) $(json_field "$out" binding.signer_sha256) $(json_field "$out" started.started)"
[[ $(json_field "$out" binding.phase) == ready ]] || echo "  install said: $out" | head -5
unit=$(cd "$home/.config/systemd/user" && ls VURN-Service-*.service 2>/dev/null | head -1)
check "the user manager runs the service" active "$(user_ctl is-active "$unit" || true)"
vurn=$code/vurn
answers() { as_user "$vurn" service status >/dev/null 2>&1; }
check "the installed console finds it" yes "$(wait_for 120 answers && echo yes || echo no)"

rev=$(as_user "$vurn" settings get | python3 -c 'import json,sys; print(json.load(sys.stdin)["revision"])')
out=$(as_user "$vurn" settings update --request-key login-start --expected-revision "$rev" --params-stdin \
  <<<'{"patch":{"autostart":true,"speech":{"provider":"system"}}}' 2>&1) || true
check "autostart on: the unit starts at log-in" enabled "$(user_ctl is-enabled "$unit" 2>/dev/null || true)"
[[ $(user_ctl is-enabled "$unit" 2>/dev/null || true) == enabled ]] || echo "  settings update said: $out" | head -5

keep_present() {
  (while :; do as_user xdotool mousemove $((RANDOM % 300 + 10)) $((RANDOM % 300 + 10)); sleep 3; done) >/dev/null 2>&1 &
  keeper=$!
}
stop_keeping() { kill "$keeper" 2>/dev/null; wait "$keeper" 2>/dev/null || true; keeper=; }
job_status() { json_field "$(as_user "$vurn" messages get --params-stdin <<<"{\"id\":\"$1\"}" 2>/dev/null)" job.status; }
job_completed() { [[ $(job_status "$1") == completed ]]; }
# heard LABEL TEXT: the text, spoken with the user at the computer, is read
# back completed and was heard on the null sink's monitor.
heard() {
  local label=$1 reply job stat rms
  keep_present
  user_env
  env -i "${user[@]}" parecord --device=vurn_null.monitor --file-format=wav "$work/$label.wav" &
  rec=$!
  await_recording "$work/$label.wav"
  reply=$(as_user "$vurn" playback speak --params-stdin --request-key "$label" \
    <<<"$(python3 -c 'import json,sys; print(json.dumps({"text": sys.argv[1]}))' "$2")" 2>&1) || true
  job=$(json_field "$reply" value.id)
  [[ $job == "<none>" ]] || wait_for 180 job_completed "$job" || true
  check "$label: the job is read back completed" completed "$(job_status "$job")"
  kill -INT "$rec"
  wait "$rec" || true
  rec=
  stop_keeping
  stat=$(sox "$work/$label.wav" -n stat 2>&1)
  rms=$(awk '/^RMS +amplitude:/ {print $3}' <<<"$stat")
  check "$label: heard on the null sink" yes \
    "$([[ -n $rms ]] && awk -v r="$rms" 'BEGIN { exit !(r > 0) }' && echo yes || echo "no (RMS ${rms:-none})")"
}
# runs_installed: the unit's main process is the installed service program.
runs_installed() {
  local main
  main=$(user_ctl show "$unit" -p MainPID --value)
  [[ $main != 0 && $(readlink "/proc/$main/exe") == "$code/vurn-service" ]] && echo yes || echo "no (main process $main)"
}
check "the unit's main process is the installed service" yes "$(runs_installed)"
heard "first session" "Started by the user manager."

log_out
stopped() { [[ $(user_ctl is-active "$unit") != active ]] && ! answers; }
check "log-out: the service stops" yes "$(wait_for 120 stopped && echo yes || echo no)"
check "log-out: the service ended cleanly" success "$(user_ctl show "$unit" -p Result --value)"
check "log-out: graphical-session.target inactive" inactive "$(user_ctl is-active graphical-session.target || true)"
log_in
check "log-in again: the service starts" yes "$(wait_for 120 answers && echo yes || echo no)"
check "log-in again: the manager runs the installed service" yes "$(runs_installed)"
heard "next session" "Started again at log-in."

# Log-ins in a row: each starts the service, whatever the starts before it.
# answered: the service answers, or the manager has given up on it.
answered() { answers || [[ $(user_ctl is-active "$unit") == failed ]]; }
started=
for cycle in 1 2 3 4 5 6; do
  log_out
  wait_for 120 stopped || { started+=" $cycle:not-stopped"; continue; }
  log_in
  wait_for 120 answered
  answers && [[ $(runs_installed) == yes ]] || started+=" $cycle:$(user_ctl show "$unit" -p Result --value)"
done
check "six log-out/log-in cycles: each log-in starts the service" "" "$started"
heard "after six log-ins" "Started at the sixth log-in in a row."

# Crashes of the main process: restarted a minute apart, three times; the
# fourth crash leaves the unit failed.
property() { user_ctl show "$unit" -p "$1" --value; }
check "the unit restarts on failure, a minute apart, at most 4 starts in 10 minutes" \
  "on-failure 1min 4 10min" "$(property Restart) $(property RestartUSec) $(property StartLimitBurst) $(property StartLimitIntervalUSec)"
restarted() { [[ $(property NRestarts) == "$1" && $(property MainPID) != 0 && $(property ActiveState) == active ]]; }
failed() { [[ $(property ActiveState) == failed ]]; }
signals=(SEGV KILL SEGV KILL)
for crash in 1 2 3 4; do
  main=$(property MainPID)
  before=$(property NRestarts)
  [[ $main != 0 ]] && kill -"${signals[crash - 1]}" "$main"
  crashed_at=$SECONDS
  if ((crash < 4)); then
    ok=$(wait_for 150 restarted $((before + 1)) && echo yes || echo "no ($(property ActiveState) $(property NRestarts))")
    check "crash $crash (SIG${signals[crash - 1]}): restarted after the minute" "yes yes" \
      "$ok $( ((SECONDS - crashed_at >= 59)) && echo yes || echo "no ($((SECONDS - crashed_at)) s)")"
  else
    check "crash 4: no fourth restart, the unit failed" yes "$(wait_for 150 failed && echo yes || echo "no ($(property ActiveState))")"
    check "crash 4: it stays failed, with no process" "failed 0" "$(sleep 5; property ActiveState) $(property MainPID)"
  fi
done
status=$(as_user "$vurn" service status 2>&1 || true)
check "status of the failed unit names the command that starts it" yes \
  "$([[ $status == *"failed"*"vurn service start"* ]] && echo yes || echo "no: $status")"
log_out
log_in
check "log-in after the crashes: the service starts" yes \
  "$(wait_for 120 answered && answers && echo yes || echo "no ($(property ActiveState) $(property Result))")"
check "log-in after the crashes: the manager runs the installed service" yes "$(runs_installed)"
heard "after the crashes" "Started at log-in after the crashes."

# The entry points as the desktop starts them: the session's environment
# alone, without the install's trust store, which only the unit carries.
trust=()
check "the session's environment has no SSL_CERT_FILE or SSL_CERT_DIR" "" \
  "$(as_user env | grep -E '^SSL_CERT_(FILE|DIR)=' || true)"
entry=$home/.local/share/applications/com.telvaro.vurn.release.desktop
launch=()
mapfile -d '' launch < <(python3 "$root/scripts/desktop-exec.py" "$entry")
check "the launcher entry's Exec is the installed service program" "$code/vurn-service" "${launch[*]}"
# window_of NAME: the id of the first visible window so named, within 60 s.
window_of() {
  local id
  for _ in $(seq 600); do
    id=$(as_user xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# end_of PID: sets ended to its exit status once it ends within 60 s, else
# to "running" (it is then ended).
end_of() {
  ended=0
  for _ in $(seq 600); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$1" 2>/dev/null; then
    kill -KILL "$1"
    ended=running
  fi
  local code=0
  wait "$1" || code=$?
  [[ $ended == running ]] || ended=$code
}
# close_window ID: ends the program that shows the window, and waits until
# the window has gone.
close_window() {
  local pid
  pid=$(as_user xdotool getwindowpid "$1" 2>/dev/null || true)
  [[ -n $pid ]] && kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 100); do as_user xdotool search --onlyvisible --name '^VURN Desktop$' >/dev/null 2>&1 || break; sleep 0.1; done
}
failure_lines() { grep -E '^VURN( service)?:|GUI_START_FAILED' "$1" || true; }

exec_as_user "${launch[@]}" >"$work/launcher.out" 2>"$work/launcher.err" &
launcher=$!
win=$(window_of "VURN Desktop") || win=
check "the launcher entry opens the window" yes "$([[ -n $win ]] && echo yes || echo no)"
end_of "$launcher"
check "the launcher entry ends with 0 and says no failure" "0 " "$ended $(failure_lines "$work/launcher.err")"
[[ -n $win ]] && close_window "$win"

exec_as_user "$code/vurn-desktop" >"$work/window.out" 2>"$work/window.err" &
window=$!
win=$(window_of "VURN Desktop") || win=
sleep 5
check "the installed window started on its own opens and stays, with no start failure" "yes yes " \
  "$([[ -n $win ]] && echo yes || echo no) $(kill -0 "$window" 2>/dev/null && echo yes || echo no) $(failure_lines "$work/window.err")"
kill -TERM "$window" 2>/dev/null || true
wait "$window" 2>/dev/null || true
for _ in $(seq 100); do as_user xdotool search --onlyvisible --name '^VURN Desktop$' >/dev/null 2>&1 || break; sleep 0.1; done

# answer_box KEY: the box captioned VURN appears and goes once answered with
# KEY; says what happened.
answer_box() {
  local box
  box=$(window_of VURN) || { echo "no box"; return; }
  for _ in $(seq 50); do
    as_user xdotool windowactivate --sync "$box" key --clearmodifiers "$1" >/dev/null 2>&1 || true
    as_user xdotool search --onlyvisible --name '^VURN$' >/dev/null 2>&1 || { echo answered; return; }
    sleep 0.2
  done
  echo "still shown"
}
# installation: what the removal takes away (the installations' empty lock
# file stays).
installation() {
  (cd "$home" && find .config/systemd/user -name 'VURN-*' 2>/dev/null
    find .local/share/applications .local/share/VURNService/installation vurn-app \( -type f -o -type l \) \
      -not -name windows-install.lock 2>/dev/null) | sort
}
check "installed: the units, the code, the installed default and the entry" "yes yes yes yes" \
  "$(installation | grep -c '^.config/systemd/user/VURN-' | awk '{print ($1 >= 2) ? "yes" : "no"}') \
$(installation | grep -q '^vurn-app/vurn-service$' && echo yes || echo no) \
$(installation | grep -q '^.local/share/VURNService/installation/default.json$' && echo yes || echo no) \
$(installation | grep -q '^.local/share/applications/com.telvaro.vurn.release.desktop$' && echo yes || echo no)"
exec_as_user "${launch[@]}" --uninstall >"$work/removal.out" 2>"$work/removal.err" &
removal=$!
check "the removal from the entry's program shows its confirmation, answered Yes" answered "$(answer_box alt+y)"
end_of "$removal"
check "the removal's program ends with 0 and says no failure" "0 " "$ended $(failure_lines "$work/removal.err")"
check "the removal ends with its closing box, answered" answered "$(answer_box Return)"
removed() { [[ -z $(installation) ]]; }
wait_for 60 removed || true
check "the removal leaves no unit, code, installed default or entry" "" "$(installation | tr '\n' ' ')"
removed || grep -v -E '^ +#|^$|[Ll]eak|SUMMARY|^=+$|WARNING' "$data/logs/uninstall-helper.log" 2>/dev/null |
  head -n 20 | sed 's/^/  helper log: /' || true
backup=$(find "$data/backups" -name manifest.json -printf '%h\n' 2>/dev/null | sort | tail -1)
check "the removal keeps the data with its backup" "uninstalled yes yes" \
  "$(json_field "$(cat "$data/control/windows-deployment.json")" phase) $([[ -f $data/vurn.sqlite ]] && echo yes || echo no) \
$([[ -n $backup && -f $backup/vurn.sqlite ]] && echo yes || echo no)"
check "the removal stopped the service" yes \
  "$(as_user "$PRODUCTION/vurn" --data-dir "$data" service status >/dev/null 2>&1 && echo no || echo yes)"
((failures == 0)) || exit 1
