#!/usr/bin/env bash
# Shows the mail review store on real database files through the database
# thread: ledger rows with their body and analysis states, review runs
# (planning the same scope twice, starts, saves, the start-up repair), the
# item pages without hidden promotions, reuse, history, scope keys, the
# summary lookups and replays, and the upgrades of older delivery tables.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BUILD_TARGETS="vurn_domain_tests vurn_storage_tests" \
  bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
ctest --test-dir "$root/build/test" --output-on-failure -j 3 -R \
  '^(BodyStatePlaceholder|LedgerRowsTest|ReviewRunsTest|ReviewItemsTest|ReviewReuseTest|ReviewHistoryTest|ReviewLookupsTest|DeliveryMigrationTest|ReviewDeliveryTables|ReviewScopeKey|CompactText|RelevantReviewItems)\.' \
  >"$log" 2>&1 || status=$?
# One line per test: "PASS name" or "FAIL name"; the failures' output follows.
sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) \.+ *(\*\*\*)?(Passed|Failed|Exception|Timeout|Not Run).*/\3 \1/p' "$log" |
  sed -E 's/^Passed /PASS /; s/^(Failed|Exception|Timeout|Not Run) /FAIL /'
if [ "$status" -ne 0 ]; then cat "$log"; fi
grep -E 'tests passed|tests failed' "$log" || true
exit "$status"
