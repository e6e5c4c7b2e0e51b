#!/usr/bin/env bash
# Shows the IMAP client against real parts: a Dovecot of the test
# environment (scripts/test-env.sh part "imap": IMAPS with a per-run CA,
# LOGIN and XOAUTH2 users, rawlog) and a scripted TLS server for what
# Dovecot cannot be made to do. Login forms and their refusals, read-only
# folders (EXAMINE only, BODY.PEEK with partial ranges, no flag changed),
# the new-mail baseline with the fixture mails, IDLE and refreshes, the
# response parser's bounds and its fuzz corpus. Prints PASS or FAIL per test.
set -euo pipefail
exec bash "$(dirname "$0")/ctest-pass-fail.sh" \
  '^((Imap|CapabilityCompatStream|RefreshRegistry|MessageStructure|MailRefresh)[A-Za-z]*Test\.|fuzz_corpus\.imap_)' \
  vurn_integrations_tests vurn_app_tests vurn_fuzz_imap_response
