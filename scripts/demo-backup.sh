#!/usr/bin/env bash
# Offline backups and the recovery status of a stopped data directory, with
# the real vurn-service and vurn: a dataset is made by the service (speech
# requests posted to its local API), the service is killed with kill -9 so
# that the last transactions stay in vurn.sqlite-wal, and `vurn service backup` and
# `vurn service recovery-status` run on it. Each backup is checked apart from
# our code: sqlite3 runs the integrity check and counts rows against the
# source opened -readonly, sha256sum checks every manifest digest. A backup
# killed during its database copy leaves the dataset as it was. Prints
# PASS/FAIL lines; exits 1 on any failure.
#
#   bash scripts/demo-backup.sh
#
# SERVICE=path/to/vurn-service and VURN=path/to/vurn skip the build (default:
# both programs of build/test, built alone).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD_TARGETS="vurn-service vurn" source "$root/scripts/speak-service.sh"
source "$root/scripts/demo-check.sh"
vurn=${VURN:-$root/build/test/apps/vurn}
copier=

# Ends the backup this script started in the background, then the rest.
trap 'if [[ -n $copier ]]; then kill -9 "$copier" 2>/dev/null || true; fi; cleanup' EXIT

# cli ARGS...: the exit code, then standard output and error, one line.
cli() {
  local out code=0
  out=$("$vurn" --data-dir "$D" "$@" 2>&1) || code=$?
  printf '%s %s' "$code" "$(tr '\n' ' ' <<<"$out" | sed 's/ *$//')"
}
# counts DB: the row counts of jobs, events and receipts.
counts() {
  sqlite3 -readonly "$1" 'SELECT (SELECT COUNT(*) FROM jobs)||" "||(SELECT COUNT(*) FROM events)||" "||(SELECT COUNT(*) FROM receipts)'
}
# backup_path OUTPUT: the folder a successful backup printed.
backup_path() {
  python3 -c 'import json,sys; print(json.loads(sys.argv[1].split(" ", 1)[1])["backup"])' "$1" 2>/dev/null || echo "<none>"
}
# manifest_ok FOLDER: "ok" when the manifest's keys are sorted, it does not
# list itself and every digest matches sha256sum of its file; else what differs.
manifest_ok() {
  python3 - "$1" <<'PY'
import json, os, subprocess, sys
folder = sys.argv[1]
files = json.load(open(os.path.join(folder, "manifest.json")))["files"]
problems = []
if list(files) != sorted(files):
    problems.append("keys not sorted")
if "manifest.json" in files:
    problems.append("lists itself")
on_disk = set()
for base, _, names in os.walk(folder):
    for name in names:
        on_disk.add(os.path.relpath(os.path.join(base, name), folder))
if on_disk - {"manifest.json"} != set(files):
    problems.append("files differ: %s" % sorted(on_disk ^ set(files)))
for key, digest in files.items():
    actual = subprocess.run(["sha256sum", os.path.join(folder, key)], capture_output=True, text=True).stdout.split()[0]
    if actual != digest:
        problems.append("digest of " + key)
print("ok" if not problems else "; ".join(problems))
PY
}

echo "== while the service runs"
start_service
for i in $(seq 20); do speak "message $i" >/dev/null; done
check "backup refuses" "1 VURN: Executor is running; stop it before taking an offline backup" "$(cli service backup)"
check "and makes no folder under backups" no "$([[ -e $D/backups ]] && echo yes || echo no)"
check "recovery-status refuses" "1 VURN: Executor is running; use service status for live health" \
  "$(cli service recovery-status)"

echo "== a dataset of about 100 MB, then kill -9 of the service"
stop_service
sqlite3 "$D/vurn.sqlite" 'CREATE TABLE demo_ballast(b BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100) INSERT INTO demo_ballast SELECT randomblob(1048576) FROM n;'
start_service
for i in $(seq 21 40); do speak "message $i" >/dev/null; done
sleep 1
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=
check "the last transactions are in vurn.sqlite-wal" yes "$([[ -s $D/vurn.sqlite-wal ]] && echo yes || echo no)"
echo "  database $(($(stat -c %s "$D/vurn.sqlite") / 1048576)) MB, log $(stat -c %s "$D/vurn.sqlite-wal") bytes"
cp "$D/vurn.sqlite" "$work/main-only.sqlite"
main_jobs=$(sqlite3 "file:$work/main-only.sqlite?immutable=1" 'SELECT COUNT(*) FROM jobs')
check "the main file alone lacks jobs that only the log holds ($main_jobs of 40)" yes \
  "$( ((main_jobs < 40)) && echo yes || echo no)"

echo "== service backup"
source_counts=$(counts "$D/vurn.sqlite")
out=$(cli service backup)
first=$(backup_path "$out")
check "prints the backup folder" "0 {\"backup\": \"$D/backups/before-service-\"}" \
  "$(sed -E 's/before-service-[0-9a-f-]{36}/before-service-/; s/\{ +/{/; s/ +\}/}/' <<<"$out")"
check "no vurn.sqlite-wal and no logs in the backup" "no no" \
  "$([[ -e $first/vurn.sqlite-wal ]] && echo yes || echo no) $([[ -e $first/logs ]] && echo yes || echo no)"
