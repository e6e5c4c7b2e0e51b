#!/usr/bin/env bash
# Shows the content pipeline against a loopback chat-completions service and
# a real database file: three events become a summary with verbatim facts and
# the coverage of every source; a run after a failure at any step asks only
# for the steps not yet stored; a rate-limited primary answers from the
# fallback while a refused key does not; answers are bounded at 262,144
# bytes; truncated answers and refusals, the step runner's correction,
# heartbeat and call budget, compression and the text rules it rests on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVURN_SANITIZE=address
ctest --test-dir "$root/build/test" --output-on-failure -j 4 -R \
  '^(PipelineTest|SourceReadingTest|StepRunnerTest|CompressionTest|PreservesConstraintsTest|CompressionPromptTest|ChatCompletionTest|ChatRequestTest|SplitMailSenderTest|ChunkRequestTest|ValidateFactAnswerTest|CheckBriefTest|SummaryVerificationNoticeTest|SpeechSegmentsTest|LinksAndAddressesTest|MailTranslationCheckTest)\.'
