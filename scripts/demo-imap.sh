#!/usr/bin/env bash
# Shows the IMAP client against real parts: a Dovecot of the test
# environment (scripts/test-env.sh part "imap": IMAPS with a per-run CA,
# LOGIN and XOAUTH2 users, rawlog) and a scripted TLS server for what
# Dovecot cannot be made to do. Login forms and their refusals, read-only
# folders (EXAMINE only, BODY.PEEK with partial ranges, no flag changed),
# the new-mail baseline with the fixture mails, IDLE and refreshes, the
# response parser's bounds and its fuzz corpus. Prints PASS or FAIL per test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/test"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-3}
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  launcher=()
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
  cmake -S "$root" -B "$build" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address >/dev/null
fi
cmake --build "$build" --target vurn_integrations_tests vurn_app_tests vurn_fuzz_imap_response >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
ctest --test-dir "$build" -j 3 --output-on-failure -R \
  '^((Imap|CapabilityCompatStream|RefreshRegistry|MessageStructure|MailRefresh)[A-Za-z]*Test\.|fuzz_corpus\.imap_)' \
  >"$log" 2>&1 || status=$?
sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) \.*[ *]*\(Passed\|Failed\|\*\*\*Failed\|\*\*\*Timeout\|\*\*\*Exception\).*/\2 \1/p' "$log" |
  sed 's/^Passed/PASS/; s/^\**Failed/FAIL/; s/^\*\*\*Timeout/FAIL/; s/^\*\*\*Exception/FAIL/' | sort -k2
grep -E '^[0-9]+% tests passed' "$log" || true
if ((status != 0)); then
  echo "--- failures ---"
  sed -n '/^The following tests FAILED/,$p' "$log"
fi
exit "$status"
