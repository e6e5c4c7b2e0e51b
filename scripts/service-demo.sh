#!/usr/bin/env bash
# The running service as its owner sees it, in a temporary directory: the
# ready line, an authenticated client answered over the control socket,
# owner-only files, the compact development marker, a second executor
# refused, an orderly stop on SIGTERM and on SIGHUP with an immediate
# restart, --no-workers, a stop through the control socket, refused command lines, and no launch token in any
# file. Each check prints "ok" or stops the script with "FAILED".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/release-demo.sh"
log="$data/logs/vurn-service.log"
token=demo-launch-token-0123456789abcdef0123

step() { printf '\n== %s\n' "$*"; }
check() {
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; exit 1; fi
}
ready_lines() { grep -c 'SERVICE_CONTROL_READY' "$log" 2>/dev/null || true; }
# Starts the service in the background; waits for its ready line number $1.
start() {
  local want=$1; shift
  VURN_LOCAL_API_TOKEN=$token "$service" --data-dir "$data" --resources "$work/resources" "$@" &
  pid=$!
  for _ in $(seq 200); do [[ $(ready_lines) -ge $want ]] && return 0; sleep 0.05; done
  echo "FAILED: no ready line"; exit 1
}
stop_with() {
  kill "-$1" "$pid"
  local code=0
  wait "$pid" || code=$?
  pid=
  check "kill -$1 ends with exit 0" test "$code" -eq 0
  check "SERVICE_STOP_COMPLETE is the last log line" test "$(tail -n 1 "$log" | sed 's/^\[[^]]*\]\[INFO\] //')" = SERVICE_STOP_COMPLETE
}

step "vurn-service --data-dir $data --resources $work/resources"
start 1
check "ready line" grep -qE '^\[.*Z\]\[INFO\] SERVICE_CONTROL_READY workers=true$' "$log"
out=$("$vurn" --data-dir "$data" service status 2>&1 || true)
echo "vurn service status: $out"
check "the control socket answers an authenticated client" grep -q "\"state\"" <<< "$out"
check "the data directory is 0700" test "$(stat -c %a "$data")" = 700
check "every folder in it is 0700" test -z "$(find "$data" -mindepth 1 -type d ! -perm 700)"
check "every file in it is 0600" test -z "$(find "$data" -type f ! -perm 600)"
check "control/windows-development.json is one compact line" \
  test "$(wc -l < "$data/control/windows-development.json")" -eq 0 -a -z "$(grep ' ' "$data/control/windows-development.json" || true)"
cat "$data/control/windows-development.json"; echo

step "a second executor on the same directory"
second=$("$service" --data-dir "$data" --resources "$work/resources" 2>&1) && code=0 || code=$?
echo "$second (exit $code)"
check "refused with exit 1" test "$code" -eq 1 -a "$second" = "VURN service: Another executor owns this data directory"

step "kill -TERM, then an immediate restart, then kill -HUP"
stop_with TERM
start 2
stop_with HUP

step "--no-workers"
start 3 --no-workers
check "ready line ends in workers=false" grep -qE '^\[.*Z\]\[INFO\] SERVICE_CONTROL_READY workers=false$' "$log"
stop_with TERM

step "vurn service stop"
start 4
"$vurn" --data-dir "$data" service stop
code=0
wait "$pid" || code=$?
pid=
check "the service ends with exit 0" test "$code" -eq 0
check "SERVICE_STOP_COMPLETE is the last log line" test "$(tail -n 1 "$log" | sed 's/^\[[^]]*\]\[INFO\] //')" = SERVICE_STOP_COMPLETE

step "refused command lines"
for args in "--data-dir relative --resources $work/resources" "--data-dir $data --resources $work/missing"; do
  # shellcheck disable=SC2086
  text=$("$service" $args 2>&1) && code=0 || code=$?
  echo "vurn-service $args: $text (exit $code)"
  check "exit 1" test "$code" -eq 1
done

step "logs/vurn-service.log"
cat "$log"
check "the launch token reached no file" test -z "$(grep -rl "$token" "$data" "$work/share" || true)"
