#!/usr/bin/env bash
# Legacy dataset migration with the real vurn-service and vurn. No older
# layout of the system exists on Linux, so the legacy dataset L is a real
# dataset of the current service stripped of its ownership records (the
# development marker, receipt, replay fence and launch record), with a plain
# .env and a codex-hook.json. `vurn service migrate` copies it into a new
# data directory N; the service then starts on N with the .env's local API
# token and the hook token, L's files are unchanged apart from its backup
# and instance.lock, and after one byte of L/vurn.sqlite changes the service
# refuses N. Prints PASS/FAIL lines; exits 1 on any failure.
#
#   bash scripts/demo-migrate.sh
#
# SERVICE=path/to/vurn-service and VURN=path/to/vurn skip the build (default:
# both programs of build/test, built alone).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD_TARGETS="vurn-service vurn" source "$root/scripts/speak-service.sh"
source "$root/scripts/demo-check.sh"
vurn=${VURN:-$root/build/test/apps/vurn}

L="$work/legacy"
N="$work/migrated"
X="$work/old-program/vurn.exe"
C="$work/no-credentials"
T2=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')   # 48 hex characters
H=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')

yes_no() { if "$@"; then echo yes; else echo no; fi; }
# rows DB: the row counts of jobs, events and sources, read without
# changing the files (immutable: no -wal or -shm is made beside them).
rows() {
  sqlite3 "file:$1?immutable=1" \
    'SELECT (SELECT COUNT(*) FROM jobs)||" "||(SELECT COUNT(*) FROM events)||" "||(SELECT COUNT(*) FROM sources)'
}
# digests DIR: sha256sum of every file but backups/ and instance.lock.
digests() {
  (cd "$1" && find . -type f ! -path './backups/*' ! -name instance.lock -print0 | sort -z | xargs -0 sha256sum)
}
# start_on DIR: vurn-service on DIR with no token in its environment; sets
# pid and waits for the ready line, or prints what it said and returns 1.
start_on() {
  local dir=$1 log="$1/logs/vurn-service.log" before=0
  [[ -f $log ]] && before=$(grep -c SERVICE_CONTROL_READY "$log" || true)
  VURN_API_PORT="$port" "$SERVICE" --data-dir "$dir" --resources "$R" >"$work/start.out" 2>&1 &
  pid=$!
  for _ in $(seq 300); do
    if [[ -f $log ]] && (($(grep -c SERVICE_CONTROL_READY "$log" || true) > before)); then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" 2>/dev/null || true
      pid=
      return 1
    fi
    sleep 0.1
  done
  return 1
}

echo "== a real dataset of the service, made legacy"
start_service
for i in $(seq 5); do speak "message $i" >/dev/null; done
stop_service
cp -a "$D" "$L"
rm -rf "$L/control/windows-development.json" "$L/control/installation.json" "$L/control/replay-fence.json" \
  "$L/control/launch.json" "$L/control/owner.sock" "$L/.env.dpapi" "$L/logs"
printf '# carried over\nVURN_LOCAL_API_TOKEN="%s"\n' "$T2" >"$L/.env"
printf '{"token": "%s"}\n' "$H" >"$L/codex-hook.json"
chmod 600 "$L/.env" "$L/codex-hook.json"
mkdir -p "$(dirname "$X")"
printf '#!/bin/sh\n# legacy program image\nexit 0\n' >"$X"
chmod 700 "$X"
legacy_rows=$(rows "$L/vurn.sqlite")
legacy_files=$(digests "$L")
exe_sha=$(sha256sum "$X" | cut -d' ' -f1)
echo "  legacy rows (jobs events sources): $legacy_rows"

echo "== service migrate"
out=$("$vurn" --data-dir "$N" service migrate --legacy-data-dir "$L" --legacy-executable "$X" \
  --legacy-credentials-dir "$C" 2>&1) && code=0 || code=$?
