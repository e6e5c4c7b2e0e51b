# Sourced by the scripts that run one vurn-service without the test
# environment: a fresh directory $work (its physical path) with resources,
# share and a 0700 run folder; stop_service ends the service $pid and
# removes $work, on exit too.
work=$(cd "$(mktemp -d)" && pwd -P)
pid=
stop_service() {
  if [[ -n $pid ]]; then kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap stop_service EXIT
mkdir -p "$work/resources" "$work/share" "$work/run"
chmod 700 "$work/run"
