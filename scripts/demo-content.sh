#!/usr/bin/env bash
# Shows the content and playback store on real database files: cached content
# steps within their per-job budget and refused for stale work; stage entries
# and translation claims with their lease and pass limit; the speech audio
# cache with its budget, part limit and eviction order; playback runs, part
# reports and history; replays reused, renewed or refused, and whether a
# replay may still play.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address
ctest --test-dir "$root/build/test" --output-on-failure -j 4 -R \
  '^(ContentStepsTest|ContentStateTest|SpeechAudioTest|PlaybackRunsTest|ReplaysTest|ReplaysThroughTheDatabaseTest)\.'
