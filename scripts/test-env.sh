#!/usr/bin/env bash
# The test environment of real parts, shared by the test fixtures, the demos
# and CI.
#
#   scripts/test-env.sh start DIR PART...   # PART: pulse, bus, x, wm, imap,
#                                            # ics, session-bus, tray-host,
#                                            # notify-daemon, wayland
#   scripts/test-env.sh input DIR key|move  # input in the wayland part
#   scripts/test-env.sh stop DIR
#
# DIR is a fresh directory (made 0700) used as XDG_RUNTIME_DIR. Each part
# starts its own instance under DIR and adds its variables to DIR/env, one
# KEY='VALUE' line each, the value shell-quoted (a password there holds quotes
# and backslashes): read it with `set -a; . DIR/env; set +a`. stop ends every
# part started under DIR by the pid it recorded.
set -euo pipefail

usage() {
  echo "usage: $0 start DIR PART... | input DIR key|move | stop DIR   (parts: pulse, bus, x, wm, imap, ics, session-bus, tray-host, notify-daemon, wayland)" >&2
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

# env_line KEY VALUE: the line of DIR/env that sets KEY to VALUE, single-quoted.
env_line() {
  local q="'\\''"
  printf "%s='%s'\n" "$1" "${2//\'/$q}"
}

# env_value KEY: the last value DIR/env gives KEY (empty when none).
env_value() {
  (set +u; . "$dir/env"; printf '%s' "${!1:-}")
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
  # Without a display it cannot autolaunch a session bus of its own, which
  # would outlive it.
  mkdir -p "$dir/pulse-config"
  env -u DISPLAY XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir/pulse-config" \
    pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit -n \
    --load=module-native-protocol-unix --load="module-null-sink sink_name=vurn_null" \
    --log-target=file:"$dir/pulse.log" </dev/null
  if ! wait_until 100 pulse_only_null_sink; then
    echo "test-env: PulseAudio did not come up with the sink vurn_null (log: $dir/pulse.log)" >&2
    end_by_pid_file "$dir/pulse/pid" 2
    exit 1
  fi
  {
    env_line XDG_RUNTIME_DIR "$dir"
    env_line PULSE_SERVER "unix:$dir/pulse/native"
  } >>"$dir/env"
}

# The daemon has closed its socket and unloaded its modules within
# milliseconds of TERM, then lingers for a second or more before its
# process ends; it is not waited for.
stop_pulse() {
  end_by_pid_file "$dir/pulse/pid" 2
}

# bus_config TYPE SOCKET [RULE]: a bus configuration that allows everything
# to everyone, with one more allow rule when given.
bus_config() {
  cat <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>$1</type>
  <listen>unix:path=$2</listen>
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
    <allow receive_type="error"/>${3:+
    <allow $3/>}
  </policy>
</busconfig>
EOF
}

# A private system bus with logind's mock and the session "c1" of this
# user, active and unlocked, which is also the user's display session (its
# User's Display). The mock's GetUser answers the user's object as logind
# does; a test names another display session with
#   gdbus call --system ... -o /org/freedesktop/login1/user/UID \
#     -m org.freedesktop.DBus.Properties.Set org.freedesktop.login1.User Display \
#     "<('ID', objectpath '/org/freedesktop/login1/session/ID')>"
# (the mock's UpdateProperties cannot send a struct's change).
start_bus() {
  local socket="$dir/system_bus_socket"
  bus_config system "$socket" >"$dir/bus.conf"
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
  local uid
  uid=$(id -u)
  if ! DBUS_SYSTEM_BUS_ADDRESS="$address" gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1 \
    -m org.freedesktop.DBus.Mock.AddMethod org.freedesktop.login1.Manager GetUser u o \
    'ret = "/org/freedesktop/login1/user/%d" % args[0]' >/dev/null ||
    ! DBUS_SYSTEM_BUS_ADDRESS="$address" gdbus call --system -d org.freedesktop.login1 \
      -o "/org/freedesktop/login1/user/$uid" -m org.freedesktop.DBus.Properties.Set org.freedesktop.login1.User \
      Display "<('c1', objectpath '/org/freedesktop/login1/session/c1')>" >/dev/null; then
    echo "test-env: the logind mock did not take the user's display session (log: $dir/logind-mock.log)" >&2
    stop_bus
    exit 1
  fi
  {
    env_line DBUS_SYSTEM_BUS_ADDRESS "$address"
    env_line XDG_SESSION_ID "c1"
  } >>"$dir/env"
}

stop_bus() {
  end_by_pid_file "$dir/logind-mock.pid" 10
  end_by_pid_file "$dir/bus.pid" 10
}

# A virtual X display, with the pointer moved once so that input has been seen.
# It does not reset when its last client leaves: a reset drops every client
# that connects meanwhile, as the test's first one does right after the
# xdotool below.
# Its number is drawn at random (a taken one is drawn again), not the lowest
# free one: a program left over from an earlier environment (a test that
# crashed) that still tries its old DISPLAY would reach a new server given
# the same number, and take its keys.
start_x() {
  local attempt number
  for attempt in $(seq 20); do
    # Below the numbers tests hold for servers of their own (2000 and up).
    number=$((100 + RANDOM % 1900))
    [[ -e /tmp/.X$number-lock || -e /tmp/.X11-unix/X$number ]] && continue
    : >"$dir/display"
    Xvfb ":$number" -displayfd 3 -nolisten tcp -noreset 3>"$dir/display" </dev/null >"$dir/xvfb.log" 2>&1 &
    echo $! >"$dir/xvfb.pid"
    # Up, or ended at once because another server took the number first
    # (then another is drawn); one that neither answers nor ends fails.
    wait_until 300 sh -c 'grep -q "[0-9]" "$1" || ! kill -0 "$2"' sh "$dir/display" "$(cat "$dir/xvfb.pid")" || break
    grep -q '[0-9]' "$dir/display" && break
  done
  if ! grep -q '[0-9]' "$dir/display"; then
    echo "test-env: Xvfb did not come up (log: $dir/xvfb.log)" >&2
    stop_x
    exit 1
  fi
  local display=":$(tr -dc '0-9' <"$dir/display")"
  DISPLAY="$display" xdotool mousemove 1 1
  env_line DISPLAY "$display" >>"$dir/env"
}

stop_x() {
  end_by_pid_file "$dir/wm.pid" 10
  end_by_pid_file "$dir/xvfb.pid" 10
}

# A window manager on the virtual display (after x), so that windows can be
# minimised and focused as on a desktop.
start_wm() {
  local display
  display=$(env_value DISPLAY)
  [[ -n "$display" ]] || { echo "test-env: wm needs x first" >&2; exit 2; }
  # A window manager that ended before it took the display is started again
  # once.
  local attempt
  for attempt in 1 2; do
    DISPLAY="$display" openbox --sm-disable --config-file /dev/null </dev/null >>"$dir/wm.log" 2>&1 &
    echo $! >"$dir/wm.pid"
    local i
    for ((i = 0; i < 600; i++)); do
      if DISPLAY="$display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then return 0; fi
      kill -0 "$(cat "$dir/wm.pid")" 2>/dev/null || continue 2
      sleep 0.1
    done
    break
  done
  echo "test-env: the window manager did not come up (log: $dir/wm.log)" >&2
  sed 's/^/test-env: wm: /' "$dir/wm.log" >&2
  exit 1
}

# A private session bus: the allow-all policy of the system bus above, and
# eavesdropping for monitors.
start_session_bus() {
  local socket="$dir/session_bus_socket"
  bus_config session "$socket" 'eavesdrop="true"' >"$dir/session.conf"
  dbus-daemon --config-file="$dir/session.conf" --fork --print-pid=1 >"$dir/session-bus.pid" </dev/null
  env_line DBUS_SESSION_BUS_ADDRESS "unix:path=$socket" >>"$dir/env"
}

stop_session_bus() {
  end_by_pid_file "$dir/tray-host.pid" 10
  end_by_pid_file "$dir/session-bus.pid" 10
}

# A status notifier watcher (the panel's side of the status icons) on the
# session bus started before.
start_tray_host() {
  local address
  address=$(env_value DBUS_SESSION_BUS_ADDRESS)
  [[ -n "$address" ]] || { echo "test-env: tray-host needs session-bus first" >&2; exit 2; }
  local template
  template="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/dbusmock/status_notifier_watcher.py"
  DBUS_SESSION_BUS_ADDRESS="$address" setsid /usr/bin/python3 -m dbusmock --session --template "$template" \
    </dev/null >"$dir/tray-host.log" 2>&1 &
  echo $! >"$dir/tray-host.pid"
  if ! wait_until 100 env DBUS_SESSION_BUS_ADDRESS="$address" gdbus call --session -d org.freedesktop.DBus \
    -o /org/freedesktop/DBus -m org.freedesktop.DBus.GetNameOwner org.kde.StatusNotifierWatcher; then
    echo "test-env: the status notifier watcher did not come up (log: $dir/tray-host.log)" >&2
    stop_session_bus
    exit 1
  fi
}

# The notification daemon (python3-dbusmock's template) on the session bus
# started before; it answers every Notify with a fresh id.
start_notify_daemon() {
  local address
  address=$(env_value DBUS_SESSION_BUS_ADDRESS)
  [[ -n "$address" ]] || { echo "test-env: notify-daemon needs session-bus first" >&2; exit 2; }
  DBUS_SESSION_BUS_ADDRESS="$address" setsid /usr/bin/python3 -m dbusmock --session --template notification_daemon \
    </dev/null >"$dir/notify-daemon.log" 2>&1 &
  echo $! >"$dir/notify-daemon.pid"
  if ! wait_until 100 env DBUS_SESSION_BUS_ADDRESS="$address" gdbus call --session -d org.freedesktop.DBus \
    -o /org/freedesktop/DBus -m org.freedesktop.DBus.GetNameOwner org.freedesktop.Notifications; then
    echo "test-env: the notification daemon did not come up (log: $dir/notify-daemon.log)" >&2
    stop_notify_daemon
    stop_session_bus
    exit 1
  fi
}

stop_notify_daemon() {
  end_by_pid_file "$dir/notify-daemon.pid" 10
}

# One start of the compositor on the session bus at $1: true once it is up
# (`number` and `auth` set), false once it ended or did not come up in 30 s.
launch_mutter() {
  local address=$1 i
  # Only this start's own lines and Xwayland key are read.
  local from
  from=$(wc -l <"$dir/mutter.log")
  rm -f "$dir"/.mutter-Xwaylandauth.*
  # mutter reads its GSettings schemas from the system's data folders; a
  # caller's XDG_DATA_DIRS without them ("No GSettings schemas are installed")
  # would end it at once.
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$dir" \
    DBUS_SESSION_BUS_ADDRESS="$address" XDG_DATA_DIRS=/usr/local/share:/usr/share \
    XDG_CONFIG_HOME="$dir/wayland-config" setsid mutter --headless --wayland --virtual-monitor 1024x768 \
    --wayland-display=vurn-wayland </dev/null >>"$dir/mutter.log" 2>&1 &
  echo $! >"$dir/mutter.pid"
  for ((i = 0; i < 300; i++)); do
    number=$(tail -n +"$((from + 1))" "$dir/mutter.log" | sed -n 's/.*Using public X11 display :\([0-9]*\).*/\1/p' |
      head -n 1)
    auth=$(compgen -G "$dir/.mutter-Xwaylandauth.*" | head -n 1 || true)
    if [[ -n "$number" && -n "$auth" && -S "$dir/vurn-wayland" ]] &&
      env DBUS_SESSION_BUS_ADDRESS="$address" gdbus call --session -d org.gnome.Mutter.IdleMonitor \
        -o /org/gnome/Mutter/IdleMonitor/Core -m org.gnome.Mutter.IdleMonitor.GetIdletime >/dev/null 2>&1 &&
      kill -0 "$(cat "$dir/mutter.pid")" 2>/dev/null; then
      return 0
    fi
    kill -0 "$(cat "$dir/mutter.pid")" 2>/dev/null || break
    sleep 0.1
  done
  number=""
  return 1
}

# GNOME on Wayland: Debian's mutter as a headless compositor with one virtual
# monitor, on the session bus started before (its idle monitor and its
# remote-desktop interface are there), and its Xwayland. DIR/env gains
# WAYLAND_DISPLAY, DISPLAY and XAUTHORITY (Xwayland's), XDG_SESSION_TYPE and
# XDG_CURRENT_DESKTOP as a GNOME session sets them, and WAYLAND_INPUT, the
# socket of scripts/wayland-input.py through which `input` makes keyboard and
# pointer input inside the compositor. TEST_ENV_SESSION_BUS (an address) puts
# it on another DIR's session bus when DIR has none.
start_wayland() {
  local address
  address=$(env_value DBUS_SESSION_BUS_ADDRESS)
  # TEST_ENV_SESSION_BUS: the session bus of another DIR, for a compositor that
  # comes after the programs on that bus started.
  [[ -n "$address" ]] || address=${TEST_ENV_SESSION_BUS:-}
  [[ -n "$address" ]] || { echo "test-env: wayland needs session-bus first (or TEST_ENV_SESSION_BUS)" >&2; exit 2; }
  # Xwayland's sockets live in /tmp/.X11-unix, which mutter wants writable by
  # all (Xvfb started as root may have made it 1755).
  mkdir -p /tmp/.X11-unix 2>/dev/null || true
  if [[ -d /tmp/.X11-unix && -O /tmp/.X11-unix ]]; then chmod 1777 /tmp/.X11-unix; fi
  # A compositor that ends while it comes up (mutter 43 can crash as its
  # Xwayland starts beside another environment's) is started again.
  # The log exists before the compositor writes to it.
  : >"$dir/mutter.log"
  local attempt number="" auth=""
  for attempt in 1 2 3; do
    launch_mutter "$address" && break
    kill -0 "$(cat "$dir/mutter.pid")" 2>/dev/null && break
    # What the ended one started (its Xwayland) goes with it.
    kill -KILL -- "-$(cat "$dir/mutter.pid")" 2>/dev/null || true
    echo "test-env: the headless compositor ended while it came up (attempt $attempt)" >>"$dir/mutter.log"
  done
  if [[ -z "$number" ]] || ! kill -0 "$(cat "$dir/mutter.pid")" 2>/dev/null; then
    echo "test-env: the headless compositor did not come up (log: $dir/mutter.log)" >&2
    if [[ -s "$dir/mutter.log" ]]; then
      sed 's/^/test-env: mutter: /' "$dir/mutter.log" >&2
    else
      echo "test-env: mutter: (its log is empty)" >&2
    fi
    stop_wayland
    exit 1
  fi
  DBUS_SESSION_BUS_ADDRESS="$address" setsid /usr/bin/python3 "$(dirname "$0")/wayland-input.py" \
    "$dir/wayland-input" </dev/null >"$dir/wayland-input.log" 2>&1 &
  echo $! >"$dir/wayland-input.pid"
  if ! wait_until 100 test -S "$dir/wayland-input"; then
    echo "test-env: the compositor's input did not come up (log: $dir/wayland-input.log)" >&2
    stop_wayland
    exit 1
  fi
  {
    env_line WAYLAND_DISPLAY "vurn-wayland"
    env_line DISPLAY ":$number"
    env_line XAUTHORITY "$auth"
    env_line XDG_SESSION_TYPE "wayland"
    env_line XDG_CURRENT_DESKTOP "GNOME"
    env_line WAYLAND_INPUT "$dir/wayland-input"
  } >>"$dir/env"
}

stop_wayland() {
  end_by_pid_file "$dir/wayland-input.pid" 10
  end_by_pid_file "$dir/mutter.pid" 30
}

# input DIR key|move: one input inside the compositor, answered once taken.
wayland_input() {
  local socket="$dir/wayland-input"
  [[ -S "$socket" ]] || { echo "test-env: no wayland part under $dir" >&2; exit 2; }
  /usr/bin/python3 -c '
import socket, sys
with socket.socket(socket.AF_UNIX) as s:
    s.connect(sys.argv[1])
    s.sendall(sys.argv[2].encode() + b"\n")
    answer = s.makefile().readline().strip()
if answer != "ok":
    sys.exit("test-env: input: " + answer)
' "$socket" "$1"
}

# Dovecot serving IMAPS only on 127.0.0.1 at a free port, with a test CA and a
# "localhost" certificate made for this run, passwd-file users, one XOAUTH2
# user checked against scripts/imap-introspect.py, and a rawlog per session
# under DIR/imap/rawlog/USER. Runs as root or as an ordinary user: every
# Dovecot process runs as the user who started it, except that as root the
# login processes run as Dovecot's own unprivileged users and the mail as
# "nobody" (Dovecot refuses root for both); DIR then becomes 0711 so that
# "nobody" can reach DIR/imap, whose mail, rawlog and home folders it owns
# (the folders above DIR must let "nobody" pass too).
imap_greets() {
  SSL_CERT_FILE="$dir/imap/ca.crt" python3 - "$1" <<'EOF'
import socket, ssl, sys
context = ssl.create_default_context(cafile=__import__("os").environ["SSL_CERT_FILE"])
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=0.5) as raw:
    with context.wrap_socket(raw, server_hostname="localhost") as tls:
        line = tls.recv(1024)
        sys.exit(0 if line.startswith(b"* OK") else 1)
EOF
}