check "exits 0" 0 "$code"
report=$(python3 -c '
import json, re, sys
r = json.loads(sys.argv[1])
print(sorted(r), r["phase"], re.sub("[0-9a-f-]{36}$", "<uuid>", r["backup"]), r["workers_started"])' "$out" 2>&1 || echo "$out")
check "prints the preparation report with the legacy backup" \
  "['backup', 'database_id', 'durable_revision', 'phase', 'preserved_rows', 'workers_started'] ready $L/backups/before-service-<uuid> False" \
  "$report"
check "N holds .env.dpapi and neither .env nor codex-hook.json" "yes no no" \
  "$(yes_no test -s "$N/.env.dpapi") $(yes_no test -e "$N/.env") $(yes_no test -e "$N/codex-hook.json")"
receipt=$(python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
print(r["phase"], r["legacy_data_dir"] == sys.argv[2], r["legacy_executable"] == sys.argv[3],
      r["legacy_executable_sha256"] == sys.argv[4], len(r["legacy_source_sha256"]), r["legacy_credentials_dir"] == sys.argv[5],
      r["backup"].startswith(sys.argv[2] + "/backups/before-service-"))' "$N/control/installation.json" "$L" "$X" "$exe_sha" "$C" 2>&1)
check "the receipt names L, X with its digest, L's database digest and C" "ready True True True 64 True True" "$receipt"
check "the migrated database has L's rows" "$legacy_rows" "$(rows "$N/vurn.sqlite")"
check "the legacy launch record did not reach N" no "$(yes_no test -e "$N/control/launch.json")"
check "L's files are unchanged apart from backups and instance.lock" "$legacy_files" "$(digests "$L")"
check "no migration stage is left beside N" "" "$(ls -A "$work" | grep '^\.vurn-windows-migration-' || true)"

echo "== the service on N"
if start_on "$N"; then
  check "starts" yes yes
  reply=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H "Authorization: Bearer $T2" \
    -H 'Content-Type: application/json' -d '{"text":"after migration"}' "$url/v1/speak" || true)
  check "accepts the local API token of L's .env" 202 "$reply"
  reply=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H "Authorization: Bearer $T" \
    -H 'Content-Type: application/json' -d '{"text":"old token"}' "$url/v1/speak" || true)
  check "and not the token the dataset was made with" 401 "$reply"
  check "the legacy program cannot be started while N is served" "Text file busy" \
    "$( ("$X") 2>&1 | grep -o 'Text file busy' || true)"
  kill -TERM "$pid"
  wait "$pid" || true
  pid=
  check "and starts once the service has stopped" 0 "$("$X" >/dev/null 2>&1; echo $?)"
else
  check "starts" yes "no: $(cat "$work/start.out")"
fi
check "has the hook source of codex-hook.json's token" 1 \
  "$(sqlite3 "file:$N/vurn.sqlite?immutable=1" "SELECT COUNT(*) FROM sources WHERE id='codex-hook'")"

echo "== refusals"
out=$("$vurn" --data-dir "$N" service migrate --legacy-data-dir "$L" --legacy-executable "$X" \
  --legacy-credentials-dir "$C" 2>&1) && code=0 || code=$?
check "a second migration onto N" "1 VURN: Migration requires a new directory outside its legacy source" "$code $out"
out=$("$vurn" --data-dir "$work/other" service migrate --legacy-data-dir "$N" --legacy-executable "$X" \
  --legacy-credentials-dir "$C" 2>&1) && code=0 || code=$?
check "migrating the managed N" "1 VURN: Managed datasets must be upgraded in place, never cloned" "$code $out"
printf 'changed program image\n' >"$X"
start_on "$N" && started=yes || started=no
check "the service refuses N after the legacy executable changed" \
  "no VURN service: Legacy executable changed since migration; keep execution stopped" "$started $(tail -n1 "$work/start.out")"
printf '#!/bin/sh\n# legacy program image\nexit 0\n' >"$X"
python3 - "$L/vurn.sqlite" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(100)
    b = f.read(1)
    f.seek(100)
    f.write(bytes([b[0] ^ 1]))
PY
start_on "$N" && started=yes || started=no
check "the service refuses N after one byte of L/vurn.sqlite changed" \
  "no VURN service: Legacy data changed after migration; explicit reconciliation required" "$started $(tail -n1 "$work/start.out")"
if [[ -n $pid ]]; then kill -TERM "$pid"; wait "$pid" || true; pid=; fi

echo "failures: $failures"
((failures == 0)) || exit 1
