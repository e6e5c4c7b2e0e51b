#!/usr/bin/env bash
# Shows the summary bookkeeping, the action bodies and the start-up recovery
# of the job store on real database files: a due job claimed for its AI
# summary and its lost attempt timed out at 90,000 ms; the retry sweep and the
# stale mail re-reads; every job, player and caption action's change, decline
# and rejection with its exact text; and a data directory left by kill -9 in
# the middle of speaking and summarising, recovered at the next open, once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address
ctest --test-dir "$root/build/test" --output-on-failure -j 4 -R \
  '^(SummaryFlowTest|SummaryAttemptsTest|SummaryQueueTest|ActionsTest|EvidenceTest|SummarySourcesTest|StartupRecoveryTest|KilledRunRecoveryTest|SummaryRecoveryTest)\.'