# make_certificates ROOT SAN: a CA of this run (ROOT/ca.crt, ca.key) and a
# server certificate signed by it for SAN (ROOT/server.crt, server.key).
make_certificates() {
  local root=$1 san=$2
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=VURN test CA" \
    -keyout "$root/ca.key" -out "$root/ca.crt" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$root/server.key" -out "$root/server.csr" >/dev/null 2>&1
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" \
    >"$root/server.ext"
  openssl x509 -req -in "$root/server.csr" -CA "$root/ca.crt" -CAkey "$root/ca.key" \
    -CAcreateserial -days 2 -extfile "$root/server.ext" -out "$root/server.crt" >/dev/null 2>&1
}

# The calendar feed server: HTTPS on 127.0.0.1 (a free port) serving
# DIR/ics/feed.ics, answering as DIR/ics/mode says at each request
# (scripts/ics-fixture.py). ICS_URL, SSL_CERT_FILE (its CA) and ICS_DIR.
start_ics() {
  local root="$dir/ics"
  mkdir -p "$root"
  make_certificates "$root" "IP:127.0.0.1,DNS:localhost"
  cp "$root/ca.crt" "$root/ca.pem"
  cp "$root/server.crt" "$root/server.pem"
  echo ok >"$root/mode"
  [[ -f "$root/feed.ics" ]] || printf 'BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n' >"$root/feed.ics"
  setsid python3 "$(dirname "$0")/ics-fixture.py" "$root" </dev/null >"$root/server.log" 2>&1 &
  echo $! >"$root/server.pid"
  if ! wait_until 100 test -s "$root/port"; then
    echo "test-env: the calendar feed server did not come up (log: $root/server.log)" >&2
    stop_ics
    exit 1
  fi
  {
    env_line ICS_URL "https://127.0.0.1:$(cat "$root/port")/feed.ics"
    env_line SSL_CERT_FILE "$root/ca.pem"
    env_line ICS_DIR "$root"
  } >>"$dir/env"
}

