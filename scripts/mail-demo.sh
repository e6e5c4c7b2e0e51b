# Sourced by the mail demonstrations (live mail, reading points, mail review,
# mail set-up): builds vurn-service and vurn (unless SERVICE and VURN name
# them), starts the test environment with Dovecot (imap pulse bus x) and the
# loopback chat service (scripts/chat-fixture.sh) in a fresh directory $work,
# and stops all by its pid and removes $work on exit (KEEP_WORK=1 keeps it).
# Sets: work, data, log, port, url, T (local API token), KEY (summary key),
# pid, rec (a recording to end with SIGINT), helpers (further pids to stop).
# start_service/stop_service run vurn-service on $data with SERVICE_ARGS
# passed on; mail_source_config writes the demonstrations' config.toml;
# mail and sql save a mail and read the database.
if [[ -z ${SERVICE:-} || -z ${VURN:-} ]]; then
  BUILD_TARGETS="vurn-service vurn" bash "$root/scripts/build.sh" "$root/build/test" \
    -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address
  SERVICE="$root/build/test/apps/vurn-service"
  VURN="$root/build/test/apps/vurn"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
source "$root/scripts/free-port.sh"
source "$root/scripts/demo-env.sh"
source "$root/scripts/config-toml.sh"
source "$root/scripts/mail-source-toml.sh"
source "$root/scripts/demo-check.sh"
port=$(free_port)
url="http://127.0.0.1:$port"
T=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
KEY=sk-demo-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')
work=$(mktemp -d)
envdir="$work/run"
data="$work/data"
log="$data/logs/vurn-service.log"
SERVICE_ARGS=${SERVICE_ARGS:-}
pid=
fixture=
rec=
helpers=()
stop_recording() {
  if [[ -n $rec ]]; then kill -INT "$rec" 2>/dev/null && wait "$rec" 2>/dev/null || true; fi
  rec=
}
cleanup() {
  local p
  for p in "${helpers[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  stop_service
  stop_recording
  if [[ -n $fixture ]]; then kill "$fixture" 2>/dev/null && wait "$fixture" 2>/dev/null || true; fi
  bash "$root/scripts/test-env.sh" stop "$envdir" >/dev/null 2>&1 || true
  if [[ -n ${KEEP_WORK:-} ]]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap "exit 143" INT TERM
start_demo_env imap pulse bus x >/dev/null
mkdir -p "$work/mails"
source "$root/scripts/chat-fixture.sh"
start_chat_fixture

# Starts the service and waits for its control pipe (SERVICE_CONTROL_READY)
# and its local API. A mail source may name VURN_MAIL_DEMO_PASSWORD: the
# launch environment passes on only VURN_MAIL_<id>_PASSWORD names.
start_service() {
  local before
  before=$(ready_count)
  # shellcheck disable=SC2086 # SERVICE_ARGS is a list of words
  VURN_LOCAL_API_TOKEN="$T" VURN_SUMMARY_API_KEY="$KEY" VURN_MAIL_DEMO_PASSWORD="$IMAP_PASSWORD" \
    SSL_CERT_FILE="$IMAP_CA_FILE" VURN_API_PORT="$port" \
    "$SERVICE" --data-dir "$data" --resources "$work/resources" $SERVICE_ARGS >>"$work/service.out" 2>&1 &
  pid=$!
  await_ready "$before" api_answers
}
api_answers() { [[ $(curl -s -o /dev/null -w '%{http_code}' "$url/v1/health" || true) != 000 ]]; }

# mail_source_config ID NAME SECRET_ENV [LINE...]: the first start writes
# config.toml; then the summary service is the chat fixture, the voice the
# system voice, and one mail source ID (NAME) reads alice's INBOX with the
# password in the variable SECRET_ENV; each LINE (TOML) joins its config.
mail_source_config() {
  start_service
  stop_service
  set_config_toml "$data/config.toml" settings.summary base_url "\"http://127.0.0.1:$chat_port/v1\""
  set_config_toml "$data/config.toml" settings.summary model '"demo-model"'
  set_config_toml "$data/config.toml" settings.speech provider '"system"'
  local id=$1 name=$2 secret_env=$3
  shift 3
  add_mail_source_toml "$data/config.toml" "$id" "$name" "$secret_env" true "$@"
}

# mail NAME SUBJECT FROM BODY [DATE]: saves a mail into alice's INBOX.
n=0
mail() {
  n=$((n + 1))
  local date=${5:-$(date -R)}
  printf 'From: %s\r\nTo: alice@example.com\r\nSubject: =?UTF-8?B?%s?=\r\nDate: %s\r\nMessage-ID: <demo-%s-%s@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n%s\r\n' \
    "$3" "$(printf '%s' "$2" | base64 -w0)" "$date" "$n" "$RANDOM" "$4" >"$work/mails/$n.eml"
  doveadm -c "$IMAP_CONFIG" save -u "$IMAP_USER" -m INBOX <"$work/mails/$n.eml"
}

sql() {  # sql QUERY [ARGS...]: the rows, '|'-separated
  python3 - "$data/vurn.sqlite" "$@" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True, timeout=5)
for row in db.execute(sys.argv[2], sys.argv[3:]):
    print("|".join("" if v is None else str(v) for v in row))
PY
}
wait_for() {  # wait_for SECONDS EXPECTED CMD...: the command's last output
  local seconds=$1 expected=$2 got=
  shift 2
  for _ in $(seq $((seconds * 5))); do
    got=$("$@" 2>/dev/null || true)
    [[ $got == "$expected" ]] && break
    sleep 0.2
  done
  printf '%s' "$got"
}
# classified: how many mails the chat fixture was asked to classify.
classified() { grep -c ' classify$' "$work/requests" || true; }

# The live mail source demo-mail: its cursor, mail jobs and each mail's fate.
cursor() { sql "SELECT value FROM meta WHERE key LIKE 'mail_cursor:demo-mail:%'"; }
mail_jobs() { sql "SELECT count(*) FROM jobs WHERE json_extract(data,'$.kind')='event' AND json_extract(data,'$.source_id')='demo-mail'"; }
# decision_of SUBJECT: the live decision of the mail with that subject.
decision_of() {
  sql "SELECT d.state FROM live_mail_decisions d JOIN mail_ledger l ON l.key=d.key WHERE json_extract(COALESCE(l.message_json,l.header_json),'$.subject')=?" "$1"
}
# job_of SUBJECT: the statuses of the jobs that hold the mail's event (its
# own job, and a return briefing that took it), "completed" first.
job_of() {
  sql "SELECT group_concat(s, ' ') FROM (SELECT DISTINCT json_extract(j.data,'$.status') s FROM jobs j, json_each(json_extract(j.data,'$.event_ids')) ids JOIN events e ON e.id=ids.value WHERE json_extract(e.data,'$.title')=? ORDER BY s <> 'completed', s)" "$1"
}
spoken_of() {  # spoken_of SUBJECT: "completed" once a job holding the mail was spoken
  job_of "$1" | grep -o '^completed' || true
}
