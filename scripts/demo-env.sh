# Sourced by the demonstrations and benchmarks that run on the test
# environment of real parts. start_demo_env PART... starts the parts of
# scripts/test-env.sh under $envdir (the caller's fresh 0700 directory, in
# $work, which it stops on exit), exports their variables, and gives the
# programs a fresh data home $work/share (XDG_DATA_HOME) and an empty
# $work/resources.
start_demo_env() {
  # Run as root, Dovecot's mail processes are "nobody", who must pass $work.
  if [[ " $* " == *" imap "* ]]; then chmod 0711 "$work"; fi
  bash "$root/scripts/test-env.sh" start "$envdir" "$@"
  set -a
  # shellcheck disable=SC1091
  . "$envdir/env"
  set +a
  export XDG_DATA_HOME="$work/share"
  mkdir -p "$work/resources" "$XDG_DATA_HOME"
}
# ready_count: the SERVICE_CONTROL_READY lines in the service log $log.
ready_count() { if [[ -f $log ]]; then grep -c 'SERVICE_CONTROL_READY' "$log" || true; else echo 0; fi; }
# await_ready BEFORE [COMMAND...]: waits (30 s at most) until the service
# $pid has logged more ready lines than BEFORE and COMMAND succeeds; else
# shows $work/service.out and exits.
await_ready() {
  local before=$1
  shift
  for _ in $(seq 300); do
    if (($(ready_count) > before)) && "${@:-true}"; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "vurn-service did not report SERVICE_CONTROL_READY" >&2
  cat "$work/service.out" >&2
  exit 1
}
# stop_service: SIGTERM to the service $pid, and its end awaited.
stop_service() {
  if [[ -n $pid ]]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" || true; fi
  pid=
}
