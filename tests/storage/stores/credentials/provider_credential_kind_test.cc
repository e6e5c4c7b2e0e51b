/*
 * Checks two small helpers for stored credentials. The first turns a provider slot name into the
 * name of its environment variable and is tested with a table of accepted and refused names. The
 * second keeps a fingerprint of the settings in the meta table and is tested against a database.
 */
#include "storage/stores/credentials/provider_credential_kind.h"

#include "support/db_tables_fixture.h"
#include "storage/stores/credentials/stored_settings_fingerprint.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vurn::storage::db_credentials {
namespace {

// 64 lower-case hex digits; cutting off the last one gives the base for the near misses in the
// table.
const std::string kHex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(ProviderCredentialKind, AcceptsExactlyTheProviderSlots) {
  struct Case {
    std::string name;
    std::optional<std::string> variable;  // none: "Unknown provider credential"
  };
  // The origin form takes exactly 64 lower-case hex digits and puts them in upper case into the
  // variable name. An upper-case digit is refused; otherwise two slot names could lead to one
  // variable. Lengths of 0, 63 and 65 and the letter "g" mark the other edges.
  const Case cases[] = {
      {"minimax", "VURN_MINIMAX_API_KEY"},
      {"minimax_cn", "VURN_MINIMAX_CN_API_KEY"},
      {"minimax_global", "VURN_MINIMAX_GLOBAL_API_KEY"},
      {"minimax_custom", "VURN_MINIMAX_CUSTOM_API_KEY"},
      {"summary", "VURN_SUMMARY_API_KEY"},
      {"summary_fallback", "VURN_SUMMARY_FALLBACK_API_KEY"},
      {"tts_openai", "VURN_OPENAI_TTS_API_KEY"},
      {"calendar_ics", "VURN_CALENDAR_ICS_URL"},
      {"minimax_origin_" + kHex64, "VURN_MINIMAX_ORIGIN_" + std::string("0123456789ABCDEF0123456789ABCDEF") +
                                       "0123456789ABCDEF0123456789ABCDEF_API_KEY"},
      {"minimax_origin_" + kHex64.substr(0, 63) + "A", std::nullopt},
      {"minimax_origin_" + kHex64.substr(0, 63), std::nullopt},
      {"minimax_origin_" + kHex64 + "0", std::nullopt},
      {"minimax_origin_" + kHex64.substr(0, 63) + "g", std::nullopt},
      {"minimax_origin_", std::nullopt},
      {"MINIMAX", std::nullopt},
      {"minimax ", std::nullopt},
      {"mail:inbox", std::nullopt},  // a credential name, but not a provider's
      {"", std::nullopt},
      {"openai", std::nullopt},
  };
  for (const Case& c : cases) {
    auto kind = provider_credential_kind(c.name);
    if (c.variable) {
      EXPECT_EQ(kind, *c.variable) << c.name;
    } else {
      ASSERT_FALSE(kind) << c.name;
      EXPECT_EQ(kind.error().message(), "Unknown provider credential") << c.name;
    }
  }
}

class StoredSettingsFingerprintTest : public db_fixture::DbTablesTest {};

TEST_F(StoredSettingsFingerprintTest, KeepsOneRowWithTheLatestText) {
  ASSERT_TRUE(store_settings_fingerprint(db(), "aaaa"));
  // Storing the same text again has to succeed, not fail on the existing key.
  ASSERT_TRUE(store_settings_fingerprint(db(), "aaaa"));
  EXPECT_EQ(meta("settings_fingerprint"), "aaaa");
  ASSERT_TRUE(store_settings_fingerprint(db(), "bbbb"));
  EXPECT_EQ(meta("settings_fingerprint"), "bbbb");
  // Three writes leave one row in the whole table, so the later text replaced the earlier one.
  EXPECT_EQ(db().query_row<std::int64_t>("SELECT COUNT(*) FROM meta"), 1);
}

}  // namespace
}  // namespace vurn::storage::db_credentials
