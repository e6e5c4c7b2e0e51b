#!/usr/bin/env bash
# launcher-display-loss.sh [ROUNDS] [SERVICE]: the installed launcher
# (vurn-service without arguments, here without an installed default) shows
# its failure box on a display of its own whose X server ends during the
# start: ROUNDS rounds (default 50), the server ended by kill -9 or by
# SIGTERM (as at a log-out) at points from the launcher's start until its box
# is on screen and after. Every launcher must exit within 12 s with code 1
# and the failure's line last on standard error; one still running then is
# reported with its CPU time and ended. SERVICE defaults to
# build/test/apps/vurn-service. PARALLEL rounds run at once (default 6).
# SESSION=wayland: the launcher on a GNOME-like Wayland session of its own
# (the test environment's wayland part: mutter, its Xwayland, a session
# bus), and the compositor ended by SIGTERM, as at a log-out; the end of
# Xwayland's clients meets the box with protocol errors as well.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-50}
service=${2:-$root/build/test/apps/vurn-service}
parallel=${PARALLEL:-6}
session=${SESSION:-x}
[[ $session == x || $session == wayland ]] || { echo "SESSION is x or wayland" >&2; exit 2; }
[[ -x $service ]] || { echo "no program at $service" >&2; exit 2; }
# A sanitizer build: GTK's and fontconfig's leaks at exit are not the launcher's.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
work=$(mktemp -d)
chmod 700 "$work"
cleanup() {
  local dir
  for dir in "$work"/round-*; do
    [[ -f $dir/launcher.pid ]] && kill -KILL "$(cat "$dir/launcher.pid")" 2>/dev/null
    [[ -d $dir/env ]] && bash "$root/scripts/test-env.sh" stop "$dir/env" >/dev/null 2>&1
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" INT TERM

line="VURN service: No installed default; supply --data-dir for development or installation"

# round N: one launcher, one display, one end of it. Writes N.fail with what
# went wrong, if anything.
round() {
  local n=$1 dir=$work/round-$1
  mkdir -p "$dir/home"
  local display xauth="" ended signal=KILL vars=() name
  ((n % 2 == 0)) && signal=TERM
  if [[ $session == wayland ]]; then
    bash "$root/scripts/test-env.sh" start "$dir/env" session-bus wayland >/dev/null
    for name in WAYLAND_DISPLAY DISPLAY XAUTHORITY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP DBUS_SESSION_BUS_ADDRESS; do
      vars+=("$name=$(set -a; . "$dir/env/env"; printf '%s' "${!name}")")
    done
    xauth=$(set -a; . "$dir/env/env"; printf '%s' "$XAUTHORITY")
    ended=$(tr -dc '0-9' <"$dir/env/mutter.pid")
    signal=TERM
  else
    bash "$root/scripts/test-env.sh" start "$dir/env" x >/dev/null
    vars+=("DISPLAY=$(set -a; . "$dir/env/env"; printf '%s' "$DISPLAY")")
    ended=$(tr -dc '0-9' <"$dir/env/xvfb.pid")
  fi
  display=$(set -a; . "$dir/env/env"; printf '%s' "$DISPLAY")
  env -i PATH=/usr/bin:/bin HOME="$dir/home" XDG_DATA_HOME="$dir/home/share" XDG_RUNTIME_DIR="$dir/env" \
    "${vars[@]}" ASAN_OPTIONS="$ASAN_OPTIONS" "$service" </dev/null >/dev/null 2>"$dir/err" &
  local pid=$!
  echo "$pid" >"$dir/launcher.pid"
  # A third of the rounds end the server once the box is on screen (and up
  # to 0.1 s later); the others at a point of the first 0.15 s after the
  # launcher connected to it (GTK's start, the box made and mapped), spread
  # over the rounds.
  local when
  if ((n % 3 == 0)); then
    env DISPLAY="$display" ${xauth:+XAUTHORITY="$xauth"} timeout 12 xdotool search --sync --onlyvisible --name '^VURN$' >/dev/null 2>&1 || true
    when=$(printf '0.%03d' $(((n * 37) % 100)))
  else
    local tries=0
    until ls -l "/proc/$pid/fd" 2>/dev/null | grep -q 'socket:' || ((++tries > 2000)); do sleep 0.005; done
    when=$(printf '0.%03d' $(((n * 23) % 150)))
  fi
  sleep "$when"
  kill -"$signal" "$ended" 2>/dev/null || true
  local deadline=$((SECONDS + 12))
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
  local what="round $n (SIG$signal after $when s$( ((n % 3 == 0)) && echo ' of the box on screen'))"
  if kill -0 "$pid" 2>/dev/null; then
    local cpu
    cpu=$(ps -o time= -p "$pid" 2>/dev/null || echo '?')
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "$what: the launcher still ran after 12 s, CPU time $cpu" >"$work/$n.fail"
  else
    local code=0
    wait "$pid" || code=$?
    if ((code != 1)) || [[ "$(tail -n 1 "$dir/err")" != "$line" ]]; then
      { echo "$what: exit code $code, standard error:"; sed 's/^/  /' "$dir/err"; } >"$work/$n.fail"
      grep -qxF "$line" "$dir/err" || : >"$work/$n.unsaid"
    fi
  fi
  rm -f "$dir/launcher.pid"
  bash "$root/scripts/test-env.sh" stop "$dir/env" >/dev/null 2>&1 || true
}

for ((first = 1; first <= rounds; first += parallel)); do
  for ((n = first; n < first + parallel && n <= rounds; n++)); do round "$n" & done
  wait
done
failed=0 unsaid=0
for ((n = 1; n <= rounds; n++)); do
  if [[ -f $work/$n.fail ]]; then
    cat "$work/$n.fail" >&2
    failed=$((failed + 1))
  fi
  if [[ -f $work/$n.unsaid ]]; then unsaid=$((unsaid + 1)); fi
done
if ((failed > 0)); then
  echo "launcher-display-loss ($session): $failed of $rounds rounds failed; $unsaid launchers exited without their failure line" >&2
  exit 1
fi
echo "launcher-display-loss ($session): $rounds rounds, every launcher exited with its failure line"
