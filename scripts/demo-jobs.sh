#!/usr/bin/env bash
# Shows the job store at work on real database files: builds the test build
# and runs the tests of event ingestion, job rows, the search index, receipts
# and tombstones, the mail ledger step, the dispatch enqueue, briefing
# validation and the start-up repair, each on its own SQLite file in a
# temporary directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address
ctest --test-dir "$root/build/test" --output-on-failure -j 4 -R \
  '^(IngestTest|IngestTransactionTest|SaveJobTest|SearchIndexTest|ReceiptTest|LedgerTest|EnqueueTest|JobEventsTest|SummaryRecoveryTest|SummaryRetryTest|NotificationSenderTest|ValidationTest)\.'
