#!/usr/bin/env bash
# The player and job actions and the playback and speech requests: builds the
# test build, then starts the real vurn-service on a temporary data directory
# and talks to it through the control client program (submit_speech without
# and with a request key, its replay and conflict, a failing player action),
# and runs the actions' own tests over a core on a temporary directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build/test -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address
ctest --test-dir build/test --output-on-failure \
  -R 'PlaybackService|PlaybackTest|JobActionsTest|CheckAndSpeak|PlaybackHandlers|RecordOperations'