stop_ics() {
  [[ -d "$dir/ics" ]] || return 0
  end_by_pid_file "$dir/ics/server.pid" 10
}

start_imap() {
  local root="$dir/imap" user group uid gid port login_user internal_user internal_group
  user=$(id -un); group=$(id -gn); uid=$(id -u); gid=$(id -g)
  login_user=$user internal_user=$user internal_group=$group
  if ((uid == 0)); then
    login_user=dovenull internal_user=dovecot internal_group=dovecot
    uid=$(id -u nobody); gid=$(id -g nobody)
  fi
  mkdir -p "$root/run" "$root/state" "$root/mail" "$root/rawlog" "$root/home"
  chmod 0755 "$root" "$root/run"

  make_certificates "$root" DNS:localhost

  # Users: a plain password, one with a double quote and a backslash, and
  # the XOAUTH2 user (no password; its token is checked by introspection).
  local plain_password special_password token
  plain_password="plain-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
  special_password='q"uote\back-'"$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
  token="tok-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
  {
    echo "alice:{PLAIN}$plain_password:::::$root/home/alice::"
    echo "bob:{PLAIN}$special_password:::::$root/home/bob::"
  } >"$root/passwd"
  echo "oauth::::::$root/home/oauth::" >"$root/userdb"
  cat "$root/passwd" >>"$root/userdb"
  for u in alice bob oauth; do mkdir -p "$root/rawlog/$u" "$root/home/$u"; done
  if [[ "$(id -u)" == 0 ]]; then
    chmod 0711 "$dir"
    chown -R "$uid:$gid" "$root/mail" "$root/rawlog" "$root/home"
    if ! setpriv --reuid="$uid" --regid="$gid" --clear-groups test -x "$root/mail"; then
      echo "test-env: as root, the folders above $dir must let \"nobody\" pass (mode 0711)" >&2
      exit 1
    fi
  fi

  INTROSPECT_TOKEN="$token" setsid python3 "$(dirname "$0")/imap-introspect.py" \
    "$root/introspect.port" oauth </dev/null >"$root/introspect.log" 2>&1 &
  echo $! >"$root/introspect.pid"
  if ! wait_until 100 test -s "$root/introspect.port"; then
    echo "test-env: the token introspection server did not come up (log: $root/introspect.log)" >&2
    stop_imap
    exit 1
  fi
  cat >"$root/oauth2.conf.ext" <<EOF
introspection_mode = post
introspection_url = http://127.0.0.1:$(cat "$root/introspect.port")/introspect
username_attribute = username
active_attribute = active
active_value = true
force_introspection = yes
EOF

  port=$(source "$(dirname "$0")/free-port.sh" && free_port)
  cat >"$root/dovecot.conf" <<EOF
base_dir = $root/run
state_dir = $root/state
instance_name = vurn-imap-$port
log_path = $root/dovecot.log
info_log_path = $root/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = required
ssl_cert = <$root/server.crt
ssl_key = <$root/server.key
ssl_min_protocol = TLSv1.2
auth_mechanisms = plain login xoauth2
default_internal_user = $internal_user
default_internal_group = $internal_group
default_login_user = $login_user
first_valid_uid = 0
first_valid_gid = 0
mail_location = maildir:$root/mail/%u
mail_uid = $uid
mail_gid = $gid
rawlog_dir = $root/rawlog/%u
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%n $root/passwd
  mechanisms = plain login
}
passdb {
  driver = oauth2
  mechanisms = xoauth2
  args = $root/oauth2.conf.ext
}
userdb {
  driver = passwd-file
  args = username_format=%n $root/userdb
}
service imap-login {
  chroot =
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = $port
    ssl = yes
  }
}
service anvil {
  chroot =
}
service auth {
  user = $user
}
service auth-worker {
  user = $user
}
service stats {
  unix_listener stats-reader {
    user = $user
  }
  unix_listener stats-writer {
    user = $user
  }
}
EOF
  dovecot -c "$root/dovecot.conf" </dev/null >"$root/start.log" 2>&1 || {
    echo "test-env: Dovecot did not start (log: $root/start.log, $root/dovecot.log)" >&2
    stop_imap
    exit 1
  }
  if ! wait_until 50 imap_greets "$port"; then
    echo "test-env: Dovecot did not greet over TLS (log: $root/dovecot.log)" >&2
    stop_imap
    exit 1
  fi
  # IMAP_SPECIAL_PASSWORD holds a double quote and a backslash.
  {
    env_line IMAP_HOST "localhost"
    env_line IMAP_PORT "$port"
    env_line IMAP_CA_FILE "$root/ca.crt"
    env_line IMAP_SERVER_CERT "$root/server.crt"
    env_line IMAP_SERVER_KEY "$root/server.key"
    env_line IMAP_CONFIG "$root/dovecot.conf"
    env_line IMAP_RAWLOG_DIR "$root/rawlog"
    env_line IMAP_USER "alice"
    env_line IMAP_PASSWORD "$plain_password"
    env_line IMAP_SPECIAL_USER "bob"
    env_line IMAP_SPECIAL_PASSWORD "$special_password"
    env_line IMAP_OAUTH_USER "oauth"
    env_line IMAP_OAUTH_TOKEN "$token"
  } >>"$dir/env"
}

