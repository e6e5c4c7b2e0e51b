#!/usr/bin/env bash
# Local API throughput: runs vurn-service with a token on a temporary data
# directory and loads POST /v1/events with wrk (4 threads, 64 connections,
# DURATION seconds, default 20), first with a distinct Idempotency-Key per
# request, then with one repeated key (receipt hits); beside it, this
# machine's raw fsync'd single-row SQLite transactions per second in the same
# directory. The request gate's limits (180 per address and 120 per source in
# 60 s) stay in force, so most replies under load are 429.
#
#   bash scripts/bench-local-api.sh [PORT]     (default "auto": a free one)
#
# SERVICE=path/to/vurn-service skips the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=${1:-auto}
duration=${DURATION:-20}
export T=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
source "$root/scripts/local-api-service.sh"

echo "== raw fsync'd single-row transactions (WAL, synchronous=FULL), 500 commits"
python3 - "$work/data" <<'PY'
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1] + "/raw-fsync.sqlite", isolation_level=None)
db.execute("PRAGMA journal_mode=WAL"); db.execute("PRAGMA synchronous=FULL")
db.execute("CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT)")
start = time.monotonic()
for i in range(500):
    db.execute("INSERT INTO t VALUES(?, 'row')", (i,))
print("raw fsync'd transactions/s %.0f" % (500 / (time.monotonic() - start)))
PY

echo "== wrk, a distinct Idempotency-Key per request"
wrk -t4 -c64 -d"${duration}s" --latency -s "$root/bench/local_api/keys.lua" "$url"
echo "== wrk, one repeated key (receipt hits)"
REPEAT_KEY=bench-repeated wrk -t4 -c64 -d"${duration}s" --latency -s "$root/bench/local_api/keys.lua" \
  "$url"
