#!/usr/bin/env bash
# Shows the "mail" kind of test_connection against real parts: a stored mail
# source of the test environment's Dovecot (scripts/test-env.sh part "imap")
# is tested read-only, and the outcome is written under "mail_test:" + its id
# in a real database file (the configuration's fingerprint after a pass, the
# empty text after a failure); the workers are woken either way. Prints PASS
# or FAIL per test.
set -euo pipefail
exec bash "$(dirname "$0")/ctest-pass-fail.sh" \
  '^(MailSourceTestTest\.|ConnectionActionsTest\.KindsAndPreviewRequestsAreCheckedBeforeAnyWork$)' \
  vurn_app_tests