check "every manifest entry matches sha256sum" ok "$(manifest_ok "$first")"
# sqlite3 opens the copies last: it adds its own -wal and -shm beside them.
check "integrity_check of the copy" ok "$(sqlite3 "$first/vurn.sqlite" 'PRAGMA integrity_check' 2>&1)"
check "rows of jobs, events, receipts as the source has them (WAL included: $source_counts)" "$source_counts" \
  "$(counts "$first/vurn.sqlite")"
jobs=$(sqlite3 -readonly "$first/vurn.sqlite" 'SELECT COUNT(*) FROM jobs')
check "the jobs of all 40 requests are in it ($jobs)" yes "$( ((jobs >= 40)) && echo yes || echo no)"
second=$(backup_path "$(cli service backup)")
check "a second backup lands in a second folder" yes \
  "$([[ -d $second && $second != "$first" ]] && echo yes || echo no)"

echo "== kill -9 of service backup during the database copy"
before=$(sha256sum "$D/vurn.sqlite" "$D/vurn.sqlite-wal")
known=$(ls "$D/backups")
"$vurn" --data-dir "$D" service backup >/dev/null 2>&1 &
copier=$!
partial=
for _ in $(seq 600); do
  for name in $(ls "$D/backups"); do
    grep -qx "$name" <<<"$known" || partial="$D/backups/$name"
  done
  if [[ -n $partial && $(stat -c %s "$partial/vurn.sqlite" 2>/dev/null || echo 0) -ge 10485760 ]]; then break; fi
  sleep 0.01
done
kill -9 "$copier"
wait "$copier" 2>/dev/null || true
copier=
copied=$(stat -c %s "$partial/vurn.sqlite" 2>/dev/null || echo 0)
echo "  killed with $((copied / 1048576)) of $(($(stat -c %s "$D/vurn.sqlite") / 1048576)) MB copied"
check "the copy was cut short" yes "$( ((copied > 0 && copied < $(stat -c %s "$D/vurn.sqlite"))) && echo yes || echo no)"
check "the source files are unchanged" "$before" "$(sha256sum "$D/vurn.sqlite" "$D/vurn.sqlite-wal")"
check "the source passes integrity_check" ok "$(sqlite3 -readonly "$D/vurn.sqlite" 'PRAGMA integrity_check' 2>&1)"
check "the partial folder has no manifest.json" no "$([[ -e $partial/manifest.json ]] && echo yes || echo no)"
out=$(cli service backup)
check "the next backup succeeds (the lock went with the killed process)" 0 "${out%% *}"

echo "== recovery-status"
check "without a receipt" "1 VURN: Installation preparation required" "$(cli service recovery-status)"
# A development dataset has no database identity or replay fence; the
# installer's offline preparation (not in this build) gives it both. Here
# sqlite3 and a written fence file stand in for it.
database_id=$(python3 -c 'import uuid; print(uuid.uuid4())')
sqlite3 "$D/vurn.sqlite" "INSERT OR IGNORE INTO meta VALUES('service_database_id','$database_id');
  INSERT OR IGNORE INTO meta VALUES('service_durable_revision','0');"
database_id=$(sqlite3 -readonly "$D/vurn.sqlite" "SELECT value FROM meta WHERE key='service_database_id'")
revision=$(sqlite3 -readonly "$D/vurn.sqlite" "SELECT value FROM meta WHERE key='service_durable_revision'")
printf '{"schema":1,"database_id":"%s","revision":%s}' "$database_id" "$revision" >"$D/control/replay-fence.json"
chmod 600 "$D/control/replay-fence.json"
# receipt PHASE: writes control/installation.json naming the database.
receipt() {
  python3 -c '
import json, sys
print(json.dumps({"schema": 1, "phase": sys.argv[1], "database_id": sys.argv[2], "backup": sys.argv[3],
                  "prepared_at": 1700000000000, "contract": 1}))' "$1" "$database_id" "$first" >"$D/control/installation.json"
  chmod 600 "$D/control/installation.json"
}
receipt preparing
check "with a receipt in phase preparing" "1 VURN: Recovery required: installation preparation is incomplete" \
  "$(cli service recovery-status)"
receipt ready
status=$(cli service recovery-status)
check "with a ready receipt: that receipt" "0 ready $database_id" \
  "$(python3 -c 'import json,sys; c,t=sys.argv[1].split(" ",1); r=json.loads(t); print(c, r["phase"], r["database_id"])' "$status" 2>/dev/null || echo "$status")"
python3 -c '
import json, os, sys
print(json.dumps({"schema": 1, "installation_id": "0b5e8c1a-3f7d-4c2e-9a61-5d4b3c2a1f00", "phase": "uninstalled",
                  "user_sid": "S-1-22-1-%d" % os.geteuid(), "data_dir": sys.argv[1], "package": sys.argv[2],
                  "database_id": sys.argv[3], "build_id": "development", "version": "0.1.0",
                  "manifest_sha256": "0" * 64, "catalog_sha256": "", "signer_sha256": None,
                  "development": True, "supervised": False, "workers": False}, indent=2))' \
  "$(realpath "$D")" "$work/package" "$database_id" >"$D/control/windows-deployment.json"
chmod 600 "$D/control/windows-deployment.json"
check "a retained binding in phase uninstalled: recovery-status still answers" 0 "$(cli service recovery-status | cut -d' ' -f1)"
check "and backup still runs" 0 "$(cli service backup | cut -d' ' -f1)"

echo "failures: $failures"
((failures == 0)) || exit 1
