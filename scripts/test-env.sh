#!/usr/bin/env bash
# The test environment of real parts, shared by the test fixtures, the demos
# and CI.
#
#   scripts/test-env.sh start DIR PART...   # PART: pulse, bus, x
#   scripts/test-env.sh stop DIR
#
# DIR is a fresh directory (made 0700) used as XDG_RUNTIME_DIR. Each part
# starts its own instance under DIR and adds its variables to DIR/env
# (KEY=VALUE lines, also readable with `set -a; . DIR/env`). stop ends every
# part started under DIR by the pid it recorded.
set -euo pipefail

usage() {
  echo "usage: $0 start DIR PART... | stop DIR   (parts: pulse, bus, x)" >&2
  exit 2
}

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_until() {
  local tenths=$1
  shift
  for ((i = 0; i < tenths; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Ends the process whose pid is in file $1: TERM, then KILL after $2 tenths
# of a second.
end_by_pid_file() {
  local file=$1 tenths=$2 pid
  [[ -f "$file" ]] || return 0
  pid=$(tr -dc '0-9' <"$file")
  [[ -n "$pid" ]] || return 0
  if kill -TERM "$pid" 2>/dev/null; then
    wait_until "$tenths" bash -c "! kill -0 $pid" || kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$file"
}

pulse_only_null_sink() {
  local sinks
  sinks=$(XDG_RUNTIME_DIR="$dir" PULSE_SERVER="unix:$dir/pulse/native" pactl list short sinks) || return 1
  [[ "$(awk '{print $2}' <<<"$sinks")" == "vurn_null" ]]
}

start_pulse() {
  # The daemon keeps its cookie and state inside DIR, not in the user's home.
  mkdir -p "$dir/pulse-config"
  XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir/pulse-config" \
    pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit -n \
    --load=module-native-protocol-unix --load="module-null-sink sink_name=vurn_null" \
    --log-target=file:"$dir/pulse.log" </dev/null
  if ! wait_until 100 pulse_only_null_sink; then
    echo "test-env: PulseAudio did not come up with the sink vurn_null (log: $dir/pulse.log)" >&2
    end_by_pid_file "$dir/pulse/pid" 2
    exit 1
  fi
  {
    echo "XDG_RUNTIME_DIR=$dir"
    echo "PULSE_SERVER=unix:$dir/pulse/native"
  } >>"$dir/env"
}

# The daemon has closed its socket and unloaded its modules within
# milliseconds of TERM, then lingers for a second or more before its
# process ends; it is not waited for.
stop_pulse() {
  end_by_pid_file "$dir/pulse/pid" 2
}

# A private system bus with logind's mock and the session "c1" of this
# user, active and unlocked.
start_bus() {
  local socket="$dir/system_bus_socket"
  cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --config-file="$dir/bus.conf" --fork --print-pid=1 >"$dir/bus.pid" </dev/null
  local address="unix:path=$socket"
  # Another python3 earlier on PATH may lack dbusmock.
  DBUS_SYSTEM_BUS_ADDRESS="$address" setsid /usr/bin/python3 -m dbusmock --system --template logind \
    </dev/null >"$dir/logind-mock.log" 2>&1 &
  echo $! >"$dir/logind-mock.pid"
  if ! wait_until 100 env DBUS_SYSTEM_BUS_ADDRESS="$address" gdbus call --system -d org.freedesktop.login1 \
    -o /org/freedesktop/login1 -m org.freedesktop.DBus.Mock.AddSession c1 seat0 "$(id -u)" "$(id -un)" true; then
    echo "test-env: the logind mock did not come up (log: $dir/logind-mock.log)" >&2
    stop_bus
    exit 1
  fi
  {
    echo "DBUS_SYSTEM_BUS_ADDRESS=$address"
    echo "XDG_SESSION_ID=c1"
  } >>"$dir/env"
}

stop_bus() {
  end_by_pid_file "$dir/logind-mock.pid" 10
  end_by_pid_file "$dir/bus.pid" 10
}

# A virtual X display, with the pointer moved once so that input has been seen.
start_x() {
  Xvfb -displayfd 3 -nolisten tcp 3>"$dir/display" </dev/null >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  if ! wait_until 100 grep -q '[0-9]' "$dir/display"; then
    echo "test-env: Xvfb did not come up (log: $dir/xvfb.log)" >&2
    stop_x
    exit 1
  fi
  local display=":$(tr -dc '0-9' <"$dir/display")"
  DISPLAY="$display" xdotool mousemove 1 1
  echo "DISPLAY=$display" >>"$dir/env"
}

stop_x() {
  end_by_pid_file "$dir/xvfb.pid" 10
}

(($# >= 2)) || usage
command=$1
dir=$2
shift 2
[[ "$dir" == /* ]] || { echo "test-env: DIR must be absolute" >&2; exit 2; }

case "$command" in
  start)
    (($# >= 1)) || usage
    mkdir -p "$dir"
    chmod 0700 "$dir"
    : >"$dir/env"
    for part in "$@"; do
      case "$part" in
        pulse) start_pulse ;;
        bus) start_bus ;;
        x) start_x ;;
        *) echo "test-env: unknown part: $part" >&2; exit 2 ;;
      esac
    done
    ;;
  stop)
    stop_pulse
    stop_bus
    stop_x
    ;;
  *) usage ;;
esac
