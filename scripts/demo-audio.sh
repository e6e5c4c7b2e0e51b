#!/usr/bin/env bash
# Shows the audio output and the system voice on a real sound server: builds
# the test programs and runs the audio tests, each of which starts its own
# PulseAudio with the null sink (scripts/test-env.sh). Among them:
#   - "The build finished." and "你好" from the system voice, played on
#     "default" while parecord records vurn_null.monitor; sox measures length
#     and RMS amplitude of the recording;
#   - a paplay stream lowered to a quarter while the worker speaks with duck
#     on, and back afterwards; one the user moved is left alone; after a
#     kill -9 of a process that lowered it, the next audio worker start
#     restores it;
#   - the refusals: sizes, volume, unknown sink, random bytes, unloaded sink,
#     a NUL in the text.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build/test" \
  -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address
# The recording's length and RMS amplitude, as sox measures them:
"$root/build/test/tests/vurn_app_tests" --gtest_filter='*SystemVoiceHeard*' | grep -E '^recorded|PASSED|FAILED'
ctest --test-dir "$root/build/test" --output-on-failure -j 4 \
  -R 'AudioOnPulse|AudioWorkerTest|DeviceCheck|Ducking|SystemVoice|SynthesizeWav|SpeechRegistry|SynthesizeWithProvider|ReadMp3|ReadWav|DecodeSpeechAudio'
