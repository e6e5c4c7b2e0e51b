#!/usr/bin/env bash
# Shows the store side of speaking on real database files: a "speak" job
# claimed, spoken part by part and completed through the database thread; the
# transition rules (changes, declines and the rejected start that leaves the
# row byte for byte); speech progress recovery; the ready queue with mail
# visibility and live-mail decisions; the next wake time; briefing resets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address
ctest --test-dir "$root/build/test" --output-on-failure -j 4 -R \
  '^(DeliveryFlowTest|TransitionsTest|SpeechRecoveryTest|ReadyQueueTest|VisibilityTest|MembershipTest|TimelineRefreshTest|MailVerdictTest)\.'
