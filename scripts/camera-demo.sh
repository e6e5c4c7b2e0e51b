# Sourced by the camera and face demonstrations: a fresh directory $work
# with the test environment (pulse bus x) started in $work/run and its
# variables taken, the programs' data home $work/share, $work/resources and
# the test pictures drawn into $work/pictures. On exit the service ($pid),
# a $watcher and the test environment are stopped and $work is removed.
# check NAME STATUS [DETAIL] counts failures; finish_checks ends the
# demonstration with their count.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
work=$(mktemp -d)
pid=
watcher=
failures=0
stop_service() {
  if [[ -n $pid ]]; then kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; fi
  pid=
}
cleanup() {
  if [[ -n $watcher ]]; then kill "$watcher" 2>/dev/null && wait "$watcher" 2>/dev/null || true; fi
  stop_service
  bash "$root/scripts/test-env.sh" stop "$work/run" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" INT TERM
check() {  # check NAME CONDITION-STATUS [DETAIL]
  if [[ $2 == 0 ]]; then
    echo "PASS $1"
  else
    echo "FAIL $1${3:+: $3}"
    failures=$((failures + 1))
  fi
}
finish_checks() {
  if ((failures > 0)); then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}
# json_true TEXT EXPRESSION: 0 when EXPRESSION holds for the JSON value d of TEXT.
json_true() {
  python3 -c 'import json,sys
try:
    d = json.loads(sys.argv[1])
    sys.exit(0 if eval(sys.argv[2]) else 1)
except Exception:
    sys.exit(1)' "$1" "$2" && echo 0 || echo 1
}
wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds
  local tries=$(($1 * 10)); shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}

mkdir -p "$work/resources" "$work/share" "$work/pictures"
bash "$root/scripts/test-env.sh" start "$work/run" pulse bus x >/dev/null
set -a
. "$work/run/env"
set +a
export XDG_DATA_HOME="$work/share" XDG_RUNTIME_DIR="$work/run"
python3 "$root/scripts/camera-pictures.py" draw "$work/pictures"