stop_imap() {
  local root="$dir/imap"
  [[ -d "$root" ]] || return 0
  end_by_pid_file "$root/run/master.pid" 50
  end_by_pid_file "$root/introspect.pid" 10
}

(($# >= 2)) || usage
command=$1
dir=$2
shift 2
[[ "$dir" == /* ]] || { echo "test-env: DIR must be absolute" >&2; exit 2; }

stop_all() {
  stop_wayland
  stop_pulse
  stop_bus
  stop_x
  stop_imap
  stop_notify_daemon
  stop_session_bus
  stop_ics
}

case "$command" in
  start)
    (($# >= 1)) || usage
    mkdir -p "$dir"
    chmod 0700 "$dir"
    : >"$dir/env"
    # A start that is refused or fails leaves nothing of it running.
    trap 'rc=$?; trap - EXIT; if ((rc != 0)); then stop_all >/dev/null 2>&1 || true; fi; exit $rc' EXIT
    for part in "$@"; do
      case "$part" in
        pulse) start_pulse ;;
        bus) start_bus ;;
        x) start_x ;;
        wm) start_wm ;;
        imap) start_imap ;;
        session-bus) start_session_bus ;;
        tray-host) start_tray_host ;;
        notify-daemon) start_notify_daemon ;;
        ics) start_ics ;;
        wayland) start_wayland ;;
        *) echo "test-env: unknown part: $part" >&2; exit 2 ;;
      esac
    done
    ;;
  input)
    (($# == 1)) || usage
    wayland_input "$1"
    ;;
  stop)
    stop_all
    ;;
  *) usage ;;
esac
