#!/usr/bin/env bash
# Shows the stored settings and sources kept in step with the configuration
# files on real data directories: builds the test build and runs the tests of
# the settings store, the source save with its token and file undo, the
# start-up reconciliation and the end-to-end flow through the database
# thread, each on its own SQLite file, config.toml, security.json and
# protected environment document in a temporary directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address
ctest --test-dir "$root/build/test" --output-on-failure -j 4 -R \
  '^(SettingsRevisionTest|DatabaseSettingsTest|FileSettingsTest|EffectiveSettingsTest|SaveSourceTest|SourceDependentsTest|DatabaseSourceTest|TokenHashNeedsUpdateTest|ReconcileTest|DeleteSourceRowsTest|ConfiguredSourcesFlowTest|NotificationSourceTest)\.'
