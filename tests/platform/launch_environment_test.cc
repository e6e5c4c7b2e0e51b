/*
 * Feeds a list of NAME=value entries to collect_launch_environment and compares the whole
 * snapshot, so a name wrongly kept fails the test just as a lost one does.
 */
#include "platform/launch_environment.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::platform {
namespace {

TEST(LaunchEnvironmentTest, KeepsOnlyKnownNamesWithUsableValues) {
  // The limit applies to the value and not to the entry: with its 21-character prefix the kept
  // entry is 32789 characters long.
  const std::string long_value(32768, 'k');
  const std::string too_long(32769, 'k');
  const std::string long_entry = "VURN_MINIMAX_API_KEY=" + long_value;
  const std::string too_long_entry = "VURN_MINIMAX_CN_API_KEY=" + too_long;
  // A mail name needs a non-empty identifier of letters, digits or underscores:
  // "VURN_MAIL___PASSWORD" has "_" between prefix and suffix, while "VURN_MAIL__PASSWORD" has
  // nothing. Values with control characters (a tab, U+0085) or invalid UTF-8 are dropped, as is an
  // entry without "=". The literal is split before "b" because the hexadecimal escape would
  // otherwise swallow that letter.
  const LaunchSnapshot snapshot = collect_launch_environment({
      "VURN_SUMMARY_API_KEY=sk-1",
      "VURN_LOCAL_API_TOKEN=local-token",
      "VURN_CODEX_HOOK_TOKEN= hook ",
      "VURN_LOCAL_API_TOKEN_EXTRA=not-a-name",
      "VURN_CODEX_HOOK_TOKEN=second",  // the first occurrence wins
      "VURN_API_PORT=  8080 ",  // kept as written; only blank values are dropped
      "VURN_MAIL_Work_1_PASSWORD=pw",
      "VURN_MAIL___PASSWORD=underscore",
      "VURN_MAIL__PASSWORD=empty-identifier",
      "VURN_MAIL_a-b_PASSWORD=dash",
      "VURN_MINIMAX_ORIGIN_ABC_API_KEY=per-origin",
      "VURN_SUMMARY_API_KEY_ORIGIN=https://x",
      "vurn_summary_api_key=lower",
      "VURN_SUMMARY_MODEL=   ",
      "VURN_SUMMARY_BASE_URL=a\tb",
      "VURN_MINIMAX_MODEL=a\xC2\x85" "b",
      "VURN_MINIMAX_VOICE_ID=\xFF",
      "VURN_CALENDAR_ICS_URL",
      long_entry,
      too_long_entry,
  });
  const LaunchSnapshot expected = {
      {"VURN_API_PORT", "  8080 "},
      {"VURN_CODEX_HOOK_TOKEN", " hook "},
      {"VURN_LOCAL_API_TOKEN", "local-token"},
      {"VURN_MAIL_Work_1_PASSWORD", "pw"},
      {"VURN_MAIL___PASSWORD", "underscore"},
      {"VURN_MINIMAX_API_KEY", long_value},
      {"VURN_SUMMARY_API_KEY", "sk-1"},
  };
  EXPECT_EQ(snapshot, expected);
}

}  // namespace
}  // namespace vurn::platform
