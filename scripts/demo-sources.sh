#!/usr/bin/env bash
# Shows the sources store, control operations, external batches and the
# revision key at work on real database files: builds the test build and runs
# their tests, each on its own SQLite file in a temporary directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address
ctest --test-dir "$root/build/test" --output-on-failure -j 4 -R \
  '^(SourcesStoreTest|TokenHash|BatchTest|ContentHash|DebounceTiming|BatchOptionsSignature|OperationsTest|ResourcesTest|DispatchesTest|MailBindingTest|ConfigStoreTest\.(RevisionKey|DamagedRevisionKey))'
