#!/usr/bin/env bash
# A text heard on GNOME on Wayland: the test environment's headless GNOME
# compositor (mutter, its Xwayland, its idle monitor and remote-desktop
# input) on a private session bus, logind's mock on a private system bus,
# PulseAudio with a null sink. vurn-service runs on a fresh data directory
# with the system voice and the Wayland session's variables, twice: as a
# program of the login session, then as the user's service manager starts
# it (only the variables a user manager gives, no XDG_SESSION_ID). Each
# time, input is made inside the compositor, a text is posted to the local
# API on a free port, and the null sink's monitor is recorded while it is
# spoken. Prints a PASS or FAIL line per check; exits 1 on any FAIL.
#
#   bash scripts/demo-wayland.sh
#
# SERVICE=path/to/vurn-service skips the build (default: build/test's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/recording.sh"
ENV_PARTS="pulse bus session-bus wayland"
source "$root/scripts/speak-service.sh"

failed=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failed=1; }
# Input inside the compositor (its idle monitor then reads about 0 ms).
touch_input() { bash "$root/scripts/test-env.sh" input "$envdir" key; }
compositor_idle() {
  gdbus call --session -d org.gnome.Mutter.IdleMonitor -o /org/gnome/Mutter/IdleMonitor/Core \
    -m org.gnome.Mutter.IdleMonitor.GetIdletime | sed 's/.*uint64 \([0-9]*\).*/\1/'
}

echo "session: WAYLAND_DISPLAY=$WAYLAND_DISPLAY DISPLAY=$DISPLAY XDG_SESSION_TYPE=$XDG_SESSION_TYPE" \
  "XDG_CURRENT_DESKTOP=$XDG_CURRENT_DESKTOP"
start_service
stop_service
set_config settings.speech provider '"system"'

# heard LABEL TEXT: posts TEXT while the user is at the computer and checks
# that it completed as audio and that the recording is not silent.
heard() {
  local label=$1 text=$2 job stat rms
  touch_input
  echo "$label: compositor idle time after input: $(compositor_idle) ms"
  parecord --device=vurn_null.monitor --file-format=wav "$work/$label.wav" &
  rec=$!
  await_recording "$work/$label.wav"
  job=$(speak "$text") || { fail "$label: the text was refused"; stop_recording; return; }
  echo "$label: job $job"
  if await_view "$job" 600 '"status":"completed"' '"delivery_mode":"audio"'; then
    pass "$label: the job completed as audio"
  else
    fail "$label: the job did not complete as audio within 60 s"
  fi
  echo "$label: $view"
  sleep 0.5
  stop_recording
  stat=$(sox "$work/$label.wav" -n stat 2>&1)
  rms=$(awk '/^RMS +amplitude:/ {print $3}' <<<"$stat")
  echo "$label: recording $(awk '/^Length/ {print $3 " s"}' <<<"$stat"), RMS amplitude ${rms:-none}"
  if [[ -n $rms ]] && awk -v r="$rms" 'BEGIN { exit !(r > 0) }'; then
    pass "$label: the null sink's monitor heard it"
  else
    fail "$label: the recording is silent"
  fi
}

start_service
heard "in the session" "Hello from GNOME on Wayland"
stop_service

# As the user's service manager starts it: logind names the session as the
# user's display session.
SERVICE_IN_SESSION=$SERVICE
user_manager_service() {
  exec env -i HOME="$HOME" USER="${USER:-$(id -un)}" PATH="$PATH" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
    DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" \
    WAYLAND_DISPLAY="$WAYLAND_DISPLAY" DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" \
    XDG_DATA_HOME="$XDG_DATA_HOME" PULSE_SERVER="$PULSE_SERVER" ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} \
    VURN_LOCAL_API_TOKEN="$VURN_LOCAL_API_TOKEN" VURN_API_PORT="$VURN_API_PORT" "$SERVICE_IN_SESSION" "$@"
}
export -f user_manager_service
export SERVICE_IN_SESSION
SERVICE="$work/user-manager-service"
printf '#!/usr/bin/env bash\nuser_manager_service "$@"\n' >"$SERVICE"
chmod +x "$SERVICE"
start_service
heard "from the user manager" "Hello from the service manager"
stop_service

if ((failed)); then
  echo "FAIL"
  exit 1
fi
echo "PASS"
