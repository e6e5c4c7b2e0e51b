# Sourced by the install and uninstall demonstrations: builds vurn,
# vurn-service and vurn-desktop (unless PROGRAMS names a folder of them),
# sources scripts/speak-service.sh (ENV_PARTS as the caller sets them) and
# gives the programs a fresh HOME. Sets: vurn, bound (pids of bound services
# stopped on exit), child (a running install or uninstall, killed on exit).
if [[ -z ${PROGRAMS:-} ]]; then
  BUILD_TARGETS="vurn vurn-service vurn-desktop" bash "$root/scripts/build.sh" "$root/build/test" >/dev/null
  PROGRAMS=$root/build/test/apps
fi
export PROGRAMS
SERVICE=$PROGRAMS/vurn-service
source "$root/scripts/speak-service.sh"
source "$root/scripts/demo-check.sh"
vurn=$PROGRAMS/vurn
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME"
child=
bound=()
finish() {
  if [[ -n $child ]]; then kill -9 "$child" 2>/dev/null || true; fi
  for p in "${bound[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  cleanup
}
trap finish EXIT

# json FILE-OR-TEXT EXPRESSION: a value of a JSON document (d).
json() { python3 -c 'import json,sys
t=sys.argv[1]
d=json.load(open(t)) if t.startswith("/") else json.loads(t)
print(eval(sys.argv[2]))' "$1" "$2" 2>/dev/null || echo "<unreadable>"; }
phase_of() { [[ -f $1 ]] && json "$1" 'd["phase"]' || echo "<none>"; }
units() { find "$XDG_CONFIG_HOME/systemd/user" -maxdepth 1 -name 'VURN-Service-*.service' 2>/dev/null | wc -l; }

# dataset DIR [SPEAK]: a development dataset made by the real service
# (SPEAK: with one spoken job), stopped, and prepared offline.
dataset() {
  D=$1
  log="$D/logs/vurn-service.log"
  start_service
  if [[ -n ${2:-} ]]; then speak "$2" >/dev/null; fi
  stop_service
  "$vurn" --data-dir "$D" service prepare >"$work/prepare.out"
}
# bound_pid DIR: the pid of the service holding DIR once its `service status`
# answers (nothing when it does not within 10 s).
bound_pid() {
  local p=""
  for _ in $(seq 100); do
    "$vurn" --data-dir "$1" service status >/dev/null 2>&1 && p=$(pgrep -f -- "--data-dir $1 " | head -1)
    [[ -n $p ]] && break
    sleep 0.1
  done
  echo "$p"
}
