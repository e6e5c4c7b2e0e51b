#!/usr/bin/env bash
# Shows the history side of the mail client against real parts: a Dovecot
# of the test environment (scripts/test-env.sh part "imap"), into which mails
# with past internal dates are appended, and a scripted TLS server for what
# Dovecot cannot be made to do. Date ranges, the range search, header reads
# in batches, history reads and rereads with a removed mail and a new
# UIDVALIDITY, the size refusals made before any connection, the mail tasks
# on threads of their own (connection test, interrupted wait, tasks that give
# no result, folder failures of a pass), the spoken mail sentences, and the
# original text of a spoken job's mail read again on a real database file
# (its checks, one read at a time, the 60 s limit against a slow server, a
# history lock during the read).
# Prints PASS or FAIL per test.
set -euo pipefail
exec bash "$(dirname "$0")/ctest-pass-fail.sh" \
  '^(MailHistory[A-Za-z]*Test|HistoryDateRangeTest|MailTaskTest|SpokenMailTextTest|HeaderOnlySummaryTest|OriginalMailTest)\.' \
  vurn_integrations_tests vurn_app_tests
