# Sourced by the speech demonstrations: builds vurn-service (unless SERVICE
# names one), starts the test environment (PulseAudio null sink, private
# system bus with the logind mock, Xvfb) in a fresh 0700 directory and
# exports its variables; start_service/stop_service run vurn-service on the
# fresh data directory $D with a random 40-character local API token $T and
# its local API on a free loopback port $port; set_config edits
# $D/config.toml while the service is stopped. Everything is stopped by its
# pid and removed on exit. EXTRA_PARTS names further parts of
# scripts/test-env.sh to start. Sets: work, envdir, D, R, T, port, url, pid.
# CHAT_FIXTURE=1 also runs the loopback chat service (scripts/chat-fixture.py)
# for the summaries: it answers as $work/mode says ("ok" at first) and notes
# each request in $work/requests; sets chat_port, and KEY, the summary key
# the service is started with; use_chat_fixture points config.toml at it.
# SERVICE_ARGS are passed on to vurn-service. keep_present moves the pointer
# every 3 s (the user stays at the computer) until stop_keeping.
if [[ -z ${SERVICE:-} ]]; then
  bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address >/dev/null
  SERVICE="$root/build/test/apps/vurn-service"
  VURN=${VURN:-$root/build/test/apps/vurn}
fi
source "$root/scripts/free-port.sh"
source "$root/scripts/config-toml.sh"
port=$(free_port)
url="http://127.0.0.1:$port"
work=$(mktemp -d)
chmod 700 "$work"
envdir="$work/run"
D="$work/data"
R="$work/resources"
pid=
rec=
fixture=
keeper=
touch_input() { xdotool mousemove $((RANDOM % 300 + 10)) $((RANDOM % 300 + 10)); }
keep_present() {
  (while :; do touch_input; sleep 3; done) >/dev/null 2>&1 &
  keeper=$!
}
stop_keeping() {
  if [[ -n $keeper ]]; then kill "$keeper" 2>/dev/null && wait "$keeper" 2>/dev/null || true; fi
  keeper=
}
stop_recording() {
  if [[ -n $rec ]]; then kill -INT "$rec" 2>/dev/null && wait "$rec" 2>/dev/null || true; fi
  rec=
}
cleanup() {
  stop_keeping
  stop_recording
  if [[ -n $pid ]]; then kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; fi
  if [[ -n $fixture ]]; then kill "$fixture" 2>/dev/null && wait "$fixture" 2>/dev/null || true; fi
  bash "$root/scripts/test-env.sh" stop "$envdir" || true
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" INT TERM

# ENV_PARTS: the parts of the test environment (default: pulse bus x);
# EXTRA_PARTS: parts started besides them.
read -ra env_parts <<<"${ENV_PARTS:-pulse bus x} ${EXTRA_PARTS:-}"
source "$root/scripts/demo-env.sh"
start_demo_env "${env_parts[@]}"

T=$(head -c 20 /dev/urandom | od -An -tx1 | tr -d ' \n')   # 40 hex characters
KEY=
if [[ ${CHAT_FIXTURE:-0} == 1 ]]; then
  KEY=sk-demo-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')
  source "$root/scripts/chat-fixture.sh"
  start_chat_fixture
fi
# use_chat_fixture: the summary service is the chat fixture, the voice the
# system voice (config.toml of the stopped service).
use_chat_fixture() {
  set_config settings.summary base_url "\"http://127.0.0.1:$chat_port/v1\""
  set_config settings.summary model '"demo-model"'
  set_config settings.speech provider '"system"'
}
log="$D/logs/vurn-service.log"
# Starts the service and waits for its SERVICE_CONTROL_READY line and its
# local API.
api_answers() { [[ $(curl -s -o /dev/null -w '%{http_code}' "$url/v1/health" || true) != 000 ]]; }
start_service() {
  local before
  before=$(ready_count)
  # shellcheck disable=SC2086 # SERVICE_ARGS is a list of words
  env ${KEY:+VURN_SUMMARY_API_KEY="$KEY"} VURN_LOCAL_API_TOKEN="$T" VURN_API_PORT="$port" \
    "$SERVICE" --data-dir "$D" --resources "$R" ${SERVICE_ARGS:-} >>"$work/service.out" 2>&1 &
  pid=$!
  await_ready "$before" api_answers
}
# set_config TABLE KEY VALUE: one existing key of a table of $D/config.toml.
set_config() { set_config_toml "$D/config.toml" "$@"; }
# speak TEXT: posts the text and prints the job id.
speak() {
  local reply body
  body=$(python3 -c 'import json,sys; print(json.dumps({"text": sys.argv[1]}))' "$1")
  reply=$(curl -s -X POST -H "Authorization: Bearer $T" -H 'Content-Type: application/json' -d "$body" "$url/v1/speak")
  printf '%s' "$reply" | python3 -c 'import json,sys; print(json.load(sys.stdin)["job_id"])' 2>/dev/null || {
    echo "speak refused: $reply" >&2
    return 1
  }
}
job_view() { curl -s -H "Authorization: Bearer $T" "$url/v1/jobs/$1"; }
# await_view JOB TENTHS PATTERN...: polls the job's view until it holds every pattern.
await_view() {
  local job=$1 tenths=$2 pattern ok
  shift 2
  for ((i = 0; i < tenths; i++)); do
    view=$(job_view "$job")
    ok=1
    for pattern in "$@"; do [[ $view == *"$pattern"* ]] || ok=0; done
    ((ok)) && return 0
    sleep 0.1
  done
  return 1
}
