#!/usr/bin/env bash
# The offline backup of a stopped dataset with a 200 MB database beside
# SQLite's own `.backup` and `cp -r` of the same directory, in one run:
# seconds of each round and the medians' ratios. The backup pauses 10 ms
# after every 128 pages by design, which shows in its figure.
#
#   bash scripts/bench-backup.sh [ROUNDS]
#
# SERVICE=path/to/vurn-service and VURN=path/to/vurn skip the build (default:
# both programs of build/test, built alone).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
if [[ -z ${SERVICE:-} || -z ${VURN:-} ]]; then
  BUILD_TARGETS="vurn-service vurn" bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug \
    -DVURN_SANITIZE=address >/dev/null
  SERVICE=${SERVICE:-$root/build/test/apps/vurn-service}
fi
source "$root/scripts/speak-service.sh"
vurn=${VURN:-$root/build/test/apps/vurn}

start_service
stop_service
sqlite3 "$D/vurn.sqlite" 'CREATE TABLE bench_ballast(b BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<200) INSERT INTO bench_ballast SELECT randomblob(1048576) FROM n;'
echo "database: $(($(stat -c %s "$D/vurn.sqlite") / 1048576)) MB"

# seconds COMMAND...: the wall-clock seconds of one run.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  python3 -c 'import sys; print("%.3f" % ((int(sys.argv[2]) - int(sys.argv[1])) / 1e9))' "$start" "$end"
}
copy_tree() { rm -rf "$work/copy" && cp -r "$D" "$work/copy"; }
sqlite_backup() { rm -f "$work/b.sqlite" && sqlite3 "$D/vurn.sqlite" ".backup $work/b.sqlite"; }
vurn_backup() { rm -rf "$D/backups" && "$vurn" --data-dir "$D" service backup; }

declare -a ours theirs copies
for ((r = 0; r < rounds; r++)); do
  ours+=("$(seconds vurn_backup)")
  theirs+=("$(seconds sqlite_backup)")
  copies+=("$(seconds copy_tree)")
done
python3 - "${ours[*]}" "${theirs[*]}" "${copies[*]}" <<'PY'
import statistics, sys
names = ["vurn service backup", "sqlite3 .backup", "cp -r"]
medians = []
for name, text in zip(names, sys.argv[1:]):
    values = [float(v) for v in text.split()]
    medians.append(statistics.median(values))
    print("%-20s min %.3f  median %.3f  max %.3f s" % (name, min(values), medians[-1], max(values)))
print("ratio service backup / sqlite3 .backup: %.2f" % (medians[0] / medians[1]))
print("ratio service backup / cp -r:           %.2f" % (medians[0] / medians[2]))
PY
