#!/usr/bin/env bash
# Changes settings and provider keys of a running vurn-service through the
# console program: reading the settings with their revision, a patch under
# that revision, the same patch again (a conflict) and without a revision,
# mute and unmute seen by the local HTTP API's health answer, then saving and
# removing a summary key, which ends up only in the protected environment
# document. Each check prints PASS or FAIL; the exit code is the number of
# failures.
#
#   bash scripts/demo-settings-update.sh
#
# VURN=path/to/vurn SERVICE=path/to/vurn-service skip the build (default:
# the test build's programs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z ${VURN:-} || -z ${SERVICE:-} ]]; then
  bash "$root/scripts/setup.sh"
  bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address
  VURN="$root/build/test/apps/vurn"
  SERVICE="$root/build/test/apps/vurn-service"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

source "$root/scripts/free-port.sh"
port=$(free_port)
T=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
KEY="sk-demo-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
source "$root/scripts/service-work.sh"
export XDG_DATA_HOME="$work/share" XDG_RUNTIME_DIR="$work/run"
D="$work/data"
url="http://127.0.0.1:$port"
VURN_LOCAL_API_TOKEN="$T" VURN_API_PORT="$port" "$SERVICE" --data-dir "$D" --resources "$work/resources" \
  --background 2>"$work/service.err" &
pid=$!
for _ in $(seq 200); do "$VURN" --data-dir "$D" service status >/dev/null 2>&1 && break; sleep 0.05; done

source "$root/scripts/demo-check.sh"
vurn() { "$VURN" --data-dir "$D" "$@" 2>&1 || true; }
json() {  # json EXPRESSION < TEXT : the Python expression over the parsed value `v`
  python3 -c "import json,sys; v=json.loads(sys.stdin.read()); r=($1); print(' '.join(map(str, r)) if isinstance(r, tuple) else r)"
}

got=$(vurn settings get)
echo "settings get: $(tr -d ' \n' <<<"$got" | head -c 120)..."
check "settings get answers revision and settings" "True True" \
  "$(json '"revision" in v, isinstance(v["settings"], dict)' <<<"$got")"
check "settings get never shows calendar_ics_url" "False" "$(json '"calendar_ics_url" in v["settings"]' <<<"$got")"
R=$(json 'v["revision"]' <<<"$got")
summary_origin=$(json '"/".join(v["settings"]["summary"]["base_url"].split("/")[:3])' <<<"$got")

saved=$(echo '{"patch":{"speech":{"speed":1.2}}}' | vurn settings update --params-stdin --request-key u1 \
  --expected-revision "$R")
check "update under revision $R prints the saved settings" "1.2 False" \
  "$(json 'v["value"]["speech"]["speed"], "calendar_ics_url" in v["value"]' <<<"$saved" 2>&1 || echo "$saved")"
check "the same patch again under $R" "VURN: configuration_conflict: Settings changed; reload before saving" \
  "$(echo '{"patch":{"speech":{"speed":1.2}}}' | vurn settings update --params-stdin --request-key u2 \
      --expected-revision "$R")"
check "a patch without a revision" \
  "VURN: revision_required: Read settings and supply expected_revision before saving" \
  "$(echo '{"patch":{"speech":{"speed":1.2}}}' | vurn settings update --params-stdin --request-key u3)"

health() { curl -s -H "Authorization: Bearer $T" "$url/v1/health" | json 'v["muted"]'; }
for _ in $(seq 100); do [[ $(curl -s -o /dev/null -w '%{http_code}' "$url/v1/health" || true) != 000 ]] && break; sleep 0.1; done
vurn playback mute --request-key m1 >/dev/null
check "after playback mute, GET /v1/health" "True" "$(health)"
vurn playback unmute --request-key m2 >/dev/null
check "after playback unmute, GET /v1/health" "False" "$(health)"

digest() { if [[ -f $D/.env.dpapi ]]; then sha256sum "$D/.env.dpapi" | cut -d' ' -f1; fi; }
before=$(digest)
status=$(vurn secrets status)
C=$(json 'v["summary"]["revision"]' <<<"$status")
set_answer=$(printf '{"name":"summary","value":"%s","expected_origin":"%s"}' "$KEY" "$summary_origin" |
  vurn secrets set --params-stdin --request-key k1 --expected-revision "$C")
echo "secrets set: $(json 'json.dumps(v["value"])' <<<"$set_answer")"
check "secrets set of a summary key" "True env_file True" \
  "$(json 'v["value"]["configured"], v["value"]["origin"], isinstance(v["value"]["revision"], int)' \
      <<<"$set_answer" 2>&1 || echo "$set_answer")"
check "the key went into .env.dpapi (rewritten, protected)" "yes" \
  "$([[ -s $D/.env.dpapi && $(digest) != "$before" ]] && echo yes || echo no)"
check "the key text is in no file or log" "" \
  "$(grep -rl -- "$KEY" "$work" 2>/dev/null | sed "s|$work/||" || true)"
N=$(json 'v["value"]["revision"]' <<<"$set_answer")
removed=$(echo '{"name":"summary"}' | vurn secrets remove --params-stdin --request-key k2 --expected-revision "$N")
echo "secrets remove: $(json 'json.dumps(v["value"])' <<<"$removed")"
check "secrets remove" "False missing $((N + 1))" \
  "$(json 'v["value"]["configured"], v["value"]["origin"], v["value"]["revision"]' <<<"$removed" 2>&1 ||
      echo "$removed")"

vurn service stop >/dev/null
wait "$pid" 2>/dev/null || true
pid=
check "the key text is in no file or log after the stop" "" \
  "$(grep -rl -- "$KEY" "$work" 2>/dev/null | sed "s|$work/||" || true)"
exit "$failures"
