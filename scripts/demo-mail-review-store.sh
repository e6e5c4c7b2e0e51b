#!/usr/bin/env bash
# Shows the mail review store on real database files through the database
# thread: ledger rows with their body and analysis states, review runs
# (planning the same scope twice, starts, saves, the start-up repair), the
# item pages without hidden promotions, reuse, history, scope keys, the
# finalisation into one summary job per scope (also when killed with
# SIGKILL and completed at the next start), the summary texts, the summary
# lookups and replays, and the upgrades of older delivery tables.
# Prints PASS or FAIL per test.
set -euo pipefail
exec bash "$(dirname "$0")/ctest-pass-fail.sh" \
  '^(BodyStatePlaceholder|LedgerRowsTest|ReviewRunsTest|ReviewItemsTest|ReviewReuseTest|ReviewHistoryTest|ReviewLookupsTest|DeliveryMigrationTest|ReviewDeliveryTables|ReviewScopeKey|CompactText|RelevantReviewItems|ComposeReviewSummaryText|FinishMailReviewTest|ReviewResultsTest)\.' \
  vurn_domain_tests vurn_storage_tests vurn_app_tests
